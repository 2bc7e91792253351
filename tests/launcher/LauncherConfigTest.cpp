/*
 * Tests that LauncherConfig reads key=value files into a model, answers lookups, changes values
 * and writes the model back by replacing the file. Each test writes bytes under Root()/cfg with
 * WriteFile, calls Load, compares a copy of the model made by EntriesOf with the expected entries,
 * then calls Save and compares the file's bytes with ReadFile. Names(Directory()) checks that a
 * save leaves no extra file beside the target. Save reports failure by throwing an int code, which
 * SaveCode turns into a return value. Tests that could hang, or that must not run as root, do
 * their work in a forked child and judge its exit status.
 */
#include "launcher/LauncherConfig.h"

#include "LauncherTestSupport.h"
#include "stdx/Utf8.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using launcher::LauncherConfig;
using launchertest::Units;
using launchertest::Utf16;
using stdx::ustring;
using zqtest::Names;
using zqtest::ReadFile;
using zqtest::WriteFile;

// A plain copy of one model entry in std::u16string form, so gtest can compare whole models with
// == and print them when they differ; the defaulted == compares the key and then the values in
// order.
struct ExpectedEntry {
    std::u16string key;
    std::vector<std::u16string> values;
    bool operator==(const ExpectedEntry&) const = default;
};

// Used by gtest to print an ExpectedEntry in a failure message, as the key, an arrow and the list
// of values.
std::ostream& operator<<(std::ostream& out, const ExpectedEntry& entry) {
    return out << ::testing::PrintToString(entry.key) << " -> " << ::testing::PrintToString(entry.values);
}

// Copies the entries in the model's own order, so comparing the result with an expected vector
// also checks the order of keys and of each key's values.
std::vector<ExpectedEntry> EntriesOf(const LauncherConfig& config) {
    std::vector<ExpectedEntry> entries;
    for (const launcher::LauncherConfigEntry& entry : config.Entries()) {
        entries.push_back({Units(entry.key), Units(entry.values)});
    }
    return entries;
}

// Used as the uid and gid of a second user, both for chown and lchown and for a child that gives
// up root.
constexpr uid_t kNobody = 65534;
// Exit status of a child that could not give up root, so that the parent's check of the save's
// code fails instead of passing by chance.
constexpr int kChildSetupFailed = 99;

// The fixture never creates Directory() itself; it appears only when a test writes a file there or
// creates it, and SaveToAMissingDirectoryThrowsOne relies on it being absent.
class LauncherConfigTest : public launchertest::LauncherTest {
protected:
    fs::path Directory() const { return Root() / "cfg"; }
    fs::path File() const { return Directory() / "zqlaunch.cfg"; }
    // The same path as a ustring, the form that Load and Save take.
    ustring FileText() const { return Utf16(File()); }

    // Saves and expects the code; returns 0 when nothing was thrown.
    int SaveCode(const LauncherConfig& config, const ustring& path) {
        // Only int exceptions are caught here; any other type leaves the test and fails it.
        try {
            config.Save(path);
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

// --- reading and writing the format ---

struct FormatCase {
    // Labels the case in the generated test name.
    const char* name;
    // The exact bytes written to the file before Load.
    std::string file;
    // The model expected after Load, keys in first-seen order.
    std::vector<ExpectedEntry> entries;
    // The exact bytes Save is expected to produce from that model.
    std::string written;
};

class FormatTest : public LauncherConfigTest, public ::testing::WithParamInterface<FormatCase> {};

// Round trip: the model read from the case's bytes, then the bytes written from that model.
TEST_P(FormatTest, ReadsTheModelAndWritesItBack) {
    const FormatCase& c = GetParam();
    WriteFile(File(), c.file);
    LauncherConfig config;
    config.Load(FileText());
    EXPECT_EQ(EntriesOf(config), c.entries);

    config.Save(FileText());
    EXPECT_EQ(ReadFile(File()), c.written);
    // The directory holds only the saved file, so the save left no other file behind.
    EXPECT_EQ(Names(Directory()), std::vector<std::string>{"zqlaunch.cfg"});
}

// For example "a=1\nB=2\nA=3\n" loads as a -> {1, 3} and B -> {2}, since A folds into the
// first-seen spelling a, and saves as "a=1\na=3\nB=2\n". Bytes that do not decode appear in the
// model as one unit 0xDC00 plus the byte, as 0xFF becoming 0xDCFF, and are written back as the
// original byte.
INSTANTIATE_TEST_SUITE_P(
    Lines, FormatTest,
    ::testing::Values(
        FormatCase{"KeysRegroupedInOrderOfFirstAppearance", "a=1\nB=2\nA=3\n",
                   {{u"a", {u"1", u"3"}}, {u"B", {u"2"}}}, "a=1\na=3\nB=2\n"},
        FormatCase{"KeyKeepsTheCaseFirstWritten", "Key=x\nKEY=X\n", {{u"Key", {u"x"}}}, "Key=x\n"},
        FormatCase{"FurtherEqualsBelongToTheValue", "k=a=b\n", {{u"k", {u"a=b"}}}, "k=a=b\n"},
        FormatCase{"BlanksKept", " k = v \n", {{u" k ", {u" v "}}}, " k = v \n"},
        FormatCase{"CarriageReturnWrittenBack", "k=v\r\nj=w\r\n", {{u"k", {u"v\r"}}, {u"j", {u"w\r"}}},
                   "k=v\r\nj=w\r\n"},
        FormatCase{"LineWithoutEqualsIsKeyWithEmptyValue", "abc\n", {{u"abc", {u""}}}, "abc=\n"},
        FormatCase{"EmptyLinesAndLoneEqualsDropped", "\na=1\n\n=\n\nb=2\n\n", {{u"a", {u"1"}}, {u"b", {u"2"}}},
                   "a=1\nb=2\n"},
        FormatCase{"EmptyKey", "=v\n", {{u"", {u"v"}}}, "=v\n"},
        FormatCase{"LastLineWithoutLineFeed", "a=1\nb=2", {{u"a", {u"1"}}, {u"b", {u"2"}}}, "a=1\nb=2\n"},
        FormatCase{"RepeatedPairDroppedIgnoringCase", "k=v\nk=v\nK=V\nk=w\n", {{u"k", {u"v", u"w"}}},
                   "k=v\nk=w\n"},
        FormatCase{"ByteOrderMarkStartsTheFirstKey", "\xEF\xBB\xBFk=v\n", {{u"\uFEFFk", {u"v"}}},
                   "\xEF\xBB\xBFk=v\n"},
        FormatCase{"DecodedInTheLocale", "cl\xC3\xA9=\xC3\xA9t\xC3\xA9\n", {{u"cl\u00e9", {u"\u00e9t\u00e9"}}},
                   "cl\xC3\xA9=\xC3\xA9t\xC3\xA9\n"},
        // Bytes the locale cannot decode survive a rewrite, and values that
        // differ only in them are different values.
        FormatCase{"InvalidBytesKept", "a=x\xFFy\na=x\xFEy\nb=2\n",
                   {{u"a", {u"x\xDCFFy", u"x\xDCFEy"}}, {u"b", {u"2"}}}, "a=x\xFFy\na=x\xFEy\nb=2\n"},
        FormatCase{"ZeroByteKept", std::string("a=x\0y\nb=2\n", 10), {{u"a", {u"x\xDC00y"}}, {u"b", {u"2"}}},
                   std::string("a=x\0y\nb=2\n", 10)},
        FormatCase{"CharacterBeyondSixteenBitsIsASurrogatePair", "a=\xF0\x9F\x98\x80!\n",
                   {{u"a", {u"\U0001F600!"}}}, "a=\xF0\x9F\x98\x80!\n"},
        FormatCase{"PairWhoseLowHalfLooksLikeAKeptByte", "a=\xF0\x90\x80\x80\xFF\n",
                   {{u"a", {u"\U00010000\xDCFF"}}}, "a=\xF0\x90\x80\x80\xFF\n"},
        FormatCase{"CutCharacterAtTheEndKept", "a=\xC3", {{u"a", {u"\xDCC3"}}}, "a=\xC3\n"},
        FormatCase{"EmptyFile", "", {}, ""},
        FormatCase{"OnlyLineFeeds", "\n\n\n", {}, ""},
        FormatCase{"LastLineWithoutLineFeedOrEquals", "a=1\nlast", {{u"a", {u"1"}}, {u"last", {u""}}},
                   "a=1\nlast=\n"},
        FormatCase{"LoneEqualsWithoutLineFeedAtTheEnd", "a=1\n=", {{u"a", {u"1"}}}, "a=1\n"},
        FormatCase{"CarriageReturnWithoutLineFeedAtTheEnd", "k=v\r", {{u"k", {u"v\r"}}}, "k=v\r\n"},
        FormatCase{"CarriageReturnEndsAKeyWithoutEquals", "abc\r\n", {{u"abc\r", {u""}}}, "abc\r=\n"},
        FormatCase{"KeysDifferingOnlyInCaseShareAnEntry", "PATH=a\npath=b\nPath=A\npAtH=c\n",
                   {{u"PATH", {u"a", u"b", u"c"}}}, "PATH=a\nPATH=b\nPATH=c\n"},
        FormatCase{"ValuesHoldingTheSeparator", "k==\nj=a==b=\n", {{u"k", {u"="}}, {u"j", {u"a==b="}}},
                   "k==\nj=a==b=\n"},
        // Only ASCII letters fold in a UTF-8 locale.
        FormatCase{"OtherLettersKeepTheirCase", "\xC3\x89=1\n\xC3\xA9=2\n\xC3\x89=3\n",
                   {{u"\u00c9", {u"1", u"3"}}, {u"\u00e9", {u"2"}}}, "\xC3\x89=1\n\xC3\x89=3\n\xC3\xA9=2\n"},
        // Around kept bytes the letters fold; the kept bytes equal only
        // themselves.
        FormatCase{"KeysWithKeptBytes", "A\xFF=1\na\xFF=2\na\xFE=3\n", {{u"A\xDCFF", {u"1", u"2"}}, {u"a\xDCFE", {u"3"}}},
                   "A\xFF=1\nA\xFF=2\na\xFE=3\n"},
        FormatCase{"RepeatedValueWithAKeptByteDropped", "k=x\xFF\nk=X\xFF\nk=x\xFE\n", {{u"k", {u"x\xDCFF", u"x\xDCFE"}}},
                   "k=x\xFF\nk=x\xFE\n"},
        FormatCase{"ZeroByteInAKeyKept", std::string("a\0b=1\nA\0B=2\n", 12), {{u"a\xDC00" u"b", {u"1", u"2"}}},
                   std::string("a\0b=1\na\0b=2\n", 12)},
        FormatCase{"OverlongFormKept", "a=\xC0\xAF\n", {{u"a", {u"\xDCC0\xDCAF"}}}, "a=\xC0\xAF\n"},
        FormatCase{"EncodedSurrogateKept", "a=\xED\xA0\x80\n", {{u"a", {u"\xDCED\xDCA0\xDC80"}}}, "a=\xED\xA0\x80\n"},
        FormatCase{"BeyondTheLastCharacterKept", "a=\xF4\x90\x80\x80\n", {{u"a", {u"\xDCF4\xDC90\xDC80\xDC80"}}},
                   "a=\xF4\x90\x80\x80\n"},
        FormatCase{"LastCharacterRead", "a=\xF4\x8F\xBF\xBF\n", {{u"a", {u"\U0010FFFF"}}}, "a=\xF4\x8F\xBF\xBF\n"}),
    launchertest::CaseName());

// "k=" takes 2 bytes and the filler 65533, so the two bytes of the encoded é sit at offsets 65535
// and 65536, one on each side of 65536.
TEST_F(LauncherConfigTest, CharacterAcrossReadBlocksDecodesAsOne) {
    // The character's two bytes straddle the 64 KiB boundary of the reads.
    const std::string filler(65533, 'x');
    WriteFile(File(), "k=" + filler + "\xC3\xA9\n");
    LauncherConfig config;
    config.Load(FileText());
    const auto values = config.FindValues(u"k");
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 1u);
    // Each ASCII filler byte becomes the unit of the same value, so widening the filler byte by
    // byte gives the expected text.
    EXPECT_EQ(Units((*values)[0]), std::u16string(filler.begin(), filler.end()) + u"\u00e9");
}

// Every character, in lines of 256, read as itself and written back as its
// bytes.
TEST_F(LauncherConfigTest, EveryCharacterReadsAndWritesBackInAUtf8Locale) {
    // One line per block of 256 code points, keyed by the block's first code point in decimal, as
    // "c256". Zero, line feed and surrogates are left out: a zero byte is kept as 0xDC00 rather
    // than read as U+0000, a line feed ends the line, and surrogates have no UTF-8 form. The 8
    // blocks from 0xD800 to 0xDFFF hold only surrogates and are skipped, which leaves 4344 lines
    // out of 4352 blocks.
    std::string file;
    std::vector<ExpectedEntry> expected;
    constexpr char32_t kLine = 256;
    for (char32_t first = 0; first <= 0x10FFFF; first += kLine) {
        ustring units;
        for (char32_t c = first; c < first + kLine; ++c) {
            if (c != 0 && c != u'\n' && !stdx::IsSurrogate(c)) {
                stdx::AppendCodePoint(&units, c);
            }
        }
        if (units.empty()) {
            continue;
        }
        stdx::nstring bytes;
        // The strict conversion must succeed here; if it refused any code point, the rest of the
        // test would compare against bytes that were never built.
        ASSERT_TRUE(stdx::ToUtf8Exact(units, &bytes));
        const std::string key = "c" + std::to_string(first);
        file += key + "=" + std::string(bytes.data(), bytes.size()) + "\n";
        expected.push_back({std::u16string(key.begin(), key.end()), {Units(units)}});
    }
    WriteFile(File(), file);
    LauncherConfig config;
    config.Load(FileText());
    // EXPECT_TRUE on == reports only the expression on failure, not the thousands of entries.
    EXPECT_TRUE(EntriesOf(config) == expected);
    config.Save(FileText());
    EXPECT_TRUE(ReadFile(File()) == file);
}

// In a locale whose encoding is ASCII, other bytes are kept one by one.
TEST_F(LauncherConfigTest, AsciiLocaleKeepsOtherBytes) {
    // The file is written before the locale changes, so it holds the UTF-8 form of é, but Load
    // runs in POSIX.
    WriteFile(File(), "K\xC3\xA9=1\nk\xC3\xA9=2\nk\xC3\xA9=1\n");
    launchertest::LocaleScope posix("POSIX");
    LauncherConfig config;
    config.Load(FileText());
    // In POSIX each of the two bytes is kept on its own as 0xDCC3 and 0xDCA9; K and k still fold,
    // so all three lines share one key, and the third line repeats the first pair and is dropped.
    EXPECT_EQ(EntriesOf(config), (std::vector<ExpectedEntry>{{u"K\xDCC3\xDCA9", {u"1", u"2"}}}));
    config.Save(FileText());
    EXPECT_EQ(ReadFile(File()), "K\xC3\xA9=1\nK\xC3\xA9=2\n");
}

// Pairs given to AddValue are matched against pairs read from the file by the same rule. AddValue
// returns false when the pair is already there, ignoring ASCII case, and true when it adds it.
TEST_F(LauncherConfigTest, GivenTextsAndTextsReadCompareAlike) {
    WriteFile(File(), "Key=Caf\xC3\xA9\nk2=x\xFF\n");
    LauncherConfig config;
    config.Load(FileText());
    // C and c fold and é matches é, so this repeats "Key=Café".
    EXPECT_FALSE(config.AddValue(u"KEY", u"caf\u00e9"));
    // É and é are not ASCII, so they do not fold and this is a new value.
    EXPECT_TRUE(config.AddValue(u"KEY", u"caf\u00c9"));
    // The unit 0xDCFF given here equals the byte 0xFF read from the file, and x folds with X.
    EXPECT_FALSE(config.AddValue(u"K2", u"X\xDCFF"));
    EXPECT_TRUE(config.AddValue(u"k2", u"x\xDCFE"));
    EXPECT_EQ(EntriesOf(config), (std::vector<ExpectedEntry>{{u"Key", {u"Caf\u00e9", u"caf\u00c9"}},
                                                            {u"k2", {u"x\xDCFF", u"x\xDCFE"}}}));
}

TEST_F(LauncherConfigTest, EachFileStartsOnALineOfItsOwn) {
    // first.cfg has no final line feed; the second load must not join "a=1" to "A=2" as one line.
    WriteFile(Directory() / "first.cfg", "a=1");
    WriteFile(Directory() / "second.cfg", "A=2\nb=3");
    LauncherConfig config;
    config.Load(Utf16(Directory() / "first.cfg"));
    config.Load(Utf16(Directory() / "second.cfg"));
    // A from the second file folds into the a read first.
    EXPECT_EQ(EntriesOf(config), (std::vector<ExpectedEntry>{{u"a", {u"1", u"2"}}, {u"b", {u"3"}}}));
    config.Save(FileText());
    EXPECT_EQ(ReadFile(File()), "a=1\na=2\nb=3\n");
}

TEST_F(LauncherConfigTest, FailedReadBetweenLoadsChangesNothing) {
    WriteFile(Directory() / "first.cfg", "a=1\nb=2\n");
    WriteFile(Directory() / "second.cfg", "B=3\nc=4\n");
    // Loading a directory reads nothing, and the load after it still adds its lines: B=3 joins b
    // and c is new.
    fs::create_directories(Directory() / "folder.cfg");
    LauncherConfig config;
    config.Load(Utf16(Directory() / "first.cfg"));
    config.Load(Utf16(Directory() / "folder.cfg"));
    config.Load(Utf16(Directory() / "second.cfg"));
    EXPECT_EQ(EntriesOf(config), (std::vector<ExpectedEntry>{{u"a", {u"1"}}, {u"b", {u"2", u"3"}}, {u"c", {u"4"}}}));
    config.Save(FileText());
    EXPECT_EQ(ReadFile(File()), "a=1\nb=2\nb=3\nc=4\n");
}

// A file of the system's (under /proc) tells the size 0 and is read until
// its end all the same: the last line the kernel gives is there.
TEST_F(LauncherConfigTest, FileThatTellsNoSizeIsReadToItsEnd) {
    struct stat status {};
    // These asserts check the premise that this file reports a size of 0.
    ASSERT_EQ(stat("/proc/self/status", &status), 0);
    ASSERT_EQ(status.st_size, 0);
    LauncherConfig config;
    config.Load(u"/proc/self/status");
    const std::string pid = std::to_string(getpid());
    // The status lines hold no '=', so each whole line, tab included, is a key with an empty
    // value, for example "Pid:\t1234".
    EXPECT_TRUE(config.FindValues(u"Pid:\t" + Utf16(pid)).has_value());
    const std::vector<launcher::LauncherConfigEntry> entries = config.Entries();
    ASSERT_FALSE(entries.empty());
    // rfind with position 0 can only match at the start, so == 0 tests that the last key starts
    // with the text.
    EXPECT_EQ(Units(entries.back().key).rfind(u"nonvoluntary_ctxt_switches:", 0), 0u) << "the last line";
}

// A FIFO is never read, and opening it does not wait for a writer: neither
// where there is none nor where one holds it open with lines waiting, which
// a read would wait behind for ever. Loaded in a child with an alarm, so
// that a load that waits fails the test instead of hanging it.
struct PipeCase {
    const char* name;
    // When true, the test holds the FIFO open for reading and writing and puts a line in it before
    // the load.
    bool writer;
};

class PipeTest : public LauncherConfigTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(PipeTest, IsNotReadAndNothingWaits) {
    // alarm's default action kills the child, so a load that blocks ends with a signal and
    // WIFEXITED is false.
    constexpr unsigned kDeadlineSeconds = 20;
    fs::create_directories(Directory());
    ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
    int writer = -1;
    if (GetParam().writer) {
        // Opening read-write holds both ends in this process, so the open does not wait for a
        // peer, and the 4 bytes stay in the pipe's buffer for a reader to find.
        writer = open(File().c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, "k=v\n", 4), 4);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(kDeadlineSeconds);
        LauncherConfig config;
        config.Load(FileText());
        // _exit leaves the child without running the parent's gtest teardown or atexit handlers;
        // status 1 means some line was read.
        _exit(config.Entries().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The writer stays open until the child has finished, so the lines wait in the pipe for the
    // whole load.
    if (writer >= 0) {
        close(writer);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the load waited until its deadline";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the pipe was read";
    // The FIFO is still a FIFO: the load did not replace or remove it.
    EXPECT_TRUE(fs::is_fifo(File()));
}

INSTANTIATE_TEST_SUITE_P(Pipes, PipeTest,
                         ::testing::Values(PipeCase{"WithoutWriter", false}, PipeCase{"WriterWithLinesWaiting", true}),
                         launchertest::CaseName());

// Around the size of a read and of a huge page, and beyond.
TEST_F(LauncherConfigTest, LinesLongerThanAnyBufferSurvive) {
    // Lengths just below, at and just above 65536, and 2097153, one more than 2097152 (2 MiB).
    const std::size_t lengths[] = {65535, 65536, 65537, 2097153};
    std::string file = "first=1\n";
    std::vector<ExpectedEntry> expected{{u"first", {u"1"}}};
    ExpectedEntry longValues{u"K", {}};
    for (const std::size_t length : lengths) {
        // For each length a line of k's with no '=' becomes a key with an empty value, and a K=
        // line adds a long value to the single key K.
        file += std::string(length, 'k') + "\nK=" + std::string(length, 'v') + "\n";
        expected.push_back({std::u16string(length, u'k'), {u""}});
        longValues.values.push_back(std::u16string(length, u'v'));
    }
    file += "last";
    // K first appears after the first long key.
    expected.insert(expected.begin() + 2, longValues);
    expected.push_back({u"last", {u""}});
    WriteFile(File(), file);
    LauncherConfig config;
    config.Load(FileText());
    EXPECT_TRUE(EntriesOf(config) == expected);

    config.Save(FileText());
    std::string written;
    // The expected output regroups the model: each key-only line comes back with "=" added, and
    // all K lines come together after the first long key.
    for (const ExpectedEntry& entry : expected) {
        for (const std::u16string& value : entry.values) {
            written += std::string(entry.key.begin(), entry.key.end()) + "=" + std::string(value.begin(), value.end()) +
                       "\n";
        }
    }
    EXPECT_TRUE(ReadFile(File()) == written);
}

TEST_F(LauncherConfigTest, LoadAddsToTheModelAndAMissingFileChangesNothing) {
    LauncherConfig config;
    config.AddValue(u"k", u"held");
    // Neither a missing file nor a missing parent directory changes the model.
    config.Load(Utf16(Root() / "missing.cfg"));
    config.Load(Utf16(Root() / "missing" / "zqlaunch.cfg"));
    EXPECT_EQ(EntriesOf(config), (std::vector<ExpectedEntry>{{u"k", {u"held"}}}));

    WriteFile(File(), "K=read\nj=1\n");
    config.Load(FileText());
    // Loading the same file twice adds nothing the second time: each pair read again is a repeat
    // and is dropped, and K keeps the spelling k already held.
    config.Load(FileText());
    EXPECT_EQ(EntriesOf(config), (std::vector<ExpectedEntry>{{u"k", {u"held", u"read"}}, {u"j", {u"1"}}}));
}

TEST_F(LauncherConfigTest, UnreadablePathLeavesTheModelUnchanged) {
    // File() is made a directory, so there is nothing to read there.
    fs::create_directories(File());
    LauncherConfig config;
    config.AddValue(u"k", u"v");
    config.Load(FileText());
    EXPECT_EQ(EntriesOf(config), (std::vector<ExpectedEntry>{{u"k", {u"v"}}}));
}

// --- the model's operations ---

TEST_F(LauncherConfigTest, FindValuesComparesKeysIgnoringCase) {
    LauncherConfig config;
    // KEY folds onto Key, so b joins that entry and the key keeps the spelling Key.
    EXPECT_TRUE(config.AddValue(u"Key", u"a"));
    EXPECT_TRUE(config.AddValue(u"KEY", u"b"));
    EXPECT_FALSE(config.AddValue(u"key", u"A"));
    const auto values = config.FindValues(u"kEy");
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(Units(*values), (std::vector<std::u16string>{u"a", u"b"}));
    // FindValues returns an empty optional when the key is absent; a prefix, a trailing blank and
    // a non-ASCII é instead of e all count as other keys.
    EXPECT_FALSE(config.FindValues(u"Ke").has_value());
    EXPECT_FALSE(config.FindValues(u"Key ").has_value());
    EXPECT_FALSE(config.FindValues(u"K\u00e9y").has_value());
}

TEST_F(LauncherConfigTest, SetValuesReplacesInPlaceKeepingPositionAndCase) {
    WriteFile(File(), "a=1\nKey=x\nKey=y\nb=2\n");
    LauncherConfig config;
    config.Load(FileText());
    // The entry keeps its place and its spelling Key; the repeated p in the given list is kept as
    // given.
    config.SetValues(u"KEY", {u"p", u"q", u"p"});
    // A key not yet in the model is added at the end.
    config.SetValues(u"new", {u"n"});
    config.Save(FileText());
    EXPECT_EQ(ReadFile(File()), "a=1\nKey=p\nKey=q\nKey=p\nb=2\nnew=n\n");
}

TEST_F(LauncherConfigTest, SetValuesWithAnEmptyListRemovesTheKeysLines) {
    WriteFile(File(), "Key=x\na=1\nKEY=y\n");
    LauncherConfig config;
    config.Load(FileText());
    config.SetValues(u"key", {});
    // After the empty SetValues the entry stands after a, spelled key as given to SetValues, with
    // no values.
    EXPECT_EQ(EntriesOf(config), (std::vector<ExpectedEntry>{{u"a", {u"1"}}, {u"key", {}}}));
    const auto values = config.FindValues(u"Key");
    ASSERT_TRUE(values.has_value());
    // The key is still found, with an empty list, not an empty optional.
    EXPECT_TRUE(values->empty());

    config.Save(FileText());
    // A key without values writes no line.
    EXPECT_EQ(ReadFile(File()), "a=1\n");
}

// The values of a key with many of them are found through an index, which
// must forget the values SetValues replaced.
TEST_F(LauncherConfigTest, ReplacedValuesOfAKeyWithManyAreForgotten) {
    std::string file = "a=1\n";
    // Twenty values for one key.
    for (int i = 0; i < 20; ++i) {
        file += "k=v" + std::to_string(i) + "\n";
    }
    WriteFile(File(), file);
    LauncherConfig config;
    config.Load(FileText());
    // V5 folds onto the loaded v5, so nothing is added.
    EXPECT_FALSE(config.AddValue(u"K", u"V5"));
    config.SetValues(u"K", {u"w0", u"w1", u"w2", u"w3", u"w4", u"w5", u"w6", u"w7", u"w8", u"w9"});
    // v5 went with the replaced values, so it is new again.
    EXPECT_TRUE(config.AddValue(u"k", u"v5"));
    // W3 folds onto the w3 given to SetValues, and V5 onto the v5 just added.
    EXPECT_FALSE(config.AddValue(u"k", u"W3"));
    EXPECT_FALSE(config.AddValue(u"k", u"V5"));
    EXPECT_EQ(EntriesOf(config), (std::vector<ExpectedEntry>{
                                     {u"a", {u"1"}},
                                     {u"k", {u"w0", u"w1", u"w2", u"w3", u"w4", u"w5", u"w6", u"w7", u"w8", u"w9", u"v5"}}}));
    config.SetValues(u"K", {});
    // w1 went with the emptied values, so it is new again; the entry is now spelled K, as given to
    // the last SetValues, and keeps that spelling.
    EXPECT_TRUE(config.AddValue(u"k", u"w1"));
    EXPECT_EQ(EntriesOf(config), (std::vector<ExpectedEntry>{{u"a", {u"1"}}, {u"K", {u"w1"}}}));
    config.Save(FileText());
    EXPECT_EQ(ReadFile(File()), "a=1\nK=w1\n");
}

TEST_F(LauncherConfigTest, KeyEmptiedAgainAndAgainStaysOneEntry) {
    WriteFile(File(), "k=1\na=2\n");
    LauncherConfig config;
    config.Load(FileText());
    // K, k and K name one key, so the emptyings leave a single entry; kK is another key and adds
    // one more empty entry.
    for (const char16_t* key : {u"K", u"k", u"K", u"kK"}) {
        config.SetValues(key, {});
    }
    EXPECT_EQ(EntriesOf(config), (std::vector<ExpectedEntry>{{u"a", {u"2"}}, {u"K", {}}, {u"kK", {}}}));
    const auto values = config.FindValues(u"k");
    ASSERT_TRUE(values.has_value());
    EXPECT_TRUE(values->empty());
    // x fills the emptied key; X folds onto it and is a repeat.
    EXPECT_TRUE(config.AddValue(u"k", u"x"));
    EXPECT_FALSE(config.AddValue(u"K", u"X"));
    config.Save(FileText());
    // kK has no values and writes no line.
    EXPECT_EQ(ReadFile(File()), "a=2\nK=x\n");
}

TEST_F(LauncherConfigTest, ModelWithoutLinesEmptiesTheFile) {
    WriteFile(File(), "a=1\n");
    LauncherConfig config;
    // The model holds only an empty entry, so Save writes zero bytes over the old "a=1\n".
    config.SetValues(u"a", {});
    config.Save(FileText());
    EXPECT_EQ(ReadFile(File()), "");
}

// --- failures leave the old file as it was ---

TEST_F(LauncherConfigTest, SaveToAMissingDirectoryThrowsOne) {
    LauncherConfig config;
    config.AddValue(u"k", u"v");
    // Save does not create missing directories.
    EXPECT_EQ(SaveCode(config, FileText()), launcher::kCannotOpen);
    EXPECT_FALSE(fs::exists(Directory()));
}

struct UnwritableCase {
    const char* name;
    // Makes File() something Save must not replace; it runs after "other" has been written, so the
    // directory already exists.
    void (*prepare)(const fs::path& file);
};

class UnwritableTest : public LauncherConfigTest, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableTest, ThrowsOneAndChangesNothing) {
    WriteFile(Directory() / "other", "kept\n");
    GetParam().prepare(File());
    // The names after the failed save must match this list exactly, so the save may neither add
    // nor remove any name.
    const std::vector<std::string> before = Names(Directory());
    LauncherConfig config;
    config.AddValue(u"k", u"v");
    EXPECT_EQ(SaveCode(config, FileText()), launcher::kCannotOpen);
    EXPECT_EQ(Names(Directory()), before);
    EXPECT_EQ(ReadFile(Directory() / "other"), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, UnwritableTest,
    ::testing::Values(
        UnwritableCase{"PathIsADirectory", [](const fs::path& file) { fs::create_directory(file); }},
        UnwritableCase{"LinkLoop",
                       [](const fs::path& file) {
                           // zqlaunch.cfg -> loop.cfg -> zqlaunch.cfg; relative link targets
                           // resolve in the link's own directory.
                           fs::create_symlink("loop.cfg", file);
                           fs::create_symlink("zqlaunch.cfg", file.parent_path() / "loop.cfg");
                       }},
        UnwritableCase{"LinkToADirectory",
                       [](const fs::path& file) {
                           fs::create_directory(file.parent_path() / "folder");
                           fs::create_symlink("folder", file);
                       }}),
    launchertest::CaseName());

TEST_F(LauncherConfigTest, OnlyARegularFileIsReplaced) {
    // A pipe with a reader would open for writing; it must not become a file.
    fs::create_directories(Directory());
    ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
    // Opening the read end without blocking gives the FIFO a reader, so an open for writing would
    // not block.
    const int reader = open(File().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    LauncherConfig config;
    config.AddValue(u"k", u"v");
    EXPECT_EQ(SaveCode(config, FileText()), launcher::kCannotOpen);
    close(reader);
    EXPECT_TRUE(fs::is_fifo(File()));
    EXPECT_EQ(Names(Directory()), std::vector<std::string>{"zqlaunch.cfg"});
}

TEST_F(LauncherConfigTest, ReadOnlyFileInAWritableFolderIsNotReplaced) {
    WriteFile(File(), "a=1\n");
    // The file is read-only while the directory is writable by all, so replacing the file by
    // rename would be allowed by the directory; Root at 0755 still lets the other user reach it.
    fs::permissions(File(), static_cast<fs::perms>(0444));
    fs::permissions(Directory(), static_cast<fs::perms>(0777));
    fs::permissions(Root(), static_cast<fs::perms>(0755));
    // Root may write any file, so the save runs in a child that gives root up.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only root drops its ids; setgid comes first because after setuid a process that is no
        // longer root cannot change its group.
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            _exit(kChildSetupFailed);
        }
        LauncherConfig config;
        config.AddValue(u"k", u"v");
        try {
            config.Save(FileText());
        } catch (int code) {
            // The exit status carries the thrown code to the parent; 0 means Save did not throw.
            _exit(code);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), launcher::kCannotOpen);
    EXPECT_EQ(ReadFile(File()), "a=1\n");
    EXPECT_EQ(Names(Directory()), std::vector<std::string>{"zqlaunch.cfg"});
}

TEST_F(LauncherConfigTest, PathBelowARegularFileThrowsOne) {
    // sub is a regular file, so no path can exist below it.
    WriteFile(Directory() / "sub", "a file, not a folder\n");
    LauncherConfig config;
    config.AddValue(u"k", u"v");
    EXPECT_EQ(SaveCode(config, Utf16(Directory() / "sub" / "zqlaunch.cfg")), launcher::kCannotOpen);
    EXPECT_EQ(ReadFile(Directory() / "sub"), "a file, not a folder\n");
    EXPECT_EQ(Names(Directory()), std::vector<std::string>{"sub"});
}

TEST_F(LauncherConfigTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    // The old file is 58 bytes and the saved contents exceed 4096, so they cannot fit under the
    // limit of 64.
    const std::string old = "InstallComponents=all\nConfigurationTemplatesLocation=/t/a\n";
    WriteFile(File(), old);
    LauncherConfig config;
    config.Load(FileText());
    config.AddValue(u"ConfigurationTemplatesLocation", ustring(u"/t/") + Utf16(std::string(4096, 'b')));
    {
        // The limit lasts until the closing brace, so the reads below run without it.
        launchertest::FileSizeLimit limit(64);
        EXPECT_EQ(SaveCode(config, FileText()), launcher::kCannotWrite);
    }
    EXPECT_EQ(ReadFile(File()), old);
    EXPECT_EQ(Names(Directory()), std::vector<std::string>{"zqlaunch.cfg"});
}

// The contents go out in blocks; a failure after the first has left part
// of them in the fresh file, never in the old one.
struct LateFailureCase {
    const char* name;
    // True: the refusal comes from a pair added at the end of the model.
    bool refusedPair;  // else the writing fails
};

class LateFailureTest : public LauncherConfigTest, public ::testing::WithParamInterface<LateFailureCase> {};

TEST_P(LateFailureTest, ThrowsTwoAndKeepsTheOldFile) {
    std::string old;
    // 200000 lines, checked to exceed 3 MiB, so the output spans many blocks before either failure
    // happens.
    for (int i = 0; i < 200000; ++i) {
        old += "Key" + std::to_string(i) + "=/t/dir" + std::to_string(i) + "\n";
    }
    ASSERT_GT(old.size(), 3u * 1024 * 1024);
    WriteFile(File(), old);
    LauncherConfig config;
    config.Load(FileText());
    int code = 0;
    if (GetParam().refusedPair) {
        // A value holding a line feed is refused only when Save reaches it, after every loaded
        // line has gone out.
        config.AddValue(u"last", u"x\ny");
        code = SaveCode(config, FileText());
    } else {
        // Half the old size lets the first blocks be written and stops the writing part way
        // through.
        launchertest::FileSizeLimit limit(old.size() / 2);
        code = SaveCode(config, FileText());
    }
    EXPECT_EQ(code, launcher::kCannotWrite);
    // EXPECT_TRUE on == keeps the 3 MiB of text out of the failure message.
    EXPECT_TRUE(ReadFile(File()) == old);
    EXPECT_EQ(Names(Directory()), std::vector<std::string>{"zqlaunch.cfg"});
}

INSTANTIATE_TEST_SUITE_P(Failures, LateFailureTest,
                         ::testing::Values(LateFailureCase{"RefusedPairAtTheEnd", true},
                                           LateFailureCase{"WriteFailsHalfWay", false}),
                         launchertest::CaseName());

struct RefusedPairCase {
    const char* name;
    // Key and value handed to AddValue; the test expects each pair to be refused when saved.
    std::u16string key;
    std::u16string value;
};

class RefusedPairTest : public LauncherConfigTest, public ::testing::WithParamInterface<RefusedPairCase> {};

// Such a pair would come back as other keys or values, or as a shorter value.
TEST_P(RefusedPairTest, ThrowsTwoAndKeepsTheOldFile) {
    WriteFile(File(), "a=1\n");
    LauncherConfig config;
    config.Load(FileText());
    const RefusedPairCase& c = GetParam();
    // Building the ustring from data and size keeps the embedded zero unit of "a\0b"; all 3 units
    // reach the model.
    config.AddValue(ustring(c.key.data(), c.key.size()), ustring(c.value.data(), c.value.size()));
    EXPECT_EQ(SaveCode(config, FileText()), launcher::kCannotWrite);
    EXPECT_EQ(ReadFile(File()), "a=1\n");
    EXPECT_EQ(Names(Directory()), std::vector<std::string>{"zqlaunch.cfg"});
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, RefusedPairTest,
    ::testing::Values(RefusedPairCase{"LineFeedInValue", u"k", u"/t/x\nInstalledLocation=/elsewhere"},
                      RefusedPairCase{"LineFeedInKey", u"k\nj", u"v"},
                      RefusedPairCase{"EqualsInKey", u"k=j", u"v"},
                      RefusedPairCase{"ZeroUnitInValue", u"k", std::u16string(u"a\0b", 3)}),
    launchertest::CaseName());

TEST_F(LauncherConfigTest, CharacterTheLocaleCannotEncodeIsRefused) {
    WriteFile(File(), "a=1\n");
    launchertest::LocaleScope posix("POSIX");
    LauncherConfig config;
    config.Load(FileText());
    // é has no form in the POSIX locale's encoding, so Save refuses the pair with kCannotWrite
    // rather than writing something else.
    config.AddValue(u"k", u"/t/caf\u00e9");
    EXPECT_EQ(SaveCode(config, FileText()), launcher::kCannotWrite);
    EXPECT_EQ(ReadFile(File()), "a=1\n");
}

TEST_F(LauncherConfigTest, PathTheLocaleCannotEncodeIsNeitherReadNorWritten) {
    // A lone surrogate has no narrow form in any locale; a forgiving
    // conversion would shrink the path to .../caf, another file.
    WriteFile(Directory() / "caf\xC3\xA9.cfg", "k=v\n");
    // The file the path would name if the lone surrogate were dropped from it.
    WriteFile(Directory() / "caf", "other=file\n");
    launchertest::LocaleScope posix("POSIX");
    // The unit 0xD800 alone is a lone surrogate.
    const ustring path = Utf16(Directory()) + u"/caf\xD800.cfg";
    LauncherConfig config;
    config.Load(path);
    // Load read neither of the two existing files.
    EXPECT_TRUE(config.Entries().empty());
    config.AddValue(u"k", u"w");
    EXPECT_EQ(SaveCode(config, path), launcher::kCannotOpen);
    EXPECT_EQ(ReadFile(Directory() / "caf"), "other=file\n");
    EXPECT_EQ(ReadFile(Directory() / "caf\xC3\xA9.cfg"), "k=v\n");
}

// --- what the replacement keeps of the old file ---

TEST_F(LauncherConfigTest, LinkStaysALinkAndItsTargetGetsTheContents) {
    // zqlaunch.cfg -> ../store/middle.cfg -> target.cfg
    const fs::path store = Root() / "store";
    // The chain is zqlaunch.cfg -> ../store/middle.cfg -> target.cfg, each link relative to its
    // own directory.
    WriteFile(store / "target.cfg", "a=1\n");
    fs::create_symlink("target.cfg", store / "middle.cfg");
    fs::create_directories(Directory());
    fs::create_symlink("../store/middle.cfg", File());

    LauncherConfig config;
    config.Load(FileText());
    config.AddValue(u"b", u"2");
    config.Save(FileText());

    // Both links survive as links, and only target.cfg receives the new contents.
    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_EQ(fs::read_symlink(File()), "../store/middle.cfg");
    EXPECT_TRUE(fs::is_symlink(store / "middle.cfg"));
    EXPECT_EQ(ReadFile(store / "target.cfg"), "a=1\nb=2\n");
    // The store and the directory hold the same names as before, so no fresh file was left in
    // either.
    EXPECT_EQ(Names(store), (std::vector<std::string>{"middle.cfg", "target.cfg"}));
    EXPECT_EQ(Names(Directory()), std::vector<std::string>{"zqlaunch.cfg"});
}

TEST_F(LauncherConfigTest, LinkToAMissingFileCreatesTheTarget) {
    const fs::path store = Root() / "store";
    fs::create_directories(store);
    fs::create_directories(Directory());
    // An absolute link to a file that does not exist yet; saving through it must create new.cfg
    // and keep the link.
    fs::create_symlink(store / "new.cfg", File());

    LauncherConfig config;
    config.AddValue(u"k", u"v");
    config.Save(FileText());

    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_EQ(ReadFile(store / "new.cfg"), "k=v\n");
}

// Whose links are followed: zqlaunch.cfg -> ../store/middle.cfg ->
// target.cfg, with owners given to each; root (as CI runs) chowns them. A
// link whose owner is not the target's could make the program write
// someone else's file, so such a save throws 1 and changes nothing.
struct LinkOwnerCase {
    const char* name;
    // Owner of zqlaunch.cfg, set with lchown.
    uid_t link;
    // Owner of middle.cfg, set with lchown.
    uid_t middle;
    std::optional<uid_t> target;  // none: the target does not exist yet
    // Whether Save is expected to write through the links.
    bool followed;
};

class LinkOwnerTest : public LauncherConfigTest, public ::testing::WithParamInterface<LinkOwnerCase> {};

TEST_P(LinkOwnerTest, LinkIsFollowedOnlyToAFileOfItsOwner) {
    // chown and lchown to another user's id need root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving files to another user needs root";
    }
    const LinkOwnerCase& c = GetParam();
    const fs::path store = Root() / "store";
    const fs::path target = store / "target.cfg";
    fs::create_directories(store);
    if (c.target) {
        WriteFile(target, "a=1\n");
        ASSERT_EQ(chown(target.c_str(), *c.target, *c.target), 0);
    }
    fs::create_symlink("target.cfg", store / "middle.cfg");
    // lchown changes the owner of the link itself, not of the file it points to.
    ASSERT_EQ(lchown((store / "middle.cfg").c_str(), c.middle, c.middle), 0);
    fs::create_directories(Directory());
    fs::create_symlink("../store/middle.cfg", File());
    ASSERT_EQ(lchown(File().c_str(), c.link, c.link), 0);

    LauncherConfig config;
    config.AddValue(u"b", u"2");
    const int code = SaveCode(config, FileText());

    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_TRUE(fs::is_symlink(store / "middle.cfg"));
    if (c.followed) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(ReadFile(target), "b=2\n");
        struct stat status {};
        ASSERT_EQ(stat(target.c_str(), &status), 0);
        // A target created by the save belongs to the user running it, root here, hence
        // value_or(0).
        EXPECT_EQ(status.st_uid, c.target.value_or(0)) << "the target keeps its owner";
    } else {
        EXPECT_EQ(code, launcher::kCannotOpen);
        // A refused save leaves a missing target missing and an existing one with its old
        // contents.
        EXPECT_EQ(fs::exists(target), c.target.has_value());
        if (c.target) {
            EXPECT_EQ(ReadFile(target), "a=1\n");
        }
    }
    // The store holds middle.cfg plus target.cfg when the target existed or the save created it,
    // and only middle.cfg otherwise.
    EXPECT_EQ(Names(store).size(), c.target || c.followed ? 2u : 1u) << "no fresh file is left behind";
}

// In these cases a save goes through only when the two links and the target share one owner; a
// missing target counts as the running user's, so links owned by root are followed to it and links
// owned by kNobody are not.
INSTANTIATE_TEST_SUITE_P(
    Owners, LinkOwnerTest,
    ::testing::Values(LinkOwnerCase{"AllRoot", 0, 0, 0, true},
                      LinkOwnerCase{"AllAnotherUser", kNobody, kNobody, kNobody, true},  // a dotfile manager's link
                      LinkOwnerCase{"TargetOfAnotherUser", 0, 0, kNobody, false},
                      LinkOwnerCase{"LinksOfAnotherUser", kNobody, kNobody, 0, false},  // the attack of sudo -E
                      LinkOwnerCase{"MiddleLinkOfAnotherUser", 0, kNobody, 0, false},
                      LinkOwnerCase{"MissingTargetOwnLinks", 0, 0, std::nullopt, true},
                      LinkOwnerCase{"MissingTargetLinksOfAnotherUser", kNobody, kNobody, std::nullopt, false}),
    launchertest::CaseName());

TEST_F(LauncherConfigTest, OldFileKeepsItsPermissionBits) {
    WriteFile(File(), "a=1\n");
    // Bits 0604 are set on the old file, while umask 077 would give a new file 0666 & ~077 = 0600;
    // the saved file must still have 0604.
    fs::permissions(File(), static_cast<fs::perms>(0604));
    zqtest::UmaskScope mask(077);
    LauncherConfig config;
    config.Load(FileText());
    config.AddValue(u"b", u"2");
    config.Save(FileText());
    EXPECT_EQ(ReadFile(File()), "a=1\nb=2\n");
    EXPECT_EQ(zqtest::PermissionBits(File()), 0604u);
}

TEST_F(LauncherConfigTest, NewFileGetsWhatTheUmaskAllows) {
    fs::create_directories(Directory());
    // Each pass removes the file, so the save creates it anew: umask 022 gives 0644 and 027 gives
    // 0640.
    for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
        zqtest::UmaskScope scope(mask);
        fs::remove(File());
        LauncherConfig config;
        config.AddValue(u"k", u"v");
        config.Save(FileText());
        EXPECT_EQ(zqtest::PermissionBits(File()), 0666u & ~mask) << "umask " << mask;
    }
}

// --- files of many lines ---

// Large files keep every rule: keys regrouped in first-seen order, repeated
// pairs (in any letter case) dropped, everything else written back. The time
// these take is measured by bench/launcher, not here.
struct ManyLinesCase {
    const char* name;
    // Lines in the first pass; the file holds twice as many.
    std::size_t lines;
    // True: each line has its own key, Key0, Key1 and so on.
    bool distinctKeys;  // else one key with one value per line
};

class ManyLinesTest : public LauncherConfigTest, public ::testing::WithParamInterface<ManyLinesCase> {};

TEST_P(ManyLinesTest, EveryPairSurvivesAndRepeatsAreDropped) {
    const ManyLinesCase& c = GetParam();
    // Each pair is written twice, the second time in capitals and after all
    // the others, so every line's lookup meets a model of full size.
    std::string file;
    std::string expected;
    for (const bool repeat : {false, true}) {
        for (std::size_t i = 0; i < c.lines; ++i) {
            const std::string number = std::to_string(i);
            // With one key for all lines, every pair sits in a single entry with one value per
            // line.
            const std::string key = c.distinctKeys ? "Key" + number : "ConfigurationTemplatesLocation";
            std::string line = key + "=/t/dir" + number + "\n";
            if (!repeat) {
                expected += line;
            } else {
                // The whole repeat line is upper-cased, value included, so values also repeat only
                // up to ASCII case.
                for (char& byte : line) {
                    byte = static_cast<char>(std::toupper(static_cast<unsigned char>(byte)));
                }
            }
            file += line;
        }
    }
    WriteFile(File(), file);
    LauncherConfig config;
    config.Load(FileText());
    // Distinct keys give one entry per first-pass line; a shared key gives a single entry.
    EXPECT_EQ(config.Entries().size(), c.distinctKeys ? c.lines : 1u);
    // KEY7 with /T/DIR7 folds onto the pair Key7=/t/dir7, or onto the value /t/dir7 of the one
    // key, so nothing is added.
    EXPECT_FALSE(config.AddValue(c.distinctKeys ? u"KEY7" : u"configurationtemplateslocation", u"/T/DIR7"));
    config.Save(FileText());
    const std::string written = ReadFile(File());
    // Comparing sizes first gives a short message when the output is longer or shorter than the
    // first pass.
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the file was not written back as it was read";
}

// Each size is run once with distinct keys and once with a single key; the files hold 40000 and
// 2000000 lines.
INSTANTIATE_TEST_SUITE_P(Sizes, ManyLinesTest,
                         ::testing::Values(ManyLinesCase{"Keys20000", 20000, true},
                                           ManyLinesCase{"Values20000", 20000, false},
                                           ManyLinesCase{"Keys1000000", 1000000, true},
                                           ManyLinesCase{"Values1000000", 1000000, false}),
                         launchertest::CaseName());

}  // namespace
