/*
 * Runs the real dpk program through a shell and checks its command line, the kits it packs and
 * lists, and its messages and exit codes: 0 on success, 1 when a pack, list or load fails, and 2
 * for a misused command line. Kits come either from dpk pack over a small source tree under the
 * fixture's root, or from bytes laid out by kittest::Container and written with WriteContainer.
 * Packed kits are read back through kittest::Kit to check what pack stored. DpkTest's shellPrefix
 * goes before every Dpk call, so a test can set a resource limit or TMPDIR for the run. Since list
 * inflates kits in the temporary directory, several tests end by checking that nothing is left
 * there.
 */
#include "KitFixture.h"
#include "Shell.h"
#include "SmallTmpfs.h"
#include "kit/KitTime.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using kittest::U;
namespace fs = std::filesystem;

using zqtest::Names;
using zqtest::Outcome;
using zqtest::ShellQuote;

// Fixture for all dpk runs; the source tree and the kit both live under Root(), so each test
// starts from an empty tree.
class DpkTest : public kittest::KitTest {
protected:
    // Packs the source tree into the kit with `options` added.
    Outcome PackSource(const std::vector<std::string>& options) {
        // The kit always goes to KitPath(), so tests that pack several times in a loop overwrite
        // one file and can check it after each run.
        std::vector<std::string> arguments = {"pack", Source().string(), "-o", KitPath()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return Dpk(arguments);
    }

    // Runs the real dpk in the UTF-8 locale.
    Outcome Dpk(const std::vector<std::string>& arguments) {
        // ZQ_DPK_PROGRAM must come first, since RunShell takes the command's words in order.
        std::vector<std::string> command = {ZQ_DPK_PROGRAM};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // The prefix is plain shell text, so anything in shellPrefix must already be quoted; the
        // fixed UTF-8 locale keeps non-ASCII names and texts comparable byte for byte.
        return zqtest::RunShell(shellPrefix + "LC_ALL=C.UTF-8 ", command, Root());
    }

    // Shell commands run before dpk, such as a resource limit.
    std::string shellPrefix;

    // Every path in the tests is built from Root(), so the output kit lies beside the source tree,
    // not inside it.
    fs::path Source() const { return Root() / "source"; }
    std::string KitPath() const { return (Root() / "made.dpk").string(); }

    // Three files whose contents total 37 bytes (8 + 15 + 14), the count the pack message is
    // checked against.
    void MakeSource() {
        zqtest::WriteFile(Source() / "forms" / "invoice.tmpl", "invoice\n");
        zqtest::WriteFile(Source() / "reports" / "monthly.cfg", "monthly report\n");
        zqtest::WriteFile(Source() / "readme" / "description.html", "<html></html>\n");
    }
};

// The general help must name each command's usage line, and `help X` and `X --help` must print the
// same text.
TEST_F(DpkTest, HelpNamesEveryCommand) {
    const Outcome help = Dpk({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* usage : {"dpk pack DIR -o KIT", "dpk list [--json] KIT", "dpk install [--dry-run] [--json]",
                              "dpk verify [--json] KIT DIR", "dpk recover DIR", "dpk help [COMMAND]",
                              "dpk --version"}) {
        EXPECT_NE(help.out.find(usage), std::string::npos) << usage << "\n" << help.out;
    }
    const Outcome packHelp = Dpk({"pack", "--help"});
    EXPECT_EQ(packHelp.status, 0);
    EXPECT_NE(packHelp.out.find("--backslash"), std::string::npos);
    // Both forms give the same text, in the usual form.
    for (const char* command : {"pack", "list", "install", "verify", "recover"}) {
        const Outcome byHelp = Dpk({"help", command});
        EXPECT_EQ(byHelp.status, 0);
        // rfind with position 0 only matches at the start, so this checks that the text begins
        // with "Usage: dpk <command> ".
        EXPECT_EQ(byHelp.out.rfind(std::string("Usage: dpk ") + command + " ", 0), 0u) << byHelp.out;
        EXPECT_EQ(Dpk({command, "--help"}).out, byHelp.out);
    }
    const Outcome version = Dpk({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "dpk (zqp8 configuration installer) " ZQ_VERSION "\n");
}

// Each parameter is one command line that dpk must reject as a usage error.
class DpkUsageTest : public DpkTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(DpkUsageTest, WrongCommandLineIsExplained) {
    MakeSource();
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam()) {
        // "DIR" and "KIT" stand for the source tree and the kit path, which are only known once
        // the fixture exists; every other word is passed through unchanged.
        arguments.push_back(argument == "DIR" ? Source().string() : argument == "KIT" ? KitPath() : argument);
    }
    const Outcome outcome = Dpk(arguments);
    // Status 2 and a "dpk: " prefix on standard error mark a usage error, and no kit may be
    // created before the command line is accepted.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err.rfind("dpk: ", 0), 0u) << outcome.err;
    EXPECT_FALSE(fs::exists(KitPath()));
}

// Among the cases: a level of 10 or "9x" (other tests pack at 0 and 6), a --product with three
// fields or an empty language, an unreadable --time, --single mixed with --product or given twice,
// unknown or misspelled options, too many operands, install lacking its directory or given "-L"
// with no value, and --record given a value.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, DpkUsageTest,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"frobnicate"},
                      std::vector<std::string>{"pack"}, std::vector<std::string>{"pack", "DIR"},
                      std::vector<std::string>{"pack", "DIR", "-o"},
                      std::vector<std::string>{"pack", "DIR", "DIR", "-o", "KIT"},
                      std::vector<std::string>{"pack", "DIR", "-o", "KIT", "--level", "10"},
                      std::vector<std::string>{"pack", "DIR", "-o", "KIT", "--level", "9x"},
                      std::vector<std::string>{"pack", "DIR", "-o", "KIT", "--product", "en:only:two"},
                      std::vector<std::string>{"pack", "DIR", "-o", "KIT", "--product", ":n:v:d"},
                      std::vector<std::string>{"pack", "DIR", "-o", "KIT", "--time", "yesterday"},
                      std::vector<std::string>{"pack", "DIR", "-o", "KIT", "--single", "n:v:d", "--product",
                                               "en:n:v:d"},
                      std::vector<std::string>{"pack", "DIR", "-o", "KIT", "--single", "n:v:d", "--single", "n:v:d"},
                      std::vector<std::string>{"pack", "DIR", "-o", "KIT", "--colour", "red"},
                      std::vector<std::string>{"list"}, std::vector<std::string>{"list", "KIT", "KIT"},
                      std::vector<std::string>{"list", "--jsn", "KIT"}, std::vector<std::string>{"help", "frobnicate"},
                      std::vector<std::string>{"help", "list", "pack"},
                      std::vector<std::string>{"install", "--dry-run", "KIT"},
                      std::vector<std::string>{"install", "KIT", "DIR", "-L"},
                      std::vector<std::string>{"install", "--record=yes", "KIT", "DIR"},
                      std::vector<std::string>{"verify", "KIT", "DIR", "DIR"}));

TEST_F(DpkTest, PackedKitLoadsAndLists) {
    MakeSource();
    // The file time is set with nanoseconds, so the test can follow how precisely pack stores it.
    const timespec stamp{1700000000, 987654321};
    const timespec times[2] = {stamp, stamp};
    // utimensat with two equal stamps sets both the access and the modification time of the file.
    ASSERT_EQ(utimensat(AT_FDCWD, (Source() / "forms" / "invoice.tmpl").c_str(), times, 0), 0);
    // --backslash lets the description be written with '\\'; the second product's description
    // "a:b" shows that only the first three colons split fields and the rest stays as the
    // description.
    const Outcome pack = Dpk({"pack", Source().string(), "-o", KitPath(), "--backslash", "--product",
                              "en:Templates:Team:readme\\description.html", "--product",
                              "ru:\xd0\xa8\xd0\xb0\xd0\xb1\xd0\xbb\xd0\xbe\xd0\xbd\xd1\x8b:Team:a:b"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    // 37 bytes is the sum of the three files MakeSource writes; the checksum file is always the
    // kit's path with ".sha256" appended.
    EXPECT_EQ(pack.out, "packed 3 files (37 bytes) and 2 products into " + KitPath() +
                            "\nwrote its SHA-256 checksum to " + KitPath() + ".sha256\n");

    kittest::Kit data;
    ASSERT_EQ(data.Load(kittest::PathText(KitPath())), 0u);
    ASSERT_EQ(data.products.size(), 2u);
    // The second --product is the second product in the kit, its name given on the command line as
    // UTF-8 bytes.
    EXPECT_EQ(data.products[1].name, U(u"\u0428\u0430\u0431\u043b\u043e\u043d\u044b"));
    EXPECT_EQ(data.products[1].description, U(u"a:b"));
    ASSERT_EQ(data.files.size(), 3u);
    // Stored with '\\', kept in the one spelling the installer uses.
    EXPECT_EQ(data.files[0].name, U(u"forms/invoice.tmpl"));
    // The stored time is split into two 32-bit halves, rejoined here; 1700000000 s and 987654321
    // ns become 17000000009876543 in 100-nanosecond units, the last 21 ns dropped, plus a fixed
    // offset.
    EXPECT_EQ(static_cast<files::FileTime>(data.files[0].timeHigh) << 32 | data.files[0].timeLow,
              116444736000000000ull + 17000000009876543ull);
    // readme comes second, ahead of reports, as in name order.
    EXPECT_EQ(data.files[1].name, U(u"readme/description.html"));
    data.Unload();

    const Outcome list = Dpk({"list", KitPath()});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("Layout: product table (flag 1)"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("ru  name \"\xd0\xa8\xd0\xb0\xd0\xb1\xd0\xbb\xd0\xbe\xd0\xbd\xd1\x8b\""), std::string::npos)
        << list.out;
    // The size column is 8, the bytes in "invoice\n", and the time keeps seven fractional digits,
    // the same truncation as the stored value.
    EXPECT_NE(list.out.find("         8  2023-11-14T22:13:20.9876543Z  forms/invoice.tmpl"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("Verdict: sound"), std::string::npos) << list.out;
    // list inflates the kit into the temporary directory and must remove it before it exits.
    EXPECT_EQ(TempEntries(), std::vector<std::string>());
}

TEST_F(DpkTest, SingleProductLayout) {
    zqtest::WriteFile(Source() / "forms" / "invoice.tmpl", "1");
    // --single takes NAME:VENDOR:DESCRIPTION without a language, and the product's language is
    // then checked to be "en".
    const Outcome pack = Dpk({"pack", Source().string(), "-o", KitPath(), "--single", "Name:Vendor:forms/invoice.tmpl"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(pack.out, "packed 1 file (1 byte) and 1 product into " + KitPath() +
                            "\nwrote its SHA-256 checksum to " + KitPath() + ".sha256\n");
    kittest::Kit data;
    ASSERT_EQ(data.Load(kittest::PathText(KitPath())), 0u);
    ASSERT_EQ(data.products.size(), 1u);
    EXPECT_EQ(data.products[0].language, U(u"en"));
    EXPECT_EQ(data.files[0].name, U(u"forms/invoice.tmpl"));
    data.Unload();
    EXPECT_NE(Dpk({"list", KitPath()}).out.find("Layout: single product (flag 0)"), std::string::npos);
}

TEST_F(DpkTest, FixedTimeMakesTheKitReproducible) {
    MakeSource();
    // --time replaces every file's own time and --level fixes the compression, so two packs of the
    // same tree must give identical bytes.
    const std::vector<std::string> pack = {"pack", Source().string(), "-o", KitPath(), "--time",
                                           "2024-03-01T12:00:00Z", "--level", "6", "--product", "en:N:V:D"};
    ASSERT_EQ(Dpk(pack).status, 0);
    const std::string first = zqtest::ReadFile(KitPath());
    // Changing a source file's time between the two packs must not change the kit, since --time
    // overrides it.
    zqtest::SetMtime(Source() / "forms" / "invoice.tmpl", 12345);
    ASSERT_EQ(Dpk(pack).status, 0);
    EXPECT_EQ(zqtest::ReadFile(KitPath()), first);
    EXPECT_NE(Dpk({"list", KitPath()}).out.find("2024-03-01T12:00:00.0000000Z  forms/invoice.tmpl"),
              std::string::npos);
}

TEST_F(DpkTest, DamagedKitIsListedAsFarAsItGoes) {
    kittest::Container container;
    // A product table with one product, built by hand so the test can write bytes pack would never
    // make.
    container.U32(1).U32(1).Record(kittest::ProductFields(u"en", u"Demo", u"Team", u""));
    // Two files are declared, but the second's name climbs out with "..", so loading stops there.
    container.U32(2).Record(kittest::FileFields(u"forms/invoice.tmpl", 0, 0, 0, 3));
    container.Record(kittest::FileFields(u"../escape", 0, 0, 3, 3)).Raw("abcdef");
    const Outcome list = Dpk({"list", WriteContainer(container).string()});
    // list still prints what it read before the fault (the product and the first file), then
    // refuses with status 1 and code 13.
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.out.find("name \"Demo\""), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Files: 1\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("forms/invoice.tmpl"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Verdict: refused with code 13 (damaged kit)"), std::string::npos) << list.out;
    EXPECT_NE(list.err.find("damaged kit"), std::string::npos) << list.err;
    EXPECT_EQ(TempEntries(), std::vector<std::string>());
}

TEST_F(DpkTest, KitTextsCannotReachTheTerminalRaw) {
    kittest::Container container;
    // The product's name and vendor carry terminal control characters, including a C1 byte; U32(0)
    // gives the kit no files.
    container.U32(1).U32(1).Record(kittest::ProductFields(u"en", u"\x1b[2Jname\x07", u"\x9b" u"31m", u""));
    container.U32(0);
    const Outcome list = Dpk({"list", WriteContainer(container).string()});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("\\x1b[2Jname\\x07"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\\x9b31m"), std::string::npos) << list.out;
    // Every control character must reach the output as a \x escape; a raw ESC byte would let the
    // kit drive the terminal.
    EXPECT_EQ(list.out.find('\x1b'), std::string::npos);
}

// One JSON document whatever the kit holds: control characters are escaped
// by the JSON writer, a lone surrogate becomes U+FFFD (the loader refuses
// one in a file name, but not in a product's texts).
TEST_F(DpkTest, ListJsonIsOneValidDocumentForAnyText) {
    kittest::Container container;
    // The description holds a lone surrogate, which must come out in the JSON as U+FFFD.
    container.U32(1).U32(1).Record(kittest::ProductFields(u"en", u"\x1b[2Jname\x07", u"V\"q", u"a\xd800" u"b.cf"));
    container.U32(1).Record(kittest::FileFields(u"b.cf", 0, 0, 0, 3)).Raw("abc");
    const Outcome list = Dpk({"list", "--json", WriteContainer(container).string()});
    EXPECT_EQ(list.status, 0) << list.err;
    // The JSON is parsed by the Python helper, which prints its top-level fields as key=value
    // lines; any output that is not one valid document fails there.
    const Outcome fields = zqtest::RunShell("", {ZQ_PYTHON, ZQ_JSON_FIELDS}, Root(), list.out);
    ASSERT_EQ(fields.status, 0) << list.out << fields.err;
    const std::string& parsed = fields.out;
    EXPECT_NE(parsed.find("\"description\": \"a\\ufffdb.cf\""), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("files=[{\"name\": \"b.cf\", \"size\": 3, \"time\": "), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("\"name\": \"\\u001b[2Jname\\u0007\""), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("\"vendor\": \"V\\\"q\""), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("result=\"ok\""), std::string::npos) << parsed;
}

TEST_F(DpkTest, PackFailureIsReported) {
    // A source that does not exist, an output path that is an existing directory, and a kit that
    // does not exist each fail with status 1 and their own message.
    const Outcome missing = Dpk({"pack", (Root() / "none").string(), "-o", KitPath()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("is not a directory"), std::string::npos) << missing.err;
    MakeSource();
    const Outcome unwritable = Dpk({"pack", Source().string(), "-o", (Source() / "forms").string()});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("cannot create"), std::string::npos) << unwritable.err;
    const Outcome absent = Dpk({"list", (Root() / "absent.dpk").string()});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.err, "dpk: " + (Root() / "absent.dpk").string() + ": the kit does not exist\n");
    EXPECT_EQ(absent.out, "") << "nothing to list, not even \"Products: 0\"";
}

TEST_F(DpkTest, DemoKitBesideThePrograms) {
    kittest::Kit data;
    // The demo kit is checked for its three languages in order, non-empty names and vendors, a
    // description file that exists, and one fixed time on every file.
    ASSERT_EQ(data.Load(kittest::PathText(ZQ_DEMO_KIT)), 0u);
    std::vector<std::string> languages;
    for (const config::ProductInfo& product : data.products) {
        languages.push_back(kittest::Ustr(product.language));
        EXPECT_FALSE(product.name.empty());
        EXPECT_FALSE(product.vendor.empty());
    }
    EXPECT_EQ(languages, (std::vector<std::string>{"en", "de", "ru"}));
    EXPECT_EQ(data.GetDescription(u"ru"), U(u"readme/description.html"));
    bool hasDescription = false;
    for (const auto& file : data.files) {
        hasDescription = hasDescription || file.name == U(u"readme/description.html");
        EXPECT_EQ(kit::FormatFileTime(static_cast<files::FileTime>(file.timeHigh) << 32 | file.timeLow),
                  "2024-03-01T12:00:00.0000000Z");
    }
    EXPECT_TRUE(hasDescription);
    EXPECT_GE(data.files.size(), 3u);
    data.Unload();
}

// --- kits the loader cannot hold ---

// One product record of `size` bytes, most of them zeros: a kit of a few
// hundred kilobytes.
kittest::Container HugeProductRecord(std::uint32_t size) {
    // The padding makes the fields plus 4 more bytes come to `size`; zeros compress well, so the
    // kit on disk stays small while its inflated form does not.
    kittest::Container fields = kittest::ProductFields(u"en", u"Huge", u"Team", u"");
    fields.Raw(std::string(size - 4 - fields.Size(), '\0'));
    kittest::Container container;
    container.U32(1).U32(1).Record(fields).U32(0);
    return container;
}

TEST_F(DpkTest, KitLargerThanTheMemoryIsOneLineOfError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory does not fit under an address space limit";
#endif
    // 190 << 20 is 199229440 bytes; under ulimit -v 200000 (kilobytes, about 195 MiB of address
    // space for the whole process) the record cannot be held.
    const fs::path kit = WriteContainer(HugeProductRecord(190u << 20));
    shellPrefix = "ulimit -v 200000; ";
    const Outcome list = Dpk({"list", kit.string()});
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.err, "dpk: " + kit.string() + ": not enough memory to load the kit\n");
    EXPECT_NE(list.out.find("Verdict: refused with code 8 (not enough memory to load the kit)"), std::string::npos)
        << list.out;
    // The run that failed for memory must still remove its inflated copy.
    EXPECT_EQ(TempEntries(), std::vector<std::string>()) << "the inflated kit is removed";
}

TEST_F(DpkTest, KitThatFillsTheTemporaryDirectoryIsNamedSo) {
    // Mounting the 1 MiB tmpfs needs root; without it, or where no tmpfs can be mounted, the test
    // is skipped.
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    // A 4 MiB record cannot be inflated into a 1 MiB file system, so the failure comes from
    // temporary space, not memory.
    const fs::path kit = WriteContainer(HugeProductRecord(4u << 20));
    const fs::path small = Root() / "small";
    const zqtest::SmallTmpfs tmpfs(small, 1 << 20);
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    // TMPDIR points dpk's temporary files at the small file system, quoted for the shell.
    shellPrefix = "TMPDIR=" + ShellQuote(small.string()) + " ";
    const Outcome list = Dpk({"list", kit.string()});
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.err, "dpk: " + kit.string() + ": too little temporary space to inflate the kit\n");
    // LeftInTemp must show that the partly written inflated kit was removed.
    EXPECT_EQ(zqtest::LeftInTemp(small), std::vector<std::string>()) << "the partly inflated kit is removed";
}

// Other programs' files in the temporary directory whose names begin as the
// inflated kits' do (EDF is a common data format), files of another user and
// links: a plain list, which sweeps what killed runs left, touches none.
TEST_F(DpkTest, ListRemovesNothingOfOthersFromTheTemporaryDirectory) {
    MakeSource();
    ASSERT_EQ(PackSource({"--product", "en:T:V:readme/description.html"}).status, 0);
    // Names that begin with "edf" like the inflated kits, so a careless sweep of leftovers would
    // remove them.
    const std::vector<fs::path> files = {Tmp() / "edf_sleep_study_2024.edf", Tmp() / "edfbrowser-notes.txt",
                                         Tmp() / "edfA1b2C3"};
    for (const fs::path& file : files) {
        zqtest::WriteFile(file, "the user's " + file.filename().string());
    }
    fs::create_symlink(files[0], Tmp() / "edfLink");
    // Giving the file to another user id only works as root; the last check ties the outcome to
    // the effective user.
    const bool gaveAway = chown(files[2].c_str(), 65534, 65534) == 0;

    const Outcome list = Dpk({"list", KitPath()});

    EXPECT_EQ(list.status, 0) << list.err;
    for (const fs::path& file : files) {
        EXPECT_EQ(zqtest::ReadFile(file), "the user's " + file.filename().string()) << file;
    }
    EXPECT_EQ(fs::read_symlink(Tmp() / "edfLink"), files[0]);
    // The expected entries are exactly the four planted names, sorted to match TempEntries.
    std::vector<std::string> left = {"edfA1b2C3", "edfLink", "edf_sleep_study_2024.edf", "edfbrowser-notes.txt"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(TempEntries(), left) << "nothing of the run is left, and nothing else gone";
    EXPECT_EQ(gaveAway, geteuid() == 0) << "as root, one of the files is another user's";
}

// --- packing over a kit ---

// A kit packed again into a folder whose disk is full (a tmpfs of the
// test's own): the pack fails, and the old kit, its checksum and signature
// and a hard link to the kit keep every byte, whether the new pack would
// have signed or not. Nothing else is left in the folder.
struct RepackCase {
    // Suffix of the generated test name.
    const char* name;
    // Whether the failing repack asks for a signature.
    bool sign;
};

// Runs the full-disk repack once signed and once unsigned.
class RepackOnAFullDiskTest : public DpkTest, public ::testing::WithParamInterface<RepackCase> {};

TEST_P(RepackOnAFullDiskTest, LeavesTheOldKitItsChecksumAndItsSignature) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    MakeSource();
    const std::string key = (Root() / "vendor.key").string();
    // A key without a password, so the signed packs need no input.
    ASSERT_EQ(Dpk({"keygen", key, (Root() / "vendor.pub").string(), "--no-password"}).status, 0);
    const fs::path dist = Root() / "dist";
    // The kit folder is its own 256 KiB file system, so it can be filled without touching the rest
    // of the machine.
    const zqtest::SmallTmpfs tmpfs(dist, 256 * 1024);
    ZQ_REQUIRE_MOUNT(tmpfs);
    const fs::path kit = dist / "zqp8.dpk";
    const fs::path link = dist / "zqp8-as-released.dpk";
    const auto pack = [&](bool sign) {
        std::vector<std::string> arguments = {"pack", Source().string(), "-o", kit.string(), "--level", "0",
                                              "--product", "en:N:V:forms/invoice.tmpl"};
        if (sign) {
            arguments.insert(arguments.end(), {"--sign", key});
        }
        return Dpk(arguments);
    };
    // The first pack is always signed, so a .minisig file exists to be kept whichever way the
    // second pack goes.
    ASSERT_EQ(pack(true).status, 0);
    fs::create_hard_link(kit, link);
    // The hard link shares the kit's file, so it shows whether the failed pack wrote into the old
    // file.
    const std::vector<fs::path> kept = {kit, link, kit.string() + ".sha256", kit.string() + ".minisig"};
    std::vector<std::string> before;
    for (const fs::path& file : kept) {
        before.push_back(zqtest::ReadFile(file));
    }
    // The folder's entries before the second pack; afterwards it must hold the same names, with no
    // partial kit left.
    const std::vector<std::string> names = Names(dist);
    // Bytes no deflate can make smaller, more than the disk has room for.
    std::mt19937 noise(7);
    // 400 KiB of seeded random bytes, packed at level 0, make a kit larger than the 256 KiB disk,
    // so the write must fail.
    std::string big(400 * 1024, '\0');
    for (char& byte : big) {
        byte = static_cast<char>(noise());
    }
    zqtest::WriteFile(Source() / "big.bin", big);

    const Outcome again = pack(GetParam().sign);

    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("dpk: cannot write " + kit.string() + ": No space left on device\n"), std::string::npos)
        << again.err;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_TRUE(zqtest::ReadFile(kept[i]) == before[i]) << kept[i];
    }
    EXPECT_EQ(Names(dist), names);
}

// The third argument names each instance by the case's name field.
INSTANTIATE_TEST_SUITE_P(Packs, RepackOnAFullDiskTest,
                         ::testing::Values(RepackCase{"Signed", true}, RepackCase{"Unsigned", false}),
                         [](const ::testing::TestParamInfo<RepackCase>& c) { return std::string(c.param.name); });

// A kit packed again in a folder with room: the kit's name shows the new
// kit, a hard link to the old one keeps the old kit, and the checksum
// beside the kit is the new kit's.
TEST_F(DpkTest, RepackLeavesAHardLinkToTheOldKitWhole) {
    MakeSource();
    const std::vector<std::string> pack = {"pack", Source().string(), "-o", KitPath(), "--product", "en:N:V:D"};
    ASSERT_EQ(Dpk(pack).status, 0);
    const fs::path link = Root() / "released.dpk";
    // The link keeps the first kit's file, so the test can see whether the second pack changed
    // that file or put a new one in its place.
    fs::create_hard_link(KitPath(), link);
    const std::string old = zqtest::ReadFile(KitPath());
    zqtest::WriteFile(Source() / "forms" / "invoice.tmpl", "invoice, second edition\n");

    ASSERT_EQ(Dpk(pack).status, 0);

    EXPECT_TRUE(zqtest::ReadFile(link) == old);
    EXPECT_FALSE(zqtest::ReadFile(KitPath()) == old);
    // The kit's name must now point to a different file from the link, so the old bytes stay under
    // the link.
    EXPECT_FALSE(fs::equivalent(link, KitPath()));
    const Outcome check =
        zqtest::RunShell("cd " + ShellQuote(Root().string()) + " && ", {"sha256sum", "-c", "made.dpk.sha256"}, Root());
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// --- packing mistakes ---

// Every file below a directory with its contents.
std::map<std::string, std::string> TreeContents(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Directories and other non-regular entries map to an empty string, so any change in the
        // tree's shape still shows in the comparison.
        tree[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? zqtest::ReadFile(entry.path()) : "";
    }
    return tree;
}

TEST_F(DpkTest, OutputInsideTheInputTreeIsRefusedBeforeAnythingIsWritten) {
    MakeSource();
    // A link outside the tree that leads into it, so an output written through the link would land
    // inside the source.
    fs::create_directory_symlink(Source() / "reports", Root() / "outside");
    const auto before = TreeContents(Source());
    // "S" stands for the input directory; each output lies inside its tree.
    for (const std::string output : {"S/kit.dpk", "S/forms/invoice.tmpl", "S/reports", "S", "L/new.dpk",
                                     "S/../source/kit.dpk"}) {
        std::string path = output;
        // The first character of each case is replaced: 'S' by the source path, anything else by
        // the link; "S/../source/kit.dpk" leads back into the tree.
        path.replace(0, 1, output[0] == 'S' ? Source().string() : (Root() / "outside").string());
        const Outcome pack = Dpk({"pack", Source().string(), "-o", path, "--product", "en:N:V:forms/invoice.tmpl"});
        EXPECT_EQ(pack.status, 1) << output;
        EXPECT_NE(pack.err.find("inside " + Source().string() + ", the directory being packed"), std::string::npos)
            << pack.err;
        // Refusal must come before any write, so the tree keeps every file and byte.
        EXPECT_EQ(TreeContents(Source()), before) << output;
    }
    // Beside the tree is fine, also under a name that begins like it.
    const Outcome beside = Dpk({"pack", Source().string(), "-o", Source().string() + "2.dpk", "--product",
                                "en:N:V:forms/invoice.tmpl"});
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(beside.err, "");
}

TEST_F(DpkTest, TextTheLocaleCannotRepresentIsNamedByItsField) {
    MakeSource();
    struct Case {
        std::vector<std::string> option;
        const char* field;
    };
    // Byte 0xff is never valid UTF-8, so each field holding it cannot be turned to the kit's text;
    // the message names the field and which option, counted from 1.
    const Case cases[] = {
        {{"--product", "en:\xff:V:D"}, "the NAME field of --product number 1"},
        {{"--product", "\xff:N:V:D"}, "the LANG field of --product number 1"},
        {{"--product", "en:N:V:D", "--product", "de:N:\xff:D"}, "the VENDOR field of --product number 2"},
        {{"--single", "N:V:\xff"}, "the DESCRIPTION field of --single number 1"},
    };
    for (const Case& c : cases) {
        const Outcome pack = PackSource(c.option);
        EXPECT_EQ(pack.status, 1) << c.field;
        EXPECT_EQ(pack.err, "dpk: " + std::string(c.field) +
                                " cannot be represented in the character encoding of the locale\n");
        EXPECT_FALSE(fs::exists(KitPath()));
    }
}

TEST_F(DpkTest, KitThatWouldGreetOrFinishBadlyIsWarnedAboutAndFlagged) {
    MakeSource();
    struct Case {
        std::vector<std::string> products;
        std::string warning;  // empty: none
    };
    // An empty string means no warning is expected; a warning never stops the pack, and list
    // repeats it after "; but " in the verdict.
    const Case cases[] = {
        {{}, "the kit has no product: the installer greets with its default texts"},
        {{"--product", "en:N:V:readme/missing.html"},
         "the description \"readme/missing.html\" of the product for en names no file of the kit"},
        {{"--single", "N:V:readme\\nothing.html"},
         "the description \"readme\\nothing.html\" of the product for en names no file of the kit"},
        {{"--product", "en:N:V:readme\\description.html"}, ""},  // either separator names the file
        {{"--product", "en:N:V:"}, ""},
    };
    for (const Case& c : cases) {
        const Outcome pack = PackSource(c.products);
        EXPECT_EQ(pack.status, 0) << pack.err;
        EXPECT_EQ(pack.err, c.warning.empty() ? "" : "dpk: warning: " + c.warning + "\n");
        const Outcome list = Dpk({"list", KitPath()});
        EXPECT_EQ(list.status, 0);
        // Every verdict line begins with "Verdict: sound; ", with or without a warning.
        const std::size_t verdict = list.out.find("Verdict: sound; ");
        ASSERT_NE(verdict, std::string::npos) << list.out;
        // Only the verdict line is searched, so a warning elsewhere in the listing does not count.
        const std::string line = list.out.substr(verdict, list.out.find('\n', verdict) - verdict);
        if (c.warning.empty()) {
            EXPECT_EQ(line.find("; but "), std::string::npos) << line;
        } else {
            EXPECT_NE(line.find("; but " + c.warning), std::string::npos) << line;
        }
    }
}

TEST_F(DpkTest, ReadmesFirstPackExampleNamesAProduct) {
    // Reads the README from the source tree and takes the line of its first "dpk pack " example.
    const std::string readme = zqtest::ReadFile(fs::path(ZQ_SOURCE_DIR) / "README.md");
    const std::size_t first = readme.find("dpk pack ");
    ASSERT_NE(first, std::string::npos);
    const std::string line = readme.substr(first, readme.find('\n', first) - first);
    EXPECT_NE(line.find("--product "), std::string::npos) << line;
}

}  // namespace
