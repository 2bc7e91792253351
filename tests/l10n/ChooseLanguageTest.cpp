// The choice of the language at start-up, run with the locale environment a
// user would have: the option first, then the locale, then English.
#include "l10n/MessageTable.h"

#include "LocaleEnvironment.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using stdx::nstring;
using stdx::ustring;

// One row of the parameterised test. It holds the option passed to ChooseLanguage (nullopt when
// none is given) and the variables set before the call. It also holds the expected index, language
// code and IDS_WIZARD_CANCEL text.
struct ChoiceCase {
    const char* name;
    std::optional<nstring> requested;
    std::vector<std::pair<const char*, const char*>> environment;
    std::int32_t index;
    const char16_t* code;
    const char16_t* cancel;
    // How the process locale's name begins once the locale was consulted, to
    // show the case tests what it claims; empty where that is not the point.
    const char* localeBegins;
};

// gtest prints a parameter through this overload, so a failing case is named by its name field
// rather than dumped as bytes.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

// A requested code is taken only on an exact match: "RU", "ru_RU", "" and "xx" fall back to the
// locale. "ar" is chosen but keeps English texts. LC_ALL wins over LANG. C, POSIX, an uninstalled
// locale and a mix of categories all end in English, index 5. A mixed locale's name, as setlocale
// reports it, begins with "LC_".
const ChoiceCase kCases[] = {
    {"OptionRuSelectsRussian", nstring("ru"), {{"LANG", "de_DE.UTF-8"}}, 17, u"ru", u"Отмена", ""},
    {"OptionInCapitalsFallsToTheLocale", nstring("RU"), {{"LANG", "de_DE.UTF-8"}}, 8, u"de", u"Abbrechen", "de_DE"},
    {"OptionWithRegionFallsToTheLocale", nstring("ru_RU"), {{"LANG", "fr_FR.UTF-8"}}, 6, u"fr", u"Annuler", "fr_FR"},
    {"BareOptionFallsToTheLocale", nstring(""), {{"LANG", "ru_RU.UTF-8"}}, 17, u"ru", u"Отмена", "ru_RU"},
    {"UnknownOptionFallsToTheLocale", nstring("xx"), {{"LANG", "ru_RU.UTF-8"}}, 17, u"ru", u"Отмена", "ru_RU"},
    {"OptionArGivesEnglishTexts", nstring("ar"), {{"LANG", "ru_RU.UTF-8"}}, 22, u"ar", u"Cancel", ""},
    {"OptionHuSelectsHungarian", nstring("hu"), {}, 10, u"hu", u"Mégsem", ""},
    {"OptionElSelectsGreek", nstring("el"), {}, 18, u"el", u"Ακύρωση", ""},
    {"LocaleRuSelectsRussian", std::nullopt, {{"LANG", "ru_RU.UTF-8"}}, 17, u"ru", u"Отмена", "ru_RU.UTF-8"},
    {"LcAllOverridesLang", std::nullopt, {{"LANG", "ru_RU.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}}, 8, u"de",
     u"Abbrechen", "de_DE"},
    {"LocaleCGivesEnglish", std::nullopt, {{"LANG", "C"}}, 5, u"en", u"Cancel", "C"},
    {"LocalePosixGivesEnglish", std::nullopt, {{"LC_ALL", "POSIX"}}, 5, u"en", u"Cancel", ""},
    {"LocaleCUtf8GivesEnglish", std::nullopt, {{"LANG", "C.UTF-8"}}, 5, u"en", u"Cancel", "C.UTF-8"},
    {"NoLocaleVariablesGiveEnglish", std::nullopt, {}, 5, u"en", u"Cancel", "C"},
    {"UninstalledLocaleGivesEnglish", std::nullopt, {{"LANG", "xx_YY.UTF-8"}}, 5, u"en", u"Cancel", ""},
    {"CompositeLocaleGivesEnglish", std::nullopt, {{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, 5,
     u"en", u"Cancel", "LC_"},
};

// The member LocaleEnvironment clears the locale variables before each case and restores the
// variables, the process locale and the current language after it.
class ChooseLanguageTest : public zqtest::TempDirTest, public testing::WithParamInterface<ChoiceCase> {
protected:
    l10ntest::LocaleEnvironment environment_;
};

// Checks that ChooseLanguage both returns the choice and makes it current, that GetMessage then
// reads that language, and that the process locale was taken from the environment.
TEST_P(ChooseLanguageTest, ChoosesAndMakesCurrent) {
    const ChoiceCase& c = GetParam();
    // Set reloads the stdx conversion locale after each variable, so the conversions already
    // follow the case's environment when ChooseLanguage runs.
    for (const auto& [name, value] : c.environment) {
        environment_.Set(name, value);
    }
    const l10n::LanguageChoice choice = l10n::ChooseLanguage(c.requested);
    EXPECT_EQ(choice.index, c.index);
    EXPECT_EQ(choice.languageCode, ustring(c.code));
    EXPECT_EQ(l10n::CurrentLanguage(), c.index);
    EXPECT_EQ(l10n::GetMessage("IDS_WIZARD_CANCEL"), ustring(c.cancel));
    // An empty localeBegins always passes, since every string starts with "". The full locale name
    // is printed on failure.
    EXPECT_TRUE(std::string(std::setlocale(LC_ALL, nullptr)).starts_with(c.localeBegins))
        << std::setlocale(LC_ALL, nullptr);
}

// The generator names each instance by its case's name field. These names must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ChooseLanguageTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ChoiceCase>& param) { return param.param.name; });

// ChooseLanguage is called again for every key, so each text is read once under ar and once under
// en. The local LocaleEnvironment restores the starting language at the end.
TEST(ChooseLanguage, ArTextsEqualTheEnglishOnes) {
    l10ntest::LocaleEnvironment environment;
    for (const auto& [key, english] : l10n::GetMessageTable().at(l10n::kEnglishIndex).texts) {
        l10n::ChooseLanguage(nstring("ar"));
        const ustring ar = l10n::GetMessage(nstring(key.data(), key.size()));
        l10n::ChooseLanguage(nstring("en"));
        EXPECT_EQ(ar, l10n::GetMessage(nstring(key.data(), key.size()))) << key;
        // Without this check, a key with no text in either language would pass by comparing two
        // empty strings.
        EXPECT_FALSE(ar.empty()) << key;
    }
}

// A locale whose whole name is the two letters "de" is looked up whole. No
// such locale is installed, so the test compiles one into its own directory.
class TwoLetterLocaleTest : public zqtest::TempDirTest {
protected:
    l10ntest::LocaleEnvironment environment_;
};

// localedef builds a locale named exactly "de" into the test's directory. LOCPATH points the C
// library at it, and LANG then names it.
TEST_F(TwoLetterLocaleTest, SelectsItsLanguage) {
    const std::string locales = (Root() / "locales").string();
    std::filesystem::create_directory(locales);
    const std::string command = "localedef -i de_DE -f UTF-8 '" + locales + "/de' >/dev/null 2>&1";
    // The command's output is discarded, so this message is the only sign that the locale could
    // not be built.
    ASSERT_EQ(std::system(command.c_str()), 0) << "localedef could not build the locale";
    environment_.Set("LOCPATH", locales);
    environment_.Set("LANG", "de");
    const l10n::LanguageChoice choice = l10n::ChooseLanguage(std::nullopt);
    // An ASSERT here stops the test: if "de" was not loaded, the checks below would not test a
    // two-letter name.
    ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "de");
    // Index 8 with code de, the same choice the locale de_DE gives in the parameterised cases.
    EXPECT_EQ(choice.index, 8);
    EXPECT_EQ(choice.languageCode, ustring(u"de"));
    EXPECT_EQ(l10n::GetMessage("IDS_WIZARD_BACK"), ustring(u"< Zurück"));
}

}  // namespace
