#include "KitFixture.h"
#include "kit/KitFormat.h"
#include "kit/LZCompressor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <vector>
#include <string>

namespace {

using kittest::PathText;
namespace fs = std::filesystem;

constexpr std::size_t kWindow = kit::LZCompressor::kWindowSize;

class LZCompressorTest : public kittest::KitTest {
protected:
    std::uint32_t Inflate(const fs::path& kit) { return kit::LZCompressor::Decompress(PathText(kit), PathText(Output())); }
    fs::path Output() const { return Root() / "out"; }
    std::string Inflated() const { return zqtest::ReadFile(Output()); }
};

TEST_F(LZCompressorTest, InflatesTheWholeStream) {
    const std::string container = kittest::ExampleContainer().Bytes();
    EXPECT_EQ(Inflate(WriteKit(kittest::DeflateRaw(container))), 0u);
    EXPECT_EQ(Inflated(), container);
}

// Kits whose compressed size sits on and around the window size: one full
// window, a second window of a single byte, and two full windows plus more.
class WindowBoundaryTest : public LZCompressorTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(WindowBoundaryTest, InflatesEveryWindow) {
    const std::size_t kitSize = GetParam();
    const std::string payload = kittest::Noise(kittest::StoredDataSize(kitSize), 7);
    const std::string stored = kittest::StoredBlocks(payload);
    ASSERT_EQ(stored.size(), kitSize);
    EXPECT_EQ(Inflate(WriteKit(stored)), 0u);
    EXPECT_EQ(Inflated(), payload);
}

INSTANTIATE_TEST_SUITE_P(KitSizes, WindowBoundaryTest,
                         ::testing::Values(kWindow - 1, kWindow, kWindow + 1, 2 * kWindow, 2 * kWindow + 4));

TEST_F(LZCompressorTest, ShortLastWindowThatExpandsALot) {
    // Stored blocks fill the first window but for a few bytes; the blocks of
    // 8 MiB of zeros follow, mostly in the short second window.
    const std::string zeros(8 << 20, '\0');
    const std::string noise = kittest::Noise(kittest::StoredDataSize(kWindow - 10), 8);
    const std::string kit = kittest::StoredBlocks(noise, false) + kittest::DeflateRaw(zeros);
    ASSERT_LT(kit.size(), 2 * kWindow);
    EXPECT_EQ(Inflate(WriteKit(kit)), 0u);
    EXPECT_EQ(Inflated(), noise + zeros);
}

TEST_F(LZCompressorTest, StreamSpreadOverManyBlocksAndWindows) {
    const std::string payload = kittest::Noise(4 * kWindow + 300000, 3) + std::string(200000, 'z') + kittest::Noise(1000, 4);
    const std::string stream = kittest::DeflateRaw(payload, 1);
    ASSERT_GT(stream.size(), 4 * kWindow);
    EXPECT_EQ(Inflate(WriteKit(stream)), 0u);
    EXPECT_EQ(Inflated(), payload);
}

TEST_F(LZCompressorTest, IgnoresGarbageAfterTheStream) {
    const std::string container = kittest::ExampleContainer().Bytes();
    const std::string kit = kittest::DeflateRaw(container) + kittest::Noise(40000, 9);
    EXPECT_EQ(Inflate(WriteKit(kit)), 0u);
    EXPECT_EQ(Inflated(), container);
}

TEST_F(LZCompressorTest, TruncatedStreamGivesAShortOutput) {
    const std::string payload = kittest::Noise(100000, 5);
    const std::string stream = kittest::DeflateRaw(payload);
    EXPECT_EQ(Inflate(WriteKit(stream.substr(0, stream.size() / 2))), 0u);
    const std::string inflated = Inflated();
    EXPECT_LT(inflated.size(), payload.size());
    EXPECT_GT(inflated.size(), 0u);
    EXPECT_EQ(inflated, payload.substr(0, inflated.size()));
}

TEST_F(LZCompressorTest, DataThatIsNotDeflateIsInvalid) {
    // Block type 3 does not exist.
    EXPECT_EQ(Inflate(WriteKit("\xff\xff\xff\xff not deflate")), kit::kDamagedKit);
}

TEST_F(LZCompressorTest, ErrorInALaterWindowIsNotLost) {
    // Block type 3 does not exist; it comes after the first window.
    const std::string kit = kittest::StoredBlocks(kittest::Noise(kWindow + 40000, 1), false) + "\xff\xff";
    EXPECT_EQ(Inflate(WriteKit(kit)), kit::kDamagedKit);
}

TEST_F(LZCompressorTest, EmptyKitGivesAnEmptyOutput) {
    EXPECT_EQ(Inflate(WriteKit("")), 0u);
    EXPECT_EQ(Inflated(), "");
}

TEST_F(LZCompressorTest, MissingKitCreatesNothing) {
    EXPECT_EQ(Inflate(Root() / "missing.dpk"), files::kNotFound);
    EXPECT_FALSE(fs::exists(Output()));
}

TEST_F(LZCompressorTest, OutputThatCannotBeOpenedIsReported) {
    fs::create_directory(Output());
    EXPECT_NE(Inflate(WriteKit(kittest::DeflateRaw("abc"))), 0u);
}

TEST_F(LZCompressorTest, KitThatCannotBeReadEndsTheDecompression) {
    // The process's own memory opens as a file, but reading its first page,
    // which nothing maps, fails with an input/output error.
    EXPECT_EQ(Inflate("/proc/self/mem"), kit::kDamagedKit);
}

// Inflates under a file size limit in a child process and exits with the result.
void InflateWithinFileSizeLimit(const fs::path& kit, const fs::path& output, rlim_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_FSIZE, &bound);
    std::_Exit(static_cast<int>(kit::LZCompressor::Decompress(PathText(kit), PathText(output))));
}

using LZCompressorDeathTest = LZCompressorTest;

TEST_F(LZCompressorDeathTest, OutputThatCannotBeWrittenIsReported) {
    const fs::path kit = WriteKit(kittest::DeflateRaw(std::string(200000, 'q')));
    EXPECT_EXIT(InflateWithinFileSizeLimit(kit, Output(), 50000), ::testing::ExitedWithCode(files::kInvalidParameter),
                "");
}

// --- limits of the output ---

// A file system of a size a test sets, which may change between two
// questions (others free or take space): the answer is the size at that
// question less what the output file already holds.
struct FakeSpace {
    static inline std::vector<std::uint64_t> sizes;
    static inline std::size_t asked = 0;

    static std::uint32_t Writable(files::Handle handle, std::uint64_t* bytes) {
        struct stat status {};
        fstat(handle, &status);
        const std::uint64_t size = sizes[std::min(asked, sizes.size() - 1)];
        const auto used = static_cast<std::uint64_t>(status.st_size);
        *bytes = size > used ? size - used : 0;
        ++asked;
        return 0;
    }
};

struct LimitCase {
    const char* name;
    std::uint64_t maxOutput;
    std::vector<std::uint64_t> space;
    std::uint32_t result;
};

class OutputLimitTest : public LZCompressorTest, public ::testing::WithParamInterface<LimitCase> {};

constexpr std::uint64_t kInflated = 8 * kWindow;

// A kit of a few kilobytes that inflates to eight windows' worth: the limits
// are checked while inflating, never after the fact.
TEST_P(OutputLimitTest, InflationStopsAtTheLimit) {
    const LimitCase& c = GetParam();
    FakeSpace::sizes = c.space;
    FakeSpace::asked = 0;
    const fs::path kit = WriteKit(kittest::DeflateRaw(std::string(kInflated, '\0')));
    const kit::InflateLimits limits{c.maxOutput, FakeSpace::Writable};
    EXPECT_EQ(kit::LZCompressor::Decompress(PathText(kit), PathText(Output()), nullptr, limits), c.result);
    const std::uint64_t written = fs::file_size(Output());
    if (c.result == 0) {
        EXPECT_EQ(written, kInflated);
    } else {
        EXPECT_LT(written, kInflated) << "the inflation stopped early";
        EXPECT_LE(written, c.maxOutput);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, OutputLimitTest,
    ::testing::Values(LimitCase{"FitsExactly", kInflated, {kInflated}, 0},
                      LimitCase{"OneByteBeyondTheFormat", kInflated - 1, {kInflated}, kit::kDamagedKit},
                      LimitCase{"OneByteTooLittleSpace", kInflated, {kInflated - 1}, files::kDiskFull},
                      LimitCase{"NoSpaceAtAll", kInflated, {0}, files::kDiskFull},
                      // Space is asked again once the last answer is used up.
                      LimitCase{"SpaceFreedMeanwhile", kInflated, {2 * kWindow, kInflated}, 0},
                      LimitCase{"SpaceTakenMeanwhile", kInflated, {kInflated / 2, 1000}, files::kDiskFull},
                      LimitCase{"SpaceBeforeTheFormatLimit", kInflated / 2, {kInflated / 4}, files::kDiskFull},
                      LimitCase{"FormatLimitBeforeSpace", kInflated / 4, {kInflated / 2}, kit::kDamagedKit}),
    [](const ::testing::TestParamInfo<LimitCase>& parameter) { return std::string(parameter.param.name); });

TEST_F(LZCompressorTest, DefaultLimitsAreTheFormatsAndTheFileSystems) {
    const kit::InflateLimits limits;
    EXPECT_EQ(limits.maxOutput, std::uint64_t{1} << 32);
    EXPECT_EQ(limits.writableSpace, &files::FileSystem::GetWritableSpace);
}

}  // namespace
