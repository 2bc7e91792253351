/*
 * Tests lookups in the message table. It covers the English default before any choice, exact
 * matching of language codes and of message keys, and empty texts for an index with no language.
 * It also covers independence from the user's locale and reading from two threads at once. Every
 * test here that changes the current language holds a LocaleEnvironment, so the language is
 * restored when the test ends.
 */
#include "l10n/MessageTable.h"

#include "LocaleEnvironment.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace {

using stdx::nstring;
using stdx::ustring;

// Holds only if no test run earlier in the process left another language current.
TEST(MessageTable, BeforeAnyChoiceTheTextsAreEnglish) {
    EXPECT_EQ(l10n::CurrentLanguage(), l10n::kEnglishIndex);
    EXPECT_EQ(l10n::GetMessage("IDS_ERROR_NOSOURCE"), ustring(u"Distribution kit file zqp8.dpk not found."));
    EXPECT_EQ(l10n::GetMessage("IDR_MAINFRAME"), ustring(u"Installing configuration"));
}

// Index 0 means no language. A code that is empty, differently cased, has a region, is shorter or
// longer, or carries a leading space or a trailing NUL gets 0.
TEST(MessageTable, FindLanguageMatchesWholeCodesOnly) {
    struct Case {
        nstring code;
        std::int32_t index;
    };
    const Case cases[] = {
        {"hy", 1},  {"en", 5},  {"hu", 10}, {"ru", 17}, {"el", 18}, {"ar", 22}, {"tk", 23},
        {"", 0},    {"RU", 0},  {"Ru", 0},  {"ru_RU", 0}, {"r", 0}, {"e", 0},   {"enx", 0},
        {" en", 0}, {"xx", 0},  {"LC", 0},  {nstring("en\0", 3), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(l10n::FindLanguage(c.code), c.index) << testing::PrintToString(c.code);
    }
}

// Keys must match in length as well as bytes. The key built with an explicit length of 16 ends in
// a NUL and finds nothing.
TEST(MessageTable, KeysAreComparedByteForByteOverTheirWholeLength) {
    const nstring wrongKeys[] = {
        "IDS_NO_SUCH_KEY", "ids_wizard_back", "IDS_WIZARD_BAC", "IDS_WIZARD_BACK ", " IDS_WIZARD_BACK",
        "IDS_WIZARD_BACKX", "", nstring("IDS_WIZARD_BACK\0", 16),
    };
    for (const nstring& key : wrongKeys) {
        EXPECT_TRUE(l10n::GetMessage(key).empty()) << testing::PrintToString(key);
    }
    EXPECT_EQ(l10n::GetMessage("IDS_WIZARD_BACK"), ustring(u"< Back"));
}

// Going back to 17, the Russian index that FindLanguage gives, shows the empty results came from
// the index and not from the key.
TEST(MessageTable, AnIndexWithoutLanguageGivesEmptyTexts) {
    l10ntest::LocaleEnvironment environment;
    for (const std::int32_t index : {0, 24, -1, 1000}) {
        l10n::SetCurrentLanguage(index);
        EXPECT_TRUE(l10n::GetMessage("IDS_WIZARD_CANCEL").empty()) << index;
    }
    l10n::SetCurrentLanguage(17);
    EXPECT_EQ(l10n::GetMessage("IDS_WIZARD_CANCEL"), ustring(u"Отмена"));
}

// The texts are UTF-8 in the program; a conversion through the user's locale
// would lose every non-ASCII text under the C locale.
TEST(MessageTable, TextsDoNotDependOnTheUsersLocale) {
    l10ntest::LocaleEnvironment environment;
    environment.Set("LC_ALL", "C");
    // An empty name makes setlocale take the locale from LC_ALL, which is now C.
    std::setlocale(LC_ALL, "");
    l10n::SetCurrentLanguage(l10n::FindLanguage("ru"));
    EXPECT_EQ(l10n::GetMessage("IDS_ERROR_NOSOURCE"), ustring(u"Файл комплекта поставки zqp8.dpk не найден."));
    l10n::SetCurrentLanguage(l10n::FindLanguage("zh"));
    EXPECT_EQ(l10n::GetMessage("IDS_WIZARD_NEXT"), ustring(u"下一步 >"));
}

// The user-interface thread and the install thread read texts at the same
// time; under ThreadSanitizer this also shows that reading shares nothing
// mutable.
TEST(MessageTable, TwoThreadsReadTextsAtOnce) {
    l10ntest::LocaleEnvironment environment;
    l10n::SetCurrentLanguage(l10n::FindLanguage("ru"));
    const ustring finish(u"Копирование завершено...");
    const ustring error(u"Ошибка установки");
    constexpr int kRounds = 2000;
    // Each thread counts into its own int, so the two threads write no shared counter. Only the
    // table is read by both.
    auto read = [&](const char* key, const ustring& expected, int& mismatches) {
        for (int i = 0; i < kRounds; ++i) {
            if (!(l10n::GetMessage(key) == expected)) {
                ++mismatches;
            }
        }
    };
    int installMismatches = 0;
    int interfaceMismatches = 0;
    // std::thread copies its arguments. std::ref is needed for the lambda's int& to reach the
    // caller's counter, and std::cref avoids copying the expected text.
    std::thread installThread(read, "IDS_INSTALL_FINISH", std::cref(finish), std::ref(installMismatches));
    std::thread interfaceThread(read, "IDS_INSTALL_ERROR", std::cref(error), std::ref(interfaceMismatches));
    // Both threads are joined before the counters are read, so every increment is visible.
    installThread.join();
    interfaceThread.join();
    EXPECT_EQ(installMismatches, 0);
    EXPECT_EQ(interfaceMismatches, 0);
}

}  // namespace
