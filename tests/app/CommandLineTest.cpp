/*
 * Checks app::ReadCommandLine against tables of argument lists, each prefixed with the program
 * name "setup", and compares the StartOptions fields it reports. The first table covers the usecwd
 * word, -S and -L. The second covers -D, --help and --version, and a last test guards against
 * reading past short first arguments. The tables fix these rules: usecwd counts only as the exact
 * first argument, -S and -L accept a dash or a slash in either case, and -L takes its value from
 * the same argument and stops further reading.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Case {
    std::vector<const char*> args;  // after the program name
    bool useCwd;
    bool startAtOnce;
    // nullopt when no -L is read, an empty string when -L carries no text.
    std::optional<std::string> language;
};

class CommandLineCases : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineCases, ReadsAsTheUserMeantIt) {
    const Case& c = GetParam();
    std::vector<const char*> argv{"setup"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const app::StartOptions options = app::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.useCwd, c.useCwd);
    // When usecwd is taken as argv[1], option reading starts one place later, at index 2.
    EXPECT_EQ(options.firstOptionIndex, c.useCwd ? 2 : 1);
    EXPECT_EQ(options.startAtOnce, c.startAtOnce);
    ASSERT_EQ(options.requestedLanguage.has_value(), c.language.has_value());
    if (c.language) {
        EXPECT_EQ(std::string(options.requestedLanguage->c_str()), *c.language);
    }
}

// Only the first letter after - or / decides: -Silent and /Shared/x both count as -S, and /lib
// gives the language "ib". -X, a bare - and words without a lead change nothing, and -L with no
// text gives an empty language instead of taking the next argument.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineCases,
    ::testing::Values(Case{{}, false, false, std::nullopt},
                      Case{{"usecwd"}, true, false, std::nullopt},
                      Case{{"usecwdx"}, false, false, std::nullopt},
                      Case{{"UseCwd"}, false, false, std::nullopt},
                      Case{{"-S", "usecwd"}, false, true, std::nullopt},  // only in first place
                      Case{{"usecwd", "-S", "-Lde"}, true, true, "de"},
                      Case{{"-Lru", "-S"}, false, false, "ru"},        // -L ends the scan
                      Case{{"-S", "-Lru"}, false, true, "ru"},
                      Case{{"-Lxx", "-S"}, false, false, "xx"},
                      Case{{"-l", "ru"}, false, false, ""},            // never the next argument
                      Case{{"/Lru"}, false, false, "ru"},
                      Case{{"/s"}, false, true, std::nullopt},
                      Case{{"-Silent"}, false, true, std::nullopt},
                      Case{{"/Shared/x"}, false, true, std::nullopt},
                      Case{{"/lib"}, false, false, "ib"},
                      Case{{"/home/x", "-X", "-", "plain"}, false, false, std::nullopt},
                      Case{{"-L"}, false, false, ""},
                      Case{{"-L", "-S"}, false, false, ""}));

struct DirectoryCase {
    std::vector<const char*> args;  // after the program name
    // nullopt when no -D is read, empty for a bare -D.
    std::optional<std::string> directory;
    bool help;
    bool version;
};

class DirectoryAndWords : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryAndWords, ReadAsTheUserMeantThem) {
    const DirectoryCase& c = GetParam();
    std::vector<const char*> argv{"setup"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const app::StartOptions options = app::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(options.directory.has_value(), c.directory.has_value());
    if (c.directory) {
        EXPECT_EQ(std::string(options.directory->c_str()), *c.directory);
    }
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.version, c.version);
}

// -d and -D both set the directory, keeping the rest of the argument verbatim, spaces, a star and
// non-ASCII bytes included. Unlike /L and /S, a slash-led word sets no directory. --help and
// --version match only exactly and case-sensitively, and an -L before -D hides it.
INSTANTIATE_TEST_SUITE_P(
    Table, DirectoryAndWords,
    ::testing::Values(DirectoryCase{{"-S", "-D/srv/t"}, "/srv/t", false, false},
                      DirectoryCase{{"-d/srv/t", "-Drel/t"}, "rel/t", false, false},  // the last one counts
                      DirectoryCase{{"-D"}, "", false, false},
                      DirectoryCase{{"-D/a b/\xF0\x9F\x98\x80*"}, "/a b/\xF0\x9F\x98\x80*", false, false},
                      // A path given as an argument is no option.
                      DirectoryCase{{"/data/t", "/Data"}, std::nullopt, false, false},
                      DirectoryCase{{"-Lde", "-D/srv/t"}, std::nullopt, false, false},  // -L ends the scan
                      DirectoryCase{{"--help"}, std::nullopt, true, false},
                      DirectoryCase{{"usecwd", "--version", "-S"}, std::nullopt, false, true},
                      DirectoryCase{{"--helpme", "-help", "--Version"}, std::nullopt, false, false}));

// Each argument sits in a heap block of its exact size, so a comparison that
// reads past a short argument's end is caught by the address sanitizer.
TEST(CommandLine, FirstArgumentShorterThanUsecwdIsReadOnlyToItsEnd) {
    // The empty word checks that a zero-length first argument is not compared past its terminator;
    // only the full usecwd is expected to set useCwd.
    for (const char* word : {"", "u", "use", "usecw", "usecwd"}) {
        const std::size_t size = std::strlen(word) + 1;
        const auto argument = std::make_unique<char[]>(size);
        // Copying size bytes brings the terminator along, so the block ends right after it.
        std::memcpy(argument.get(), word, size);
        const char* argv[] = {"setup", argument.get()};
        EXPECT_EQ(app::ReadCommandLine(2, argv).useCwd, std::strcmp(word, "usecwd") == 0) << word;
    }
}

}  // namespace
