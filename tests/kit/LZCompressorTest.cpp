#include "KitFixture.h"
#include "kit/KitFormat.h"
#include "kit/LZCompressor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace {

using kittest::PathText;
namespace fs = std::filesystem;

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
    const std::string payload = kittest::Noise(kitSize - 5, 7);
    const std::string stored = kittest::StoredBlock(payload);
    ASSERT_EQ(stored.size(), kitSize);
    EXPECT_EQ(Inflate(WriteKit(stored)), 0u);
    EXPECT_EQ(Inflated(), payload);
}

INSTANTIATE_TEST_SUITE_P(KitSizes, WindowBoundaryTest, ::testing::Values(32767, 32768, 32769, 65536, 65540));

TEST_F(LZCompressorTest, ShortLastWindowThatExpandsALot) {
    // A stored block fills the first window but for a few bytes; the blocks
    // of a megabyte of zeros follow, mostly in the short second window.
    const std::string zeros = kittest::DeflateRaw(std::string(1 << 20, '\0'));
    const std::string noise = kittest::Noise(kit::LZCompressor::kWindowSize - 5 - 10, 8);
    const std::string kit = kittest::StoredBlock(noise, false) + zeros;
    ASSERT_LT(kit.size(), 2 * kit::LZCompressor::kWindowSize);
    EXPECT_EQ(Inflate(WriteKit(kit)), 0u);
    EXPECT_EQ(Inflated(), noise + std::string(1 << 20, '\0'));
}

TEST_F(LZCompressorTest, StreamSpreadOverManyBlocksAndWindows) {
    const std::string payload = kittest::Noise(300000, 3) + std::string(200000, 'z') + kittest::Noise(1000, 4);
    const std::string stream = kittest::DeflateRaw(payload, 1);
    ASSERT_GT(stream.size(), 4 * kit::LZCompressor::kWindowSize);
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
    const std::string kit = kittest::StoredBlock(kittest::Noise(40000, 1), false) + "\xff\xff";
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

TEST_F(LZCompressorTest, WindowThatCannotBeMappedEndsTheDecompression) {
    // Attribute files of sysfs have a size but cannot be mapped.
    const fs::path unmappable = "/sys/kernel/uevent_seqnum";
    if (!fs::exists(unmappable)) {
        GTEST_SKIP() << "no sysfs attribute file here";
    }
    EXPECT_EQ(Inflate(unmappable), kit::kDamagedKit);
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

}  // namespace
