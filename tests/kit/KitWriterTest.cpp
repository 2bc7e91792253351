/*
 * Exercises the kit writer. CollectFiles walks a source directory into a name-sorted list of
 * PackedFile entries. EncodeTables turns a KitPlan of products and files into the header tables.
 * WriteKit appends the file contents and compresses the container at a level from 0 to 9. The
 * fixture makes two files with fixed modification times, so the inflated container can be compared
 * byte for byte with the fixture's ExampleContainer and read field by field. Further tests cover
 * links, a trailing slash, tick precision, refused names and levels, a file that changes before
 * writing, and how KitText depends on the locale.
 */
#include "KitFixture.h"
#include "kit/KitFormat.h"
#include "kit/KitWriter.h"
#include "stdx/Convert.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kittest::PathText;
using kittest::U;
namespace fs = std::filesystem;

// Ticks per second, and the seconds from 1601 to 1970; together they turn a tick count back into a
// timespec.
constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kEpochDifference = 11644473600;

// Joins the two 32-bit halves the container stores. The cast before the shift keeps the high half
// from being shifted out of a 32-bit value.
files::FileTime Time(std::uint32_t low, std::uint32_t high) { return static_cast<files::FileTime>(high) << 32 | low; }

// Sets both access and modification time to the tick count. The leftover ticks times 100 give
// nanoseconds, so 1234567 ticks become 123456700 ns.
void SetFileTime(const fs::path& path, files::FileTime time) {
    const timespec stamp{static_cast<time_t>(static_cast<std::int64_t>(time / kTicksPerSecond) - kEpochDifference),
                         static_cast<long>(time % kTicksPerSecond) * 100};
    const timespec times[2] = {stamp, stamp};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Reads a 32-bit field at a byte offset with the format's own decoder rather than the test
// builder.
std::uint32_t At(const std::string& bytes, std::size_t offset) {
    return kit::DecodeU32(reinterpret_cast<const unsigned char*>(bytes.data() + offset));
}

class KitWriterTest : public kittest::KitTest {
protected:
    fs::path Source() const { return Root() / "source"; }

    // Two files, one in a subdirectory, with times from fixture constants that the expected
    // container also holds.
    void MakeExampleFiles() {
        zqtest::WriteFile(Source() / "a.txt", "abc");
        zqtest::WriteFile(Source() / "d" / "b.cf", "wxyz");
        SetFileTime(Source() / "a.txt", Time(kittest::kTimeLowA, kittest::kTimeHighA));
        SetFileTime(Source() / "d" / "b.cf", Time(kittest::kTimeLowB, kittest::kTimeHighB));
    }

    static kit::KitPlan ExamplePlan(std::vector<kit::PackedFile> files) {
        kit::KitPlan plan;
        plan.products.push_back({U(u"en"), U(u"Demo"), U(u"Team"), U(u"a.txt")});
        plan.files = std::move(files);
        return plan;
    }

    // Removes any earlier output first, so a stale file cannot pass for this decompression;
    // Decompress returns 0 on success.
    std::string Inflate(const fs::path& kit) {
        const fs::path out = Root() / "inflated";
        fs::remove(out);
        EXPECT_EQ(kit::LZCompressor::Decompress(PathText(kit), PathText(out)), 0u);
        return zqtest::ReadFile(out);
    }
};

TEST_F(KitWriterTest, ExampleContainerByteForByte) {
    MakeExampleFiles();
    // Backslash separators put "d\\b.cf" in the table, as the byte checks below expect.
    const kit::KitPlan plan = ExamplePlan(kit::CollectFiles(Source(), kit::Separator::Backslash).files);
    const fs::path kit = Root() / "example.dpk";
    kit::WriteKit(plan, kit, 9);
    const std::string container = Inflate(kit);
    EXPECT_EQ(container, kittest::ExampleContainer().Bytes());
    // Every field at its offset, read independently of the builder.
    ASSERT_EQ(container.size(), 139u);
    // The record lengths at offsets 8, 62 and 96 count their own 4 bytes. For a.txt, 34 = 4 length
    // + 4 count + 10 name bytes + 8 time + 4 offset + 4 size; d\b.cf has 12 name bytes, giving 36.
    // The product record gives 50 the same way.
    EXPECT_EQ(At(container, 0), 1u);
    EXPECT_EQ(At(container, 4), 1u);
    EXPECT_EQ(At(container, 8), 50u);
    EXPECT_EQ(At(container, 12), 2u);
    EXPECT_EQ(container.substr(16, 4), std::string("e\0n\0", 4));
    EXPECT_EQ(At(container, 20), 4u);
    EXPECT_EQ(At(container, 32), 4u);
    EXPECT_EQ(At(container, 44), 5u);
    EXPECT_EQ(container.substr(48, 10), std::string("a\0.\0t\0x\0t\0", 10));
    EXPECT_EQ(At(container, 58), 2u);
    EXPECT_EQ(At(container, 62), 34u);
    EXPECT_EQ(At(container, 66), 5u);
    EXPECT_EQ(At(container, 80), kittest::kTimeLowA);
    EXPECT_EQ(At(container, 84), kittest::kTimeHighA);
    // Offsets at 88 and 124 are 0 and 3, relative to the data area; sizes at 92 and 128 are 3 and
    // 4.
    EXPECT_EQ(At(container, 88), 0u);
    EXPECT_EQ(At(container, 92), 3u);
    EXPECT_EQ(At(container, 96), 36u);
    EXPECT_EQ(At(container, 100), 6u);
    EXPECT_EQ(container.substr(104, 12), std::string("d\0\\\0b\0.\0c\0f\0", 12));
    EXPECT_EQ(At(container, 116), kittest::kTimeLowB);
    EXPECT_EQ(At(container, 120), kittest::kTimeHighB);
    EXPECT_EQ(At(container, 124), 3u);
    EXPECT_EQ(At(container, 128), 4u);
    // The data area starts at 132 and holds the contents in table order with no padding.
    EXPECT_EQ(container.substr(132), "abcwxyz");
}

TEST_F(KitWriterTest, TablesEndWhereTheDataAreaBegins) {
    MakeExampleFiles();
    const kit::KitPlan plan = ExamplePlan(kit::CollectFiles(Source(), kit::Separator::Backslash).files);
    // EncodeTables alone must produce exactly the 132 bytes before the data area.
    const std::vector<unsigned char> tables = kit::EncodeTables(plan);
    EXPECT_EQ(std::string(tables.begin(), tables.end()), kittest::ExampleContainer().Bytes().substr(0, 132));
}

TEST_F(KitWriterTest, WrittenKitLoadsWithItsContents) {
    MakeExampleFiles();
    kit::KitPlan plan = ExamplePlan(kit::CollectFiles(Source(), kit::Separator::Slash).files);
    const fs::path kit = Root() / "example.dpk";
    kit::WriteKit(plan, kit, 0);
    kittest::Kit data;
    ASSERT_EQ(data.Load(PathText(kit)), 0u);
    ASSERT_EQ(data.files.size(), 2u);
    EXPECT_EQ(data.files[1].name, U(u"d/b.cf"));
    // 135 = 132 bytes of tables + 3 bytes of a.txt. Load reports the offset from the start of the
    // container, while the table stores 3.
    EXPECT_EQ(data.files[1].dataOffset, 135u);
    EXPECT_EQ(Time(data.files[1].timeLow, data.files[1].timeHigh), Time(kittest::kTimeLowB, kittest::kTimeHighB));
    data.Unload();
}

TEST_F(KitWriterTest, CollectsRegularFilesSortedByName) {
    // Byte order puts "B" before the lowercase names. '-' (0x2D) comes before '.' (0x2E), which
    // comes before '/' (0x2F), so "a-b", "a.txt", "a/b" follow in that order.
    for (const char* name : {"a.txt", "a/b", "a-b", "z/y/x", "B"}) {
        zqtest::WriteFile(Source() / name, name);
    }
    // Links to a directory and to a file must go to skipped, not files. The empty directory gives
    // neither a file nor a skipped entry.
    fs::create_directory_symlink(Source() / "z", Source() / "link-to-dir");
    fs::create_symlink(Source() / "B", Source() / "link-to-file");
    fs::create_directory(Source() / "empty");
    const kit::CollectedFiles collected = kit::CollectFiles(Source(), kit::Separator::Slash);
    std::vector<std::string> names;
    for (const kit::PackedFile& file : collected.files) {
        names.push_back(kittest::Ustr(file.name));
        // Each recorded size must match what the source path holds now.
        EXPECT_EQ(file.size, zqtest::ReadFile(file.source).size());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a-b", "a.txt", "a/b", "z/y/x"}));
    std::vector<std::string> skipped;
    for (const fs::path& path : collected.skipped) {
        skipped.push_back(path.filename().string());
    }
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"link-to-dir", "link-to-file"}));
}

TEST_F(KitWriterTest, DirectoryGivenWithATrailingSlash) {
    zqtest::WriteFile(Source() / "sub" / "f", "f");
    // The trailing slash must not leak into the relative name.
    const kit::CollectedFiles collected = kit::CollectFiles(Source().string() + "/", kit::Separator::Backslash);
    ASSERT_EQ(collected.files.size(), 1u);
    EXPECT_EQ(collected.files[0].name, U(u"sub\\f"));
}

TEST_F(KitWriterTest, KeepsTheModificationTimeToTheTick) {
    zqtest::WriteFile(Source() / "f", "f");
    const timespec stamp{1700000000, 123456789};
    const timespec times[2] = {stamp, stamp};
    ASSERT_EQ(utimensat(AT_FDCWD, (Source() / "f").c_str(), times, 0), 0);
    const kit::CollectedFiles collected = kit::CollectFiles(Source(), kit::Separator::Slash);
    ASSERT_EQ(collected.files.size(), 1u);
    // 123456789 ns become 1234567 ticks; the 89 ns below one tick are dropped.
    EXPECT_EQ(collected.files[0].time, 116444736000000000ull + 17000000001234567ull);
}

TEST_F(KitWriterTest, MissingDirectoryIsAnError) {
    // A missing path and a regular file are both refused as the source directory.
    EXPECT_THROW(kit::CollectFiles(Root() / "none", kit::Separator::Slash), kit::PackError);
    zqtest::WriteFile(Root() / "plain", "x");
    EXPECT_THROW(kit::CollectFiles(Root() / "plain", kit::Separator::Slash), kit::PackError);
}

TEST_F(KitWriterTest, SingleProductLayout) {
    kit::KitPlan plan;
    // In this layout the tables hold a zero, the product's second, third and fourth texts, and a
    // final zero; the language code is not written.
    plan.layout = kit::Layout::SingleProduct;
    plan.products.push_back({U(u"ignored"), U(u"Name"), U(u"Vendor"), U(u"d.html")});
    const std::vector<unsigned char> tables = kit::EncodeTables(plan);
    kittest::Container expected;
    expected.U32(0).Text(u"Name").Text(u"Vendor").Text(u"d.html").U32(0);
    EXPECT_EQ(std::string(tables.begin(), tables.end()), expected.Bytes());
    plan.products.clear();
    // With no product at all, the single-product tables cannot be built.
    EXPECT_THROW(kit::EncodeTables(plan), kit::PackError);
}

TEST_F(KitWriterTest, RefusesNamesTheInstallerWouldRefuse) {
    // EncodeTables refuses names that CanonicalFileName refuses; the source path need not exist
    // for that.
    for (const char16_t* name : {u"../x", u"a\\..\\x", u"/", u".\\", u""}) {
        kit::KitPlan plan;
        plan.files.push_back({U(name), 0, 0, Root() / "unused"});
        EXPECT_THROW(kit::EncodeTables(plan), kit::PackError) << kittest::Ustr(U(name));
    }
}

TEST_F(KitWriterTest, FileThatChangedWhilePackingRemovesTheKit) {
    zqtest::WriteFile(Source() / "f", "four");
    kit::KitPlan plan;
    plan.files = kit::CollectFiles(Source(), kit::Separator::Slash).files;
    // The file grows after CollectFiles recorded its size, so WriteKit must throw and leave no kit
    // file behind.
    zqtest::WriteFile(Source() / "f", "longer now");
    const fs::path kit = Root() / "changed.dpk";
    EXPECT_THROW(kit::WriteKit(plan, kit, 9), kit::PackError);
    EXPECT_FALSE(fs::exists(kit));
}

TEST_F(KitWriterTest, RefusesALevelOutsideZeroToNine) {
    // Levels just outside 0..9 on either side are refused, even for an empty plan.
    EXPECT_THROW(kit::WriteKit(kit::KitPlan{}, Root() / "k.dpk", 10), kit::PackError);
    EXPECT_THROW(kit::WriteKit(kit::KitPlan{}, Root() / "k.dpk", -1), kit::PackError);
}

// Restores the locale variables and the conversions' locale.
class LocaleTest : public ::testing::Test {
protected:
    // Records whether LC_ALL was set as well as its value, so TearDown can leave an unset variable
    // unset rather than empty.
    void SetUp() override {
        const char* old = std::getenv("LC_ALL");
        hadLcAll_ = old != nullptr;
        oldLcAll_ = hadLcAll_ ? old : "";
    }
    void TearDown() override {
        if (hadLcAll_) {
            setenv("LC_ALL", oldLcAll_.c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
        // The conversion locale is reloaded after the variable is restored, so later tests see the
        // original one.
        stdx::ReloadConversionLocale();
    }
    // Setting the variable alone does not change conversions; the reload makes KitText use the new
    // locale.
    static void UseLocale(const char* name) {
        setenv("LC_ALL", name, 1);
        stdx::ReloadConversionLocale();
    }

private:
    bool hadLcAll_ = false;
    std::string oldLcAll_;
};

TEST_F(LocaleTest, KitTextIsExactOrRefused) {
    const std::string russian = "\xd0\xa8\xd0\xb0\xd0\xb1\xd0\xbb\xd0\xbe\xd0\xbd\xd1\x8b";  // Шаблоны in UTF-8
    UseLocale("C.UTF-8");
    EXPECT_EQ(kit::KitText(russian, "name"), U(u"\u0428\u0430\u0431\u043b\u043e\u043d\u044b"));
    UseLocale("C");
    EXPECT_EQ(kit::KitText("plain", "name"), U(u"plain"));
    // Names in the C locale are UTF-8; bytes that are not UTF-8 are refused.
    EXPECT_EQ(kit::KitText(russian, "name"), U(u"\u0428\u0430\u0431\u043b\u043e\u043d\u044b"));
    // A lone 0xE9 byte is not a UTF-8 sequence, so even a plain ASCII-looking name is refused.
    EXPECT_THROW(kit::KitText("caf\xe9", "name"), kit::PackError);
    // Bytes that a strict UTF-8 decoder rejects are refused too, not passed through.
    EXPECT_THROW(kit::KitText("\xed\xa0\x80", "name"), kit::PackError);
}

}  // namespace
