/*
 * Tests the kit loader, kit::InstallData. Load inflates a compressed kit into a temporary file in
 * a private directory and parses a layout flag, a product table and a file table from it. File
 * offsets become positions in that inflated file, which stays open and held until Unload. LoadTest
 * writes containers or raw streams to disk, loads them and reads bytes back through the open
 * handle, and every refusal must leave no files, handle, path or temporary entry behind. Small
 * structs with static members replace single calls of the file layer or the decompressor to inject
 * failures, limits and races with other runs. LookupTest fills the product list by hand to check
 * the language lookups.
 */
#include "KitFixture.h"
#include "LockHolder.h"
#include "SmallTmpfs.h"
#include "kit/InstallData.h"
#include "kit/KitFormat.h"
#include "kit/LZCompressor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using kittest::Container;
using kittest::FileFields;
using kittest::Kit;
using kittest::PathText;
using kittest::ProductFields;
using kittest::U;
namespace fs = std::filesystem;

class LoadTest : public kittest::KitTest {
protected:
    // Returns the loader's code unchanged, where 0 means success, so tests can compare it with
    // specific file-layer or kit error codes.
    std::uint32_t Load(const fs::path& kitFile) { return data.Load(PathText(kitFile)); }
    // WriteContainer puts a compressed kit on disk that inflates back to exactly
    // container.Bytes(), as the test of the private directory checks.
    std::uint32_t LoadContainer(const Container& container) { return Load(WriteContainer(container)); }

    // The bytes of the inflated kit at an absolute offset, through the open handle.
    std::string ReadInflated(std::uint32_t offset, std::uint32_t size) {
        // Offsets in `files` are absolute positions in the inflated file, so seeking from its
        // start (origin 0) lands on a file's first byte, and Seek must return that same position.
        std::string bytes(size, '\0');
        std::uint32_t got = 0;
        EXPECT_EQ(files::FileSystem::Seek(data.handle, offset, 0), offset);
        // A short read fails the `got` check, so a test cannot pass on the zero padding of
        // `bytes`.
        EXPECT_EQ(files::FileSystem::Read(data.handle, bytes.data(), size, &got, nullptr), 0u);
        EXPECT_EQ(got, size);
        return bytes;
    }

    // A refused load must look like one that never happened: no file records, no open handle, no
    // temporary path and an empty temporary directory. It is also used after Unload, with a dummy
    // nonzero code, to check that Unload restores the same state.
    void ExpectCleanRefusal(std::uint32_t code) {
        EXPECT_NE(code, 0u);
        EXPECT_TRUE(data.files.empty());
        EXPECT_EQ(data.handle, files::kNoHandle);
        EXPECT_TRUE(data.tempPath.empty());
        EXPECT_EQ(TempEntries(), std::vector<std::string>());
    }

    // The lookups find nothing for English: empty name, vendor and description.
    void ExpectNoEnglishTexts() {
        // Both strings are seeded with "old", so the checks prove the lookup clears them instead
        // of leaving them untouched.
        stdx::ustring name = u"old";
        stdx::ustring vendor = u"old";
        data.GetProductTexts(u"en", name, vendor);
        EXPECT_TRUE(name.empty());
        EXPECT_TRUE(vendor.empty());
        EXPECT_TRUE(data.GetDescription(u"en").empty());
    }

    Kit data;
};

// Layout flag 1 selects the product table, followed by a count of 1 and one English product.
// Callers append the file count, the records and the contents.
Container TableHeader() {
    Container container;
    container.U32(1).U32(1).Record(ProductFields(u"en", u"Demo", u"Team", u"a.txt"));
    return container;
}

// dataOffset is a position in the whole inflated file, not in the contents area: 135 is 132 plus
// the 3 bytes of a.txt, so the contents of the files lie back to back after the tables.
TEST_F(LoadTest, ExampleContainerLoadsWithAbsoluteOffsets) {
    ASSERT_EQ(LoadContainer(kittest::ExampleContainer()), 0u);
    ASSERT_EQ(data.products.size(), 1u);
    EXPECT_EQ(data.products[0].language, U(u"en"));
    EXPECT_EQ(data.products[0].name, U(u"Demo"));
    EXPECT_EQ(data.products[0].vendor, U(u"Team"));
    EXPECT_EQ(data.products[0].description, U(u"a.txt"));
    ASSERT_EQ(data.files.size(), 2u);
    EXPECT_EQ(data.files[0].name, U(u"a.txt"));
    EXPECT_EQ(data.files[0].timeLow, kittest::kTimeLowA);
    EXPECT_EQ(data.files[0].timeHigh, kittest::kTimeHighA);
    EXPECT_EQ(data.files[0].dataOffset, 132u);
    EXPECT_EQ(data.files[0].dataSize, 3u);
    EXPECT_EQ(data.files[1].name, U(u"d/b.cf"));
    EXPECT_EQ(data.files[1].timeLow, kittest::kTimeLowB);
    EXPECT_EQ(data.files[1].timeHigh, kittest::kTimeHighB);
    EXPECT_EQ(data.files[1].dataOffset, 135u);
    EXPECT_EQ(data.files[1].dataSize, 4u);
    EXPECT_EQ(ReadInflated(132, 3), "abc");
    EXPECT_EQ(ReadInflated(135, 4), "wxyz");
}

// A name that joined to the template directory stays inside it is valid
// however it is spelled, and is kept in its one spelling.
TEST_F(LoadTest, FileNamesAreKeptInTheirCanonicalSpelling) {
    // All four records point at the same single byte, offset 0 and size 1, so overlapping contents
    // are accepted. Only the spelling of the names is under test.
    Container container = TableHeader();
    const std::u16string_view names[] = {u"/etc/x", u"\\y", u".\\.p8stp7//journal", u"sub\\.\\z.cfg"};
    container.U32(4);
    for (const std::u16string_view name : names) {
        container.Record(FileFields(name, 0, 0, 0, 1));
    }
    container.Raw("x");
    ASSERT_EQ(LoadContainer(container), 0u);
    ASSERT_EQ(data.files.size(), 4u);
    // A leading slash or backslash is dropped, backslashes become '/', and "." parts and doubled
    // separators vanish.
    EXPECT_EQ(data.files[0].name, U(u"etc/x"));
    EXPECT_EQ(data.files[1].name, U(u"y"));
    EXPECT_EQ(data.files[2].name, U(u".p8stp7/journal"));
    EXPECT_EQ(data.files[3].name, U(u"sub/z.cfg"));
}

// The inflated file is the container's exact bytes. Its name starts with "edf" in the private
// directory, and the loader records its path as tempPath.
TEST_F(LoadTest, InflatedKitStaysInThePrivateDirectoryUntilUnloaded) {
    ASSERT_EQ(LoadContainer(kittest::ExampleContainer()), 0u);
    const std::vector<std::string> entries = TempEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].substr(0, 3), "edf");
    const fs::path inflated = zqtest::PrivateTemp(Tmp()) / entries[0];
    EXPECT_EQ(PathText(inflated), data.tempPath);
    EXPECT_EQ(zqtest::ReadFile(inflated), kittest::ExampleContainer().Bytes());
    data.Unload();
    // Unload removes the inflated file and resets the loader, but leaves the private directory at
    // mode 0700.
    ExpectCleanRefusal(1);
    struct stat status {};
    ASSERT_EQ(lstat(zqtest::PrivateTemp(Tmp()).c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u) << "the private directory stays, for the next run";
}

// Flag 0 is the single-product layout: three texts with no language and no product count, then the
// file count. The product is given the language "en", and its description is kept as written,
// backslash included, unlike file names.
TEST_F(LoadTest, SingleProductLayoutIsEnglish) {
    Container container;
    container.U32(0).Text(u"Vorlagen").Text(u"Firma").Text(u"readme\\d.html").U32(1);
    container.Record(FileFields(u"x", 0, 0, 0, 2)).Raw("xy");
    ASSERT_EQ(LoadContainer(container), 0u);
    ASSERT_EQ(data.products.size(), 1u);
    EXPECT_EQ(data.products[0].language, U(u"en"));
    EXPECT_EQ(data.products[0].name, U(u"Vorlagen"));
    EXPECT_EQ(data.products[0].vendor, U(u"Firma"));
    EXPECT_EQ(data.products[0].description, U(u"readme\\d.html"));
    ASSERT_EQ(data.files.size(), 1u);
    EXPECT_EQ(ReadInflated(data.files[0].dataOffset, 2), "xy");
}

// Even with every text empty, one product is still stored, and the lookups return empty strings.
TEST_F(LoadTest, SingleProductWithEmptyTexts) {
    Container container;
    container.U32(0).Text(u"").Text(u"").Text(u"").U32(0);
    ASSERT_EQ(LoadContainer(container), 0u);
    ASSERT_EQ(data.products.size(), 1u);
    ExpectNoEnglishTexts();
}

class LayoutFlagTest : public LoadTest, public ::testing::WithParamInterface<std::uint32_t> {};

// The flag is tested only against zero: 1, 2 and all bits set all read a product table.
TEST_P(LayoutFlagTest, AnyNonzeroFlagMeansTheProductTable) {
    Container container;
    container.U32(GetParam()).U32(2);
    container.Record(ProductFields(u"en", u"Templates", u"Team", u""));
    container.Record(ProductFields(u"de", u"Vorlagen", u"Team", u""));
    container.U32(0);
    ASSERT_EQ(LoadContainer(container), 0u);
    ASSERT_EQ(data.products.size(), 2u);
    EXPECT_EQ(data.products[1].name, U(u"Vorlagen"));
}

INSTANTIATE_TEST_SUITE_P(Flags, LayoutFlagTest, ::testing::Values(1u, 2u, 0xFFFFFFFFu));

// With no products, the file table still loads, and every lookup finds nothing.
TEST_F(LoadTest, ProductCountZero) {
    Container container;
    container.U32(1).U32(0).U32(1).Record(FileFields(u"f", 0, 0, 0, 1)).Raw("f");
    ASSERT_EQ(LoadContainer(container), 0u);
    EXPECT_TRUE(data.products.empty());
    ASSERT_EQ(data.files.size(), 1u);
    ExpectNoEnglishTexts();
}

// An empty file table is valid, and the inflated kit is still open afterwards.
TEST_F(LoadTest, FileCountZero) {
    Container container = TableHeader();
    container.U32(0);
    ASSERT_EQ(LoadContainer(container), 0u);
    EXPECT_TRUE(data.files.empty());
    EXPECT_NE(data.handle, files::kNoHandle);
}

// Each record's size prefix decides where the next record starts, so extra trailing fields are
// skipped. File "two" has record offset 3 and size 2, which lands after "111" on "22".
TEST_F(LoadTest, ExtraBytesOfARecordAreSkipped) {
    Container product = ProductFields(u"ru", u"\u0428\u0430\u0431\u043b\u043e\u043d\u044b", u"V", u"d");
    product.Raw("future fields");
    Container first = FileFields(u"one", 1, 2, 0, 3);
    first.Raw("\x01\x02\x03\x04\x05");
    Container container;
    container.U32(1).U32(2).Record(product).Record(ProductFields(u"en", u"E", u"V", u"d"));
    container.U32(2).Record(first).Record(FileFields(u"two", 3, 4, 3, 2)).Raw("111").Raw("22");
    ASSERT_EQ(LoadContainer(container), 0u);
    ASSERT_EQ(data.products.size(), 2u);
    EXPECT_EQ(data.products[0].name, U(u"\u0428\u0430\u0431\u043b\u043e\u043d\u044b"));
    EXPECT_EQ(data.products[1].language, U(u"en"));
    ASSERT_EQ(data.files.size(), 2u);
    EXPECT_EQ(data.files[1].name, U(u"two"));
    EXPECT_EQ(data.files[1].timeLow, 3u);
    EXPECT_EQ(ReadInflated(data.files[0].dataOffset, 3), "111");
    EXPECT_EQ(ReadInflated(data.files[1].dataOffset, 2), "22");
}

// Bytes after the end of the deflate stream are never read as kit data, so the two files load as
// usual.
TEST_F(LoadTest, GarbageAfterTheStreamIsIgnored) {
    const std::string kit = kittest::DeflateRaw(kittest::ExampleContainer().Bytes()) + "trailing rubbish";
    ASSERT_EQ(Load(WriteKit(kit)), 0u);
    EXPECT_EQ(data.files.size(), 2u);
}

// A container padded so that its stored stream is exactly `kitSize` bytes.
class StoredKitTest : public LoadTest, public ::testing::WithParamInterface<std::size_t> {};

// tables is the product header, the 4-byte file count and one file record, so the padding fills
// the rest of a stored stream of exactly the size given as the parameter.
TEST_P(StoredKitTest, LoadsAcrossTheWindowBoundary) {
    Container header = TableHeader();
    header.U32(1);
    const std::size_t tables = header.Size() + 4 + FileFields(u"pad.bin", 0, 0, 0, 0).Size();
    const std::size_t contents = kittest::StoredDataSize(GetParam()) - tables;
    const std::string padding = kittest::Noise(contents, 2);
    header.Record(FileFields(u"pad.bin", 0, 0, 0, static_cast<std::uint32_t>(contents))).Raw(padding);
    const std::string kit = kittest::StoredBlocks(header.Bytes());
    // The parameter is one window and one window plus a byte, so the stream ends exactly at the
    // window boundary or one byte past it.
    ASSERT_EQ(kit.size(), GetParam());
    ASSERT_EQ(Load(WriteKit(kit)), 0u);
    ASSERT_EQ(data.files.size(), 1u);
    // With record offset 0, the absolute offset equals the size of the tables.
    EXPECT_EQ(data.files[0].dataOffset, tables);
    EXPECT_EQ(ReadInflated(data.files[0].dataOffset, data.files[0].dataSize), padding);
}

INSTANTIATE_TEST_SUITE_P(KitSizes, StoredKitTest,
                         ::testing::Values(kit::LZCompressor::kWindowSize, kit::LZCompressor::kWindowSize + 1));

TEST_F(LoadTest, HundredMegabytesOfZeros) {
    // 100 << 20 is 104857600 bytes of zeros.
    constexpr std::uint32_t kSize = 100u << 20;
    Container container = TableHeader();
    container.U32(1).Record(FileFields(u"zeros.bin", 0, 0, 0, kSize)).Raw(std::string(kSize, '\0'));
    const fs::path kit = WriteContainer(container);
    // A kit under 200000 bytes shows the zeros were compressed, so inflation expands it by far
    // more than the stored size.
    ASSERT_LT(fs::file_size(kit), 200000u);
    ASSERT_EQ(Load(kit), 0u);
    ASSERT_EQ(data.files.size(), 1u);
    EXPECT_EQ(data.files[0].dataSize, kSize);
    // The contents are last in the container, so the single file ends exactly at the end of the
    // inflated kit.
    EXPECT_EQ(data.files[0].dataOffset + kSize, container.Size());
    // Read back through the copy buffer, as the installation does.
    data.AllocateBuffer();
    ASSERT_EQ(files::FileSystem::Seek(data.handle, data.files[0].dataOffset, 0), data.files[0].dataOffset);
    std::uint64_t total = 0;
    bool allZero = true;
    // `got` starts at 1 so the loop runs at least once. total adds each read's count, and the loop
    // ends on the first read that returns 0 bytes, after 100 full reads of the 1 MiB buffer.
    for (std::uint32_t got = 1; got != 0; total += got) {
        ASSERT_EQ(files::FileSystem::Read(data.handle, data.buffer.get(), data.bufferSize, &got, nullptr), 0u);
        for (std::uint32_t i = 0; i < got; ++i) {
            allZero = allZero && data.buffer[i] == 0;
        }
    }
    EXPECT_EQ(total, kSize);
    EXPECT_TRUE(allZero);
}

TEST_F(LoadTest, StreamOfAnotherCompressor) {
    // GNU gzip wraps one raw deflate stream in a 10-byte header (no name with
    // -n) and an 8-byte trailer.
    Container container = TableHeader();
    // Noise longer than a window plus 70000 bytes, then 50000 spaces, mixes data with little to
    // match and a long repeated run in one stream from another encoder.
    const std::string contents = kittest::Noise(kit::LZCompressor::kWindowSize + 70000, 11) + std::string(50000, ' ') + "end";
    container.U32(1).Record(FileFields(u"big.tmpl", 0, 0, 0, static_cast<std::uint32_t>(contents.size())));
    container.Raw(contents);
    zqtest::WriteFile(Root() / "container", container.Bytes());
    const std::string command = "gzip -9 -n -c '" + (Root() / "container").string() + "' > '" +
                                (Root() / "container.gz").string() + "'";
    // gzip must be on the path. Any nonzero result of the shell fails the test here, not in the
    // loader.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string gzip = zqtest::ReadFile(Root() / "container.gz");
    // After the 18 header and trailer bytes are stripped, the raw stream must still span more than
    // one window.
    ASSERT_GT(gzip.size(), 18u + kit::LZCompressor::kWindowSize);
    ASSERT_EQ(gzip.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
    // substr(10, size - 18) keeps only the raw deflate stream, without the header and trailer.
    ASSERT_EQ(Load(WriteKit(gzip.substr(10, gzip.size() - 18))), 0u);
    ASSERT_EQ(data.files.size(), 1u);
    EXPECT_EQ(ReadInflated(data.files[0].dataOffset, data.files[0].dataSize), contents);
}

// Bytes that do not inflate give kDamagedKit and the same clean state as any refusal.
TEST_F(LoadTest, DataThatIsNotDeflate) {
    const std::uint32_t code = Load(WriteKit("\xfe\xed\xfa\xce this is no deflate stream"));
    EXPECT_EQ(code, kit::kDamagedKit);
    ExpectCleanRefusal(code);
}

// A kit that cannot be opened returns the file layer's kNotFound, not kDamagedKit.
TEST_F(LoadTest, MissingKit) {
    const std::uint32_t code = Load(Root() / "none.dpk");
    EXPECT_EQ(code, files::kNotFound);
    ExpectCleanRefusal(code);
}

// A zero-byte kit inflates to nothing and is refused as damaged.
TEST_F(LoadTest, EmptyKit) {
    const std::uint32_t code = Load(WriteKit(""));
    EXPECT_EQ(code, kit::kDamagedKit);
    ExpectCleanRefusal(code);
}

// 5000 bytes of noise barely compress, so removing the last 500 bytes of the stream cuts into the
// contents and leaves the tables whole.
TEST_F(LoadTest, TruncatedContentsReportHowFarTheLoadGot) {
    Container container = TableHeader();
    const std::string contents = kittest::Noise(5000, 6);
    container.U32(2).Record(FileFields(u"a", 0, 0, 0, 5000)).Record(FileFields(u"b", 0, 0, 5000, 0)).Raw(contents);
    const std::string stream = kittest::DeflateRaw(container.Bytes());
    // `progress` is filled even on failure and shows how far the parse got.
    kit::LoadProgress<files::FileSystem> progress;
    const std::uint32_t code = data.Load(PathText(WriteKit(stream.substr(0, stream.size() - 500))), &progress);
    EXPECT_EQ(code, kit::kDamagedKit);
    ExpectCleanRefusal(code);
    EXPECT_EQ(progress.layout, 1u);
    EXPECT_LT(progress.inflatedSize, container.Size());
    // The parse stopped at the end of the tables, where the contents begin.
    EXPECT_EQ(progress.position, container.Size() - contents.size());
    ASSERT_EQ(progress.files.size(), 2u);
    EXPECT_EQ(progress.files[1].name, U(u"b"));
    // Progress keeps the offset as the record states it (5000), not the absolute position. File
    // "b" has size 0 at the very end of the contents.
    EXPECT_EQ(progress.files[1].dataOffset, 5000u);
}

TEST_F(LoadTest, TruncatedTablesReportTheRecordsBeforeTheCut) {
    Container container = TableHeader();
    // Records long enough that the count alone does not give the cut away.
    container.U32(3).Record(FileFields(u"forms/first.tmpl", 0, 0, 0, 1));
    container.Record(FileFields(u"forms/second.tmpl", 0, 0, 1, 1));
    // The cut falls 10 bytes into the third record, after its 4-byte size prefix.
    const std::size_t cut = container.Size() + 10;
    container.Record(FileFields(u"forms/third.tmpl", 0, 0, 2, 1)).Raw("abc");
    kit::LoadProgress<files::FileSystem> progress;
    Container truncated;
    truncated.Raw(container.Bytes().substr(0, cut));
    const std::uint32_t code = data.Load(PathText(WriteContainer(truncated)), &progress);
    EXPECT_EQ(code, kit::kDamagedKit);
    ExpectCleanRefusal(code);
    // The truncated container is compressed whole, so inflation succeeds and yields exactly `cut`
    // bytes. The failure comes from parsing.
    EXPECT_EQ(progress.inflatedSize, cut);
    // The loader read the cut record's size, 4 bytes past the record's start, and stopped because
    // the record extends past the inflated end.
    EXPECT_EQ(progress.position, cut - 10 + 4);  // after the size of the cut record
    ASSERT_EQ(progress.files.size(), 2u);
    EXPECT_EQ(progress.files[1].name, U(u"forms/second.tmpl"));
    EXPECT_EQ(data.products.size(), 1u);
}

// A kit with several products and files, for cutting.
Container SampleKit() {
    Container container;
    container.U32(1).U32(3);
    container.Record(ProductFields(u"en", u"Templates", u"Team", u"readme/description.html"));
    container.Record(ProductFields(u"de", u"Vorlagen", u"Team", u"readme/description.html"));
    container.Record(ProductFields(u"ru", u"\u0428\u0430\u0431\u043b\u043e\u043d\u044b", u"\u041a", u""));
    const std::string a = "invoice template\n";
    const std::string b = std::string(300, 'r') + "report\n";
    const std::string c = "<html>description</html>\n";
    container.U32(3);
    container.Record(FileFields(u"forms/invoice.tmpl", 1, 2, 0, static_cast<std::uint32_t>(a.size())));
    container.Record(FileFields(u"reports\\monthly.cfg", 3, 4, static_cast<std::uint32_t>(a.size()),
                                static_cast<std::uint32_t>(b.size())));
    container.Record(FileFields(u"readme/description.html", 5, 6, static_cast<std::uint32_t>(a.size() + b.size()),
                                static_cast<std::uint32_t>(c.size())));
    container.Raw(a).Raw(b).Raw(c);
    return container;
}

// Every prefix of the compressed stream is loaded: a refusal must leave no records, handle or
// temporary entry, and an accepted prefix must give the same files as the whole kit.
TEST_F(LoadTest, KitCutAtEveryOffsetIsRefusedOrComplete) {
    const std::string stream = kittest::DeflateRaw(SampleKit().Bytes());
    Kit whole;
    ASSERT_EQ(whole.Load(PathText(WriteKit(stream, "whole.dpk"))), 0u);
    const std::vector<config::FileData<files::FileSystem>> wholeFiles = whole.files;
    whole.Unload();
    for (std::size_t size = 0; size < stream.size(); ++size) {
        Kit cut;
        const std::uint32_t code = cut.Load(PathText(WriteKit(stream.substr(0, size))));
        if (code != 0) {
            EXPECT_TRUE(cut.files.empty()) << size;
            EXPECT_EQ(cut.handle, files::kNoHandle) << size;
            EXPECT_EQ(TempEntries(), std::vector<std::string>()) << size;
            continue;
        }
        // Only the last bytes of a stream may go without losing contents.
        EXPECT_GT(size, stream.size() - 8) << size;
        ASSERT_EQ(cut.files.size(), wholeFiles.size()) << size;
        for (std::size_t i = 0; i < cut.files.size(); ++i) {
            EXPECT_EQ(cut.files[i].name, wholeFiles[i].name) << size;
            EXPECT_EQ(cut.files[i].dataOffset, wholeFiles[i].dataOffset) << size;
            EXPECT_EQ(cut.files[i].dataSize, wholeFiles[i].dataSize) << size;
        }
        cut.Unload();
    }
}

// Here each proper prefix of the container is compressed whole, so inflation always succeeds, and
// the parse must refuse every shorter container, from empty up to one byte short.
TEST_F(LoadTest, ContainerCutAtEveryOffsetIsDamaged) {
    const std::string container = SampleKit().Bytes();
    for (std::size_t size = 0; size < container.size(); ++size) {
        Kit cut;
        Container prefix;
        prefix.Raw(container.substr(0, size));
        EXPECT_EQ(cut.Load(PathText(WriteContainer(prefix))), kit::kDamagedKit) << size;
        EXPECT_TRUE(cut.files.empty()) << size;
        EXPECT_EQ(TempEntries(), std::vector<std::string>()) << size;
    }
}

// `name` becomes the test's name through HostileName, so each defect appears separately in the
// results.
struct HostileKit {
    const char* name;
    Container container;
};

std::string HostileName(const ::testing::TestParamInfo<HostileKit>& info) { return info.param.name; }

// A file table of one record holding `name`, with one byte of contents.
Container WithFileName(std::u16string_view name) {
    Container container = TableHeader();
    container.U32(1).Record(FileFields(name, 0, 0, 0, 1)).Raw("x");
    return container;
}

// A file table of one record whose size field says `size`.
Container WithFileRecordSize(std::uint32_t size) {
    Container container = TableHeader();
    // RecordSized writes the given size regardless of the fields that follow, so the declared size
    // and the actual record can disagree.
    container.U32(1).RecordSized(size, FileFields(u"x", 0, 0, 0, 1)).Raw("x");
    return container;
}

// One file record with the given offset and size, followed by exactly `contents`, so the record
// can point past the end.
Container WithContents(std::uint32_t offset, std::uint32_t size, std::string_view contents) {
    Container container = TableHeader();
    container.U32(1).Record(FileFields(u"x", 0, 0, offset, size)).Raw(contents);
    return container;
}

Container WithProductRecord(std::uint32_t size, const Container& fields) {
    Container container;
    // A product record with a forced size, followed by a file count of 0.
    container.U32(1).U32(1).RecordSized(size, fields).U32(0);
    return container;
}

std::vector<HostileKit> HostileKits() {
    const Container product = ProductFields(u"en", u"Demo", u"Team", u"a.txt");
    // The six raw bytes are three 16-bit units, and the four integers follow, so a name of 50
    // units runs past the end of the record.
    Container longName;  // claims 50 units, holds 3 and the integers
    longName.U32(50).Raw(std::string("a\0b\0c\0", 6)).U32(0).U32(0).U32(0).U32(1);
    Container longDescription;
    // A description that claims 1000 units but holds one.
    longDescription.Text(u"en").Text(u"n").Text(u"v").U32(1000).Raw("d\0");
    Container nameOnly;
    nameOnly.Text(u"x");
    Container hugeFileCount = TableHeader();
    // A count of 0xFFFFFFFF with only one record present must be refused, not trusted as a size.
    hugeFileCount.U32(0xFFFFFFFF).Record(FileFields(u"x", 0, 0, 0, 1)).Raw("x");
    Container hugeProductCount;
    hugeProductCount.U32(1).U32(0xFFFFFFFF).Record(product).U32(0);
    Container singleLongName;
    // Layout 0 with a name length of 0x7FFFFFFF and only two bytes after it.
    singleLongName.U32(0).U32(0x7FFFFFFF).Raw("ab");
    Container halfFlag;
    // Only two of the flag's four bytes are present.
    halfFlag.Raw(std::string("\x01\x00", 2));
    Container noFileCount = TableHeader();
    Container missingRecord = TableHeader();
    // The count says 2, but only one record follows.
    missingRecord.U32(2).Record(FileFields(u"x", 0, 0, 0, 0));
    Container fileRecordShort = TableHeader();
    fileRecordShort.U32(1).Record(nameOnly);
    return {
        {"kit_dotdot_name", WithFileName(u"../x")},
        {"kit_nested_dotdot_name", WithFileName(u"a/../../x")},
        {"kit_backslash_dotdot_name", WithFileName(u"a\\..\\x")},
        {"kit_root_name", WithFileName(u"/")},
        {"kit_dot_name", WithFileName(u".\\")},
        {"kit_empty_name", WithFileName(u"")},
        {"kit_nul_in_name", WithFileName(std::u16string_view(u"a\0x", 3))},
        {"kit_file_record_size_3", WithFileRecordSize(3)},
        {"kit_file_record_size_0", WithFileRecordSize(0)},
        {"kit_file_record_beyond_file", WithFileRecordSize(4 + 26 + 2)},
        {"kit_file_record_size_huge", WithFileRecordSize(0xFFFFFFFF)},
        {"kit_product_record_size_3", WithProductRecord(3, product)},
        {"kit_product_record_beyond_file", WithProductRecord(0xFFFFFFF0, product)},
        {"kit_name_past_record", [&] {
             Container container = TableHeader();
             container.U32(1).Record(longName).Raw("x");
             return container;
         }()},
        {"kit_file_fields_past_record", fileRecordShort},
        {"kit_product_string_past_record", WithProductRecord(static_cast<std::uint32_t>(longDescription.Size() + 4),
                                                             longDescription)},
        {"kit_data_beyond_end", WithContents(0, 2, "x")},
        {"kit_data_offset_beyond_end", WithContents(5, 0, "x")},
        {"kit_data_offset_wraps", WithContents(0xFFFFFFFF, 2, "xy")},
        {"kit_data_size_huge", WithContents(0, 0xFFFFFFFF, "x")},
        {"kit_huge_file_count", hugeFileCount},
        {"kit_huge_product_count", hugeProductCount},
        {"kit_single_product_string_beyond_file", singleLongName},
        {"kit_truncated_layout_flag", halfFlag},
        {"kit_empty_container", Container()},
        {"kit_missing_file_count", noFileCount},
        {"kit_missing_file_record", missingRecord},
    };
}

class HostileKitTest : public LoadTest, public ::testing::WithParamInterface<HostileKit> {};

// Every defect gives kDamagedKit, never a crash or a partly loaded kit, and leaves the clean
// state.
TEST_P(HostileKitTest, IsRefusedAsDamaged) {
    const std::uint32_t code = LoadContainer(GetParam().container);
    EXPECT_EQ(code, kit::kDamagedKit);
    ExpectCleanRefusal(code);
}

INSTANTIATE_TEST_SUITE_P(Defects, HostileKitTest, ::testing::ValuesIn(HostileKits()), HostileName);

// A file layer whose reads fail from a chosen read on.
struct FailingReads : files::FileSystem {
    // Counts down on each read: the read that finds it at 0 fails, and later reads, with negative
    // values, go through to the real file layer.
    static inline int readsLeft = 0;
    static inline std::uint32_t injectedError = 0;

    static std::uint32_t Read(files::Handle handle, void* buffer, std::uint32_t count, std::uint32_t* bytesRead,
                              const void* reserved) {
        if (readsLeft-- == 0) {
            *bytesRead = 0;
            // The loader's result is taken from GetLastError, not from this value: with
            // injectedError 0 the load is expected to give kDamagedKit.
            return files::kInvalidParameter;
        }
        return files::FileSystem::Read(handle, buffer, count, bytesRead, reserved);
    }
    // Replaces the last error, so the test chooses what the loader sees after the failed read.
    static std::uint32_t GetLastError() { return injectedError; }
};

// Tables that span several of the loader's read-ahead buffers: a product
// record larger than one buffer, then `fileCount` file records, some of which
// straddle a buffer's end, then one byte of contents per file.
Container LargeTables(std::size_t fileCount) {
    Container container;
    // 40000 units of description make the product record larger than one read-ahead buffer.
    const std::u16string description(40000, u'd');
    container.U32(1).U32(1).Record(ProductFields(u"en", u"Large", u"Team", description));
    container.U32(static_cast<std::uint32_t>(fileCount));
    std::string contents;
    for (std::size_t i = 0; i < fileCount; ++i) {
        const std::string name = "dir\\template" + std::to_string(i) + ".cf";
        const std::u16string unitName(name.begin(), name.end());
        // File i has record offset i and size 1, and its byte is 'a' + i % 26, so each file's
        // contents can be checked individually.
        container.Record(FileFields(unitName, 0, 0, static_cast<std::uint32_t>(i), 1));
        contents += static_cast<char>('a' + i % 26);
    }
    return container.Raw(contents);
}

TEST_F(LoadTest, TablesLargerThanAReadStillPlaceEveryFile) {
    const std::size_t count = 3000;
    ASSERT_EQ(LoadContainer(LargeTables(count)), 0u);
    ASSERT_EQ(data.products.size(), 1u);
    EXPECT_EQ(data.products[0].description.size(), 40000u);
    ASSERT_EQ(data.files.size(), count);
    // The first, a middle and the last record check placement across the buffer boundaries.
    for (std::size_t i : {std::size_t{0}, std::size_t{1234}, count - 1}) {
        EXPECT_EQ(kittest::Ustr(data.files[i].name), "dir/template" + std::to_string(i) + ".cf");
        EXPECT_EQ(ReadInflated(data.files[i].dataOffset, 1), std::string(1, static_cast<char>('a' + i % 26))) << i;
    }
}

TEST_F(LoadTest, FailedReadIsReturnedAndCleanedUp) {
    const fs::path kit = WriteContainer(LargeTables(3000));
    // Every read the loader makes is failed in turn, until it needs no more.
    int reads = 0;
    // reads is the number of reads allowed before one fails, raised by one each round until a load
    // needs no more reads.
    for (;; ++reads) {
        ASSERT_LT(reads, 1000) << "the loader never finished reading";
        kit::InstallData<kit::LZCompressor, FailingReads> failingData;
        FailingReads::readsLeft = reads;
        FailingReads::injectedError = files::kInvalidParameter;
        if (failingData.Load(PathText(kit)) == 0) {
            failingData.Unload();
            break;
        }
        // A nonzero injected error must come back unchanged. A zero one must still fail the load,
        // as kDamagedKit.
        for (const std::uint32_t error : {files::kInvalidParameter, files::kSuccess}) {
            kit::InstallData<kit::LZCompressor, FailingReads> refused;
            FailingReads::readsLeft = reads;
            FailingReads::injectedError = error;
            EXPECT_EQ(refused.Load(PathText(kit)), error != 0 ? error : kit::kDamagedKit) << reads;
            EXPECT_TRUE(refused.files.empty());
            EXPECT_EQ(refused.handle, files::kNoHandle);
            EXPECT_EQ(TempEntries(), std::vector<std::string>()) << reads;
        }
    }
    // The product record alone is larger than one read.
    EXPECT_GE(reads, 3);
}

// --- kits that inflate beyond what may be inflated ---

// The installer's decompression with a file system of `space` bytes and the
// format limit as the test sets it.
struct SmallLimits {
    // Passed to the real decompressor, so the output cap and the space callback are under the
    // test's control.
    static inline kit::InflateLimits limits;
    static inline std::uint64_t space = 0;

    // Reports `space` minus the current size of the destination file, clamped at 0 once the file
    // is as large as the space.
    static std::uint32_t Space(files::Handle handle, std::uint64_t* bytes) {
        struct stat status {};
        fstat(handle, &status);
        const auto used = static_cast<std::uint64_t>(status.st_size);
        *bytes = space > used ? space - used : 0;
        return 0;
    }
    static std::uint32_t Decompress(const stdx::ustring& source, files::Handle destination,
                                    kit::ReadWitness* witness) {
        return kit::LZCompressor::Decompress(source, destination, witness, limits);
    }
};

// A container of 4 MiB: one file of zeros, a kit of a few kilobytes.
Container FourMebibytes() {
    // 4 << 20 is 4194304 zero bytes, which compress to a kit of a few kilobytes.
    constexpr std::uint32_t kSize = 4u << 20;
    Container container = TableHeader();
    return container.U32(1).Record(FileFields(u"zeros.bin", 0, 0, 0, kSize)).Raw(std::string(kSize, '\0'));
}

TEST_F(LoadTest, KitBeyondTheLimitsIsRefusedForTheRightReason) {
    const fs::path kit = WriteContainer(FourMebibytes());
    const std::uint64_t size = FourMebibytes().Size();
    struct Case {
        std::uint64_t maxOutput;
        std::uint64_t space;
        std::uint32_t result;
    };
    // An output cap one byte short of the size gives kDamagedKit, and space one byte short gives
    // kDiskFull. Halving either gives the same codes, and only the exact size loads.
    for (const Case& c : {Case{size, size, 0}, Case{size - 1, size, kit::kDamagedKit},
                          Case{size, size - 1, files::kDiskFull}, Case{size / 2, size, kit::kDamagedKit},
                          Case{size, size / 2, files::kDiskFull}}) {
        SmallLimits::limits = kit::InflateLimits{c.maxOutput, SmallLimits::Space};
        SmallLimits::space = c.space;
        kit::InstallData<SmallLimits, files::FileSystem> limited;
        EXPECT_EQ(limited.Load(PathText(kit)), c.result) << c.maxOutput << " " << c.space;
        if (c.result == 0) {
            EXPECT_EQ(limited.files.size(), 1u);
            limited.Unload();
        }
        // A refused load leaves neither a path nor a partial file, whatever the reason.
        EXPECT_TRUE(limited.tempPath.empty());
        EXPECT_EQ(TempEntries(), std::vector<std::string>());
    }
}

TEST_F(LoadTest, KitThatFillsTheTemporaryDirectoryIsTooLittleSpace) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    const fs::path kit = WriteContainer(FourMebibytes());
    const fs::path small = Root() / "small";
    // A 1 MiB (1 << 20) tmpfs used through TMPDIR cannot hold the 4 MiB inflated kit, so the real
    // file system runs out, not a simulated limit.
    const zqtest::SmallTmpfs tmpfs(small, 1 << 20);
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    setenv("TMPDIR", small.c_str(), 1);
    EXPECT_EQ(Load(kit), files::kDiskFull);
    EXPECT_TRUE(data.tempPath.empty());
    EXPECT_EQ(zqtest::LeftInTemp(small), std::vector<std::string>()) << "the partly inflated kit is removed";
}

// A file layer whose reads run out of memory from a chosen read on.
struct MemoryRunsOut : files::FileSystem {
    static inline int readsLeft = 0;

    static std::uint32_t Read(files::Handle handle, void* buffer, std::uint32_t count, std::uint32_t* bytesRead,
                              const void* reserved) {
        if (readsLeft-- == 0) {
            throw std::bad_alloc();
        }
        return files::FileSystem::Read(handle, buffer, count, bytesRead, reserved);
    }
};

TEST_F(LoadTest, AllocationFailureIsReturnedAndCleanedUp) {
    const fs::path kit = WriteContainer(LargeTables(3000));
    for (int reads = 0;; ++reads) {
        ASSERT_LT(reads, 1000) << "the loader never finished reading";
        MemoryRunsOut::readsLeft = reads;
        kit::InstallData<kit::LZCompressor, MemoryRunsOut> starved;
        const std::uint32_t code = starved.Load(PathText(kit));
        if (code == 0) {
            starved.Unload();
            EXPECT_GE(reads, 3);
            break;
        }
        // The loader catches the exception and reports kNotEnoughMemory, with products and files
        // cleared.
        EXPECT_EQ(code, files::kNotEnoughMemory) << reads;
        EXPECT_TRUE(starved.products.empty());
        EXPECT_TRUE(starved.files.empty());
        EXPECT_EQ(starved.handle, files::kNoHandle);
        EXPECT_EQ(TempEntries(), std::vector<std::string>()) << reads;
    }
}

// A file layer that cannot make a temporary file but names one that exists.
struct NoTempFiles : files::FileSystem {
    // Names a file that exists and is held elsewhere while the creation itself is reported as
    // failed.
    static inline stdx::ustring existing;
    static std::uint32_t CreateTempFile(const stdx::ustring&, const stdx::ustring&, stdx::ustring* path) {
        *path = existing;
        return files::kCannotMakeTemp;
    }
};

TEST_F(LoadTest, TemporaryFileThatCannotBeMadeIsNotRemoved) {
    const fs::path taken = zqtest::PrivateTemp(Tmp()) / "edfTaken";
    zqtest::WriteFile(taken, "someone else's");
    fs::permissions(taken.parent_path(), fs::perms::owner_all);
    // Another run holds the named file, so a loader that removed or reused it would corrupt that
    // run's kit.
    const zqtest::LockHolder otherRun(taken);
    ASSERT_TRUE(otherRun.Holding());
    NoTempFiles::existing = PathText(taken);
    kit::InstallData<kit::LZCompressor, NoTempFiles> noTemp;
    EXPECT_EQ(noTemp.Load(PathText(WriteContainer(kittest::ExampleContainer()))), files::kCannotMakeTemp);
    EXPECT_TRUE(noTemp.tempPath.empty());
    // No hold is taken on a file the loader did not make, and the file's contents are untouched.
    EXPECT_EQ(noTemp.hold, files::kNoHandle);
    EXPECT_EQ(zqtest::ReadFile(taken), "someone else's");
}

// --- inflated kits left behind by runs that were killed ---

TEST_F(LoadTest, InflatedKitsThatNobodyHoldsAreRemovedFirst) {
    const fs::path own = zqtest::PrivateTemp(Tmp());
    fs::create_directory(own);
    fs::permissions(own, fs::perms::owner_all);
    // An unheld "edf" file in the private directory counts as a leftover from a killed run and is
    // removed before loading.
    zqtest::WriteFile(own / "edfKilledRun", std::string(1 << 20, 'k'));
    const fs::path live = own / "edfLiveRun";
    zqtest::WriteFile(live, "a live run's kit");
    // A held file belongs to a live run and must survive the sweep.
    const zqtest::LockHolder liveRun(live);
    ASSERT_TRUE(liveRun.Holding());
    const fs::path target = Root() / "elsewhere" / "edfTarget";
    zqtest::WriteFile(target, "the target of a link");
    // A link with the prefix: the link stays, and its target outside the directory is neither
    // followed nor changed.
    fs::create_symlink(target, own / "edfLink");
    // Given to nobody where the test may (as root); otherwise it is one more
    // leftover of our own.
    const fs::path foreign = own / "edfOtherUser";
    zqtest::WriteFile(foreign, "another user's kit");
    // chown to another user's id succeeds only as root. Otherwise the file stays ours and is
    // expected to be swept like any leftover.
    const bool gaveAway = chown(foreign.c_str(), 65534, 65534) == 0;
    // Beside the private directory: other programs' files, whatever their
    // names, and what older versions left.
    const fs::path beside[] = {Tmp() / "edf_sleep_study_2024.edf", Tmp() / "edfbrowser-notes.txt", Tmp() / "edfX1y2Z3"};
    for (const fs::path& file : beside) {
        zqtest::WriteFile(file, "the user's");
    }
    struct stat targetBefore {};
    ASSERT_EQ(lstat(target.c_str(), &targetBefore), 0);

    ASSERT_EQ(LoadContainer(kittest::ExampleContainer()), 0u);

    EXPECT_FALSE(fs::exists(own / "edfKilledRun"));
    EXPECT_EQ(zqtest::ReadFile(live), "a live run's kit");
    EXPECT_EQ(fs::read_symlink(own / "edfLink"), target);
    struct stat targetAfter {};
    ASSERT_EQ(lstat(target.c_str(), &targetAfter), 0);
    EXPECT_EQ(zqtest::ReadFile(target), "the target of a link");
    // Any write, change of mode or owner, or removal of a name moves it.
    EXPECT_EQ(targetAfter.st_ctim.tv_sec, targetBefore.st_ctim.tv_sec);
    EXPECT_EQ(targetAfter.st_ctim.tv_nsec, targetBefore.st_ctim.tv_nsec);
    if (gaveAway) {
        EXPECT_EQ(zqtest::ReadFile(foreign), "another user's kit");
    } else {
        EXPECT_FALSE(fs::exists(foreign));
    }
    for (const fs::path& file : beside) {
        EXPECT_EQ(zqtest::ReadFile(file), "the user's") << file;
    }
    // The new kit goes in the private directory, next to the live run's file.
    EXPECT_EQ(fs::path(kittest::Ustr(data.tempPath)).parent_path(), own);
    EXPECT_TRUE(fs::exists(kittest::Ustr(data.tempPath)));
    data.Unload();
}

// Another user took the private directory's name first and planted a kit
// and a link there: the load goes on in a directory of its own, which goes
// again with the kit, and touches nothing of theirs.
TEST_F(LoadTest, PrivateDirectoryNameTakenByAnotherUserIsNeitherUsedNorSwept) {
    const fs::path own = zqtest::PrivateTemp(Tmp());
    zqtest::WriteFile(own / "edfPlanted", "their file");
    fs::create_symlink(Root() / "victim", own / "edfLink");
    zqtest::WriteFile(Root() / "victim", "the user's file");
    // The directory with the private name is made mode 0777 and given to another user, so the
    // loader must not use it.
    fs::permissions(own, fs::perms::all);
    if (chown(own.c_str(), 65534, 65534) != 0 || chown((own / "edfPlanted").c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "giving files away needs root";
    }

    ASSERT_EQ(LoadContainer(kittest::ExampleContainer()), 0u);

    const fs::path inflated = kittest::Ustr(data.tempPath);
    EXPECT_NE(inflated.parent_path(), own);
    // The loader's own directory is the private name followed by '.', next to the taken one.
    EXPECT_EQ(inflated.parent_path().string().rfind(own.string() + ".", 0), 0u) << inflated;
    EXPECT_EQ(ReadInflated(data.files[0].dataOffset, 3), "abc");
    data.Unload();
    // Unload removes that directory together with the kit, but nothing in the directory the other
    // user owns.
    EXPECT_FALSE(fs::exists(inflated.parent_path())) << "the directory of this run alone goes with it";
    EXPECT_EQ(zqtest::ReadFile(own / "edfPlanted"), "their file");
    EXPECT_EQ(fs::read_symlink(own / "edfLink"), Root() / "victim");
    EXPECT_EQ(zqtest::ReadFile(Root() / "victim"), "the user's file");
}

TEST_F(LoadTest, LoadedKitIsHeldUntilUnloaded) {
    ASSERT_EQ(LoadContainer(kittest::ExampleContainer()), 0u);
    const fs::path inflated = kittest::Ustr(data.tempPath);
    {
        // The loaded kit is held, so another holder cannot take it while it is loaded.
        const zqtest::LockHolder otherRun(inflated);
        EXPECT_FALSE(otherRun.Holding());
    }
    // A sweep by another run finds the held kit and removes nothing (count 0).
    EXPECT_EQ(files::RemoveAbandonedTempFiles(data.tempDirectory, u"edf"), 0u);
    EXPECT_EQ(ReadInflated(data.files[0].dataOffset, 3), "abc");
    data.Unload();
    EXPECT_EQ(data.hold, files::kNoHandle);
    EXPECT_EQ(TempEntries(), std::vector<std::string>());
}

// Another run's sweep comes between the making of the temporary file and its
// holding, the first `sweeps` times.
struct SweptBeforeHeld : files::FileSystem {
    static inline int sweeps = 0;
    static inline int made = 0;
    static std::uint32_t CreateTempFile(const stdx::ustring& directory, const stdx::ustring& prefix,
                                        stdx::ustring* path) {
        const std::uint32_t code = files::FileSystem::CreateTempFile(directory, prefix, path);
        if (made++ < sweeps) {
            files::PrivateTempDirectory otherRuns;
            // The directory's parent: its path ends in '/'.
            EXPECT_EQ(otherRuns.Open(PathText(fs::path(kittest::Ustr(directory)).parent_path().parent_path())), 0u);
            EXPECT_EQ(otherRuns.Path(), directory);
            // The sweep must find exactly the new, still unheld file.
            EXPECT_EQ(files::RemoveAbandonedTempFiles(otherRuns, prefix), 1u);
        }
        return code;
    }
};

TEST_F(LoadTest, TemporaryFileSweptBeforeItIsHeldIsMadeAgain) {
    const fs::path kit = WriteContainer(kittest::ExampleContainer());
    SweptBeforeHeld::sweeps = 3;
    SweptBeforeHeld::made = 0;
    kit::InstallData<kit::LZCompressor, SweptBeforeHeld> swept;
    ASSERT_EQ(swept.Load(PathText(kit)), 0u);
    // Three files swept means three retries, so the fourth file is the one kept, and it is the
    // only entry left.
    EXPECT_EQ(SweptBeforeHeld::made, 4);
    EXPECT_EQ(TempEntries(), std::vector<std::string>{fs::path(kittest::Ustr(swept.tempPath)).filename().string()});
    EXPECT_EQ(files::RemoveAbandonedTempFiles(swept.tempDirectory, u"edf"), 0u);
    swept.Unload();

    SweptBeforeHeld::sweeps = 1000;
    SweptBeforeHeld::made = 0;
    kit::InstallData<kit::LZCompressor, SweptBeforeHeld> alwaysSwept;
    // When every file is swept, the loader gives up after kTempFileAttempts creations with
    // kCannotMakeTemp and leaves nothing.
    EXPECT_EQ(alwaysSwept.Load(PathText(kit)), files::kCannotMakeTemp);
    EXPECT_EQ(SweptBeforeHeld::made, decltype(alwaysSwept)::kTempFileAttempts);
    EXPECT_TRUE(alwaysSwept.tempPath.empty());
    EXPECT_EQ(TempEntries(), std::vector<std::string>());
}

// The temporary file, once swept, is made again under the same name by
// another run, which holds it before this one can.
struct TakenBeforeHeld : files::FileSystem {
    // Static, so it outlives the load, and the holder is created on the first creation only.
    static inline std::unique_ptr<zqtest::LockHolder> otherRun;
    static inline stdx::ustring taken;
    static std::uint32_t CreateTempFile(const stdx::ustring& directory, const stdx::ustring& prefix,
                                        stdx::ustring* path) {
        const std::uint32_t code = files::FileSystem::CreateTempFile(directory, prefix, path);
        if (!otherRun) {
            taken = *path;
            // Another run takes the new file under its name before this loader holds it.
            otherRun = std::make_unique<zqtest::LockHolder>(kittest::Ustr(*path));
        }
        return code;
    }
};

TEST_F(LoadTest, TemporaryFileThatAnotherRunHoldsIsLeftToIt) {
    // Releases the other run's hold when the test ends, even if an assertion has returned early,
    // so the static state does not reach later tests.
    struct LetGo {
        ~LetGo() { TakenBeforeHeld::otherRun.reset(); }
    } letGo;
    kit::InstallData<kit::LZCompressor, TakenBeforeHeld> loaded;
    ASSERT_EQ(loaded.Load(PathText(WriteContainer(kittest::ExampleContainer()))), 0u);
    ASSERT_TRUE(TakenBeforeHeld::otherRun->Holding());
    // The loader makes a file of its own instead of using the taken one.
    EXPECT_NE(loaded.tempPath, TakenBeforeHeld::taken);
    loaded.Unload();
    // Unload removes only the loader's own file, and the other run's file stays.
    EXPECT_TRUE(fs::exists(kittest::Ustr(TakenBeforeHeld::taken))) << "the other run's file";
}

TEST(CopyBufferTest, AllocatesTheCopyBufferOnce) {
    Kit data;
    // Before AllocateBuffer there is no handle and no buffer.
    EXPECT_EQ(data.handle, files::kNoHandle);
    EXPECT_EQ(data.bufferSize, 0u);
    data.AllocateBuffer();
    ASSERT_NE(data.buffer, nullptr);
    // 1048576 bytes, 1 MiB, and writing the last byte touches the whole allocation.
    EXPECT_EQ(data.bufferSize, 1048576u);
    data.buffer[data.bufferSize - 1] = 1;
}

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set directly, without Load. "DE" comes before "de", and "en" before "EN", so matches of
        // different case decide the order.
        data.products = {
            {U(u"DE"), U(u"Vorlagen"), U(u"Hersteller"), U(u"")},
            {U(u"en"), U(u"Templates"), U(u"Vendor"), U(u"readme/en.html")},
            {U(u"de"), U(u"Zweite"), U(u"Zweiter"), U(u"readme/de2.html")},
            {U(u"ru"), U(u""), U(u""), U(u"readme/ru.html")},
            {U(u"EN"), U(u"Second"), U(u"Second"), U(u"readme/en2.html")},
        };
    }

    std::pair<std::string, std::string> Texts(std::u16string_view language) const {
        stdx::ustring name = u"old";
        stdx::ustring vendor = u"old";
        data.GetProductTexts(U(language), name, vendor);
        return {kittest::Ustr(name), kittest::Ustr(vendor)};
    }

    Kit data;
};

TEST_F(LookupTest, ProductTextsOfTheFirstMatchIgnoringCase) {
    // "de" matches "DE" first, ignoring case, and the later "de" entry is never used.
    EXPECT_EQ(Texts(u"de"), std::make_pair(std::string("Vorlagen"), std::string("Hersteller")));
    EXPECT_EQ(Texts(u"En"), std::make_pair(std::string("Templates"), std::string("Vendor")));
    // A match with empty texts gives empty strings, not the texts of another product.
    EXPECT_EQ(Texts(u"ru"), std::make_pair(std::string(""), std::string("")));
    // No fallback to English for the texts.
    EXPECT_EQ(Texts(u"fr"), std::make_pair(std::string(""), std::string("")));
}

TEST_F(LookupTest, DescriptionFallsBackToTheFirstEnglishProduct) {
    // The first "de" match has an empty description, so the English one is returned, not the
    // second "de" entry's.
    EXPECT_EQ(data.GetDescription(u"de"), U(u"readme/en.html"));  // the first "de" has none
    // Matching ignores case on the argument too, so "RU" finds "ru".
    EXPECT_EQ(data.GetDescription(u"RU"), U(u"readme/ru.html"));
    EXPECT_EQ(data.GetDescription(u"fr"), U(u"readme/en.html"));
    EXPECT_EQ(data.GetDescription(u"en"), U(u"readme/en.html"));
}

TEST_F(LookupTest, DescriptionWithoutEnglishIsEmpty) {
    // Removing "en" (index 1) and "EN" (last) leaves no English product.
    data.products.erase(data.products.begin() + 1);
    data.products.pop_back();
    // With no English product to fall back on, an empty description stays empty.
    EXPECT_TRUE(data.GetDescription(u"de").empty());
    EXPECT_EQ(data.GetDescription(u"ru"), U(u"readme/ru.html"));
}

TEST_F(LookupTest, EmptyEnglishDescriptionIsReturnedAsItIs) {
    // The fallback takes the first English product even when its description is empty, and never
    // goes on to "EN".
    data.products[1].description = U(u"");
    EXPECT_TRUE(data.GetDescription(u"de").empty());
}

}  // namespace
