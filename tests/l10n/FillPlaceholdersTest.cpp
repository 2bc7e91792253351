/*
 * Tests FillPlaceholders, which puts values from a list of name and value pairs in place of the
 * {name} placeholders in a UTF-16 pattern. It runs first on hand-written patterns that probe
 * braces, case, spacing, repeated names and empty values, then on the catalogue's texts. Those are
 * read through GetMessage after the current language is switched with SetCurrentLanguage and
 * FindLanguage. The last test saves and restores the current language itself rather than holding a
 * LocaleEnvironment.
 */
#include "LocaleEnvironment.h"
#include "l10n/MessageTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using stdx::ustring;

// A pattern and the exact text expected once it is filled with the fixed list below.
struct FillCase {
    const char16_t* pattern;
    const char16_t* filled;
};

// Each pattern is filled with path = "/home/u/tmplts", file = "a{path}b",
// code = "" and reason twice, first "full", then "other".
constexpr FillCase kCases[] = {
    {u"", u""},
    {u"No placeholders at all.", u"No placeholders at all."},
    {u"{path}", u"/home/u/tmplts"},
    {u"Expected location: {path}", u"Expected location: /home/u/tmplts"},
    {u"{path} is expected", u"/home/u/tmplts is expected"},
    {u"{path}{path}", u"/home/u/tmplts/home/u/tmplts"},
    {u"{file}: {reason}", u"a{path}b: full"},          // an inserted value is not filled again
    {u"Error {code}.", u"Error ."},                    // an empty value takes the placeholder away
    {u"{product} ({vendor})", u"{product} ({vendor})"},  // unlisted names stay
    {u"{Path} {PATH} { path} {path }", u"{Path} {PATH} { path} {path }"},
    {u"{}", u"{}"},
    {u"{{path}}", u"{/home/u/tmplts}"},
    {u"{x {path}", u"{x /home/u/tmplts"},
    {u"} {path", u"} {path"},
    {u"{path", u"{path"},
    {u"path}", u"path}"},
    {u"{reason}", u"full"},  // the first value given for a name wins
    {u"Файл {file}։ 错误 {code}。", u"Файл a{path}b։ 错误 。"},
};

// Every case gets the same five pairs, with reason listed twice. Only an exact "{name}" of a
// listed name is replaced, so "{{path}}" keeps its outer braces: "{" + "/home/u/tmplts" + "}". The
// value "a{path}b" inserted for {file} is not scanned again.
TEST(FillPlaceholders, ReplacesListedNamesOnly) {
    for (const FillCase& c : kCases) {
        const ustring filled = l10n::FillPlaceholders(ustring(c.pattern), {{u"path", u"/home/u/tmplts"},
                                                                          {u"file", u"a{path}b"},
                                                                          {u"code", u""},
                                                                          {u"reason", u"full"},
                                                                          {u"reason", u"other"}});
        // PrintToString finds the stdx PrintTo overload declared in LocaleEnvironment.h, so a
        // failing pattern is shown as readable UTF-8 rather than as code units.
        EXPECT_EQ(filled, ustring(c.filled)) << ::testing::PrintToString(ustring(c.pattern));
    }
}

// With an empty list, no name matches, and every placeholder is left as written.
TEST(FillPlaceholders, WithoutValuesThePatternStays) {
    EXPECT_EQ(l10n::FillPlaceholders(ustring(u"{path} and {file}"), {}), ustring(u"{path} and {file}"));
}

// The catalogue's own texts, filled as the program fills them, in languages
// that place and punctuate the names differently.
TEST(FillPlaceholders, FillsTheCataloguesTexts) {
    // The language code to make current, the key to read, and the text expected after filling.
    struct CatalogueCase {
        const char* code;
        const char* key;
        const char16_t* filled;
    };
    // The rows check what each catalogue text does with the names. In zh the vendor sits in
    // full-width parentheses, and in fr a no-break space (U+00A0) comes before the colon. The
    // reason value is inserted as given in every language, so the en row also ends in "disque
    // plein".
    const CatalogueCase cases[] = {
        {"en", "IDS_WELCOME_SENTENCE", u"Welcome to the product installation program Atlas (Zq Ltd)."},
        {"zh", "IDS_WELCOME_SENTENCE", u"欢迎使用 Atlas（Zq Ltd）的安装程序。"},
        {"tr", "IDS_WELCOME_SENTENCE", u"Atlas (Zq Ltd) ürününün kurulum programına hoş geldiniz."},
        {"fr", "IDS_ERROR_DETAIL", u"a.cfg\u00a0: disque plein"},
        {"en", "IDS_ERROR_DETAIL", u"a.cfg: disque plein"},
        {"en", "IDS_ERROR_KITPATH", u"Expected location: /opt/kit/zqp8.dpk"},
        {"de", "IDS_REASON_OTHER", u"Das System hat den Fehler 28 gemeldet."},
    };
    // Saved here because this test holds no LocaleEnvironment. Other tests in the same process
    // expect the language they find to be left unchanged.
    const std::int32_t previous = l10n::CurrentLanguage();
    for (const CatalogueCase& c : cases) {
        // FindLanguage gives the table index of an exactly matching code, and that index becomes
        // the one GetMessage reads from.
        l10n::SetCurrentLanguage(l10n::FindLanguage(c.code));
        const ustring filled = l10n::FillPlaceholders(l10n::GetMessage(c.key), {{u"product", u"Atlas"},
                                                                              {u"vendor", u"Zq Ltd"},
                                                                              {u"file", u"a.cfg"},
                                                                              {u"reason", u"disque plein"},
                                                                              {u"path", u"/opt/kit/zqp8.dpk"},
                                                                              {u"code", u"28"}});
        EXPECT_EQ(filled, ustring(c.filled)) << c.code << " " << c.key;
    }
    // Reached even after a failed EXPECT_EQ, since EXPECT checks do not leave the test.
    l10n::SetCurrentLanguage(previous);
}

}  // namespace
