// The one spelling of a template directory, for paths typed into the
// wizard and given to dpk.
#include "core/TemplateDirectory.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

// One table row: a path as typed and the spelling NormalTemplateDirectory must give it, or nullopt
// when the path must be refused.
struct Typed {
    std::u16string typed;
    std::optional<std::u16string> spelled;
};

class TypedDirectory : public ::testing::TestWithParam<Typed> {};

TEST_P(TypedDirectory, IsSpelledTheOneWay) {
    // The typed text is passed by pointer and length, so the lone surrogate in the last case
    // reaches the function as typed.
    const std::optional<stdx::ustring> spelled = core::NormalTemplateDirectory(stdx::ustring(GetParam().typed.data(), GetParam().typed.size()));
    ASSERT_EQ(spelled.has_value(), GetParam().spelled.has_value());
    if (spelled) {
        EXPECT_TRUE(std::u16string(spelled->c_str(), spelled->size()) == *GetParam().spelled);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypedDirectory,
    ::testing::Values(Typed{u"/home/u/t", u"/home/u/t"}, Typed{u"/home/u/./x/../t", u"/home/u/t"},
                      Typed{u"/home//u///t/", u"/home/u/t/"}, Typed{u"/..", u"/"},
                      Typed{u"/t/\U0001F600 *\n", u"/t/\U0001F600 *\n"},
                      // Relative paths would be taken from wherever the
                      // program was started.
                      Typed{u"t", std::nullopt}, Typed{u"./t", std::nullopt}, Typed{u"", std::nullopt},
                      // Half a surrogate pair names no file.
                      Typed{std::u16string(u"/t/") + char16_t(0xD800), std::nullopt}));

class CommandLineDirectory : public zqtest::TempDirTest {};

TEST_F(CommandLineDirectory, RelativePathsStartAtTheWorkingDirectory) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::create_directories(Root() / "w");
    std::filesystem::current_path(Root() / "w");
    // Given a narrow string, a relative path is taken from the working directory set just above,
    // where the UTF-16 table refuses relative paths.
    const std::string spelled = core::NormalTemplateDirectory("x/../t");
    const std::string dotted = core::NormalTemplateDirectory("./t/.");
    // The working directory is process-wide, so it is put back before the checks and later tests
    // do not start under Root().
    std::filesystem::current_path(before);

    EXPECT_EQ(spelled, (Root() / "w" / "t").string());
    // The final '.' leaves an empty last component, so '/' is kept: '<Root>/w/t/'.
    EXPECT_EQ(dotted, (Root() / "w" / "t").string() + "/");
}

}  // namespace
