// The catalogue's data: every language complete, its texts well-formed, in
// its own script, and keeping what the English texts keep literally.
#include "l10n/MessageTable.h"

#include "LocaleEnvironment.h"
#include "stdx/Convert.h"
#include "stdx/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using stdx::nstring;
using stdx::ustring;

// One reference entry: the key the program looks up and the exact UTF-8 text that en and ar must
// hold for it.
struct ReferenceText {
    std::string_view key;
    std::string_view text;
};

// The test's own list of every key. Its length is the number of keys each language must have. Its
// texts supply the names, ellipses, mnemonics, full stops and placeholders that every translation
// is measured against.
constexpr ReferenceText kEnglish[] = {
    {"IDS_WIZARD_BACK", "< Back"},
    {"IDS_WIZARD_NEXT", "Next >"},
    {"IDS_WIZARD_FINISH", "Finish"},
    {"IDS_WIZARD_CANCEL", "Cancel"},
    {"IDS_ACCEPT_CANCEL", "Do you really want to cancel installation?"},
    {"IDS_TITLE_INSTALLER", "Installing configuration"},
    {"IDS_PREPARECOPY", "Preparing to copy..."},
    {"IDS_INSTALL_ERROR", "Installation error"},
    {"IDS_ERROR_NOSOURCE", "Distribution kit file zqp8.dpk not found."},
    {"IDS_ERROR_NOTARGET", "Installation of templates to the current directory is not supported."},
    {"IDS_ERROR_NOSPACE", "Insufficient space available in the directory Temp."},
    {"IDS_CHOOSEDIR_FOLDER", "&Folder:"},
    {"IDS_CHOOSEDIR_TITLE", "Choose Directory"},
    {"IDR_MAINFRAME", "Installing configuration"},
    {"IDS_SETUP_EMPTYTARGET", "Specify correct path to template directory."},
    {"IDS_INSTALL_FINISH", "Copying complete..."},
    {"IDS_ERROR_DAMAGEDSOURCE",
     "Distribution kit file zqp8.dpk corrupted or not designed for this installation program."},
    {"IDS_DEFPRODUCT", "<Product>"},
    {"IDS_DEFPROVIDER", "<Vendor>"},
    {"IDS_SUCCESS_FINISH", "Configuration installed successfully."},
    {"IDS_SUCCESS_OPENDESCR", "Open description of distribution package"},
    {"IDS_PROGRESS_START", "Files being copied..."},
    {"IDS_ERROR_FINISH",
     "An error occurred during the installation process. Installation canceled. Template directory has not been "
     "changed."},
    {"IDS_CANCEL_FINISH", "Installation canceled. Template directory has not been changed."},
    {"IDS_BROWSE_SELDIR", "Directory selected:"},
    {"IDS_BROWSE_OK", "Select"},
    {"IDS_BROWSE_CANCEL", "Cancel"},
    {"IDS_WELCOME_TITLE", "Welcome to the product installation program"},
    {"IDS_SETUP_EXISTEDTARGET",
     "The installation directory contains files that may be changed during the installation process. Do you want "
     "to continue?"},
    {"IDS_DESTINATION_PROMPT",
     "Specify path to template directory. The installation program will install templates and configuration files "
     "to the specified directory."},
    {"IDS_TEMPLATE_CATALOG", "Template directory:"},
    {"IDS_ANSWER_YES", "Yes"},
    {"IDS_ANSWER_NO", "No"},
    {"IDS_ANSWER_OK", "OK"},
    {"IDS_PROGRESS_CANCELLING", "Canceling the installation. Restoring the template directory..."},
    {"IDS_WELCOME_SENTENCE", "Welcome to the product installation program {product} ({vendor})."},
    {"IDS_ERROR_KITPATH", "Expected location: {path}"},
    {"IDS_ERROR_DETAIL", "{file}: {reason}"},
    {"IDS_REASON_NOTFOUND", "The file or folder was not found."},
    {"IDS_REASON_INTHEWAY", "A file stands where a folder must be."},
    {"IDS_REASON_DISKFULL", "There is not enough space on the disk."},
    {"IDS_REASON_LOCKED", "Another installation is writing to this directory."},
    {"IDS_REASON_NOMEMORY", "There is not enough memory."},
    {"IDS_REASON_KEPT", "Some replaced files could not be put back; they are kept in this directory."},
    {"IDS_REASON_LINK", "This link is not followed, because it leads to a directory of another user."},
    {"IDS_REASON_OTHERDISK",
     "This directory is on another disk than the template directory, so the installation could not undo its changes "
     "there."},
    {"IDS_REASON_FOREIGN",
     "This unfinished installation belongs to another user. That user can end it by running the installation again."},
    {"IDS_REASON_OTHER", "The system reported error {code}."},
    {"IDS_ERROR_BADSIGNATURE",
     "The signature of distribution kit file zqp8.dpk is not valid. The kit or its signature was changed after "
     "signing, so the kit is not installed."},
    {"IDS_ERROR_UNTRUSTEDKEY",
     "Distribution kit file zqp8.dpk is signed with key {key}, which is not among the trusted keys. The kit is not "
     "installed."},
    {"IDS_ERROR_UNSIGNEDKIT",
     "Distribution kit file zqp8.dpk is not signed, and only signed kits may be installed on this computer. The kit "
     "is not installed."},
    {"IDS_WELCOME_SIGNED", "The kit is signed by {signer}, and the signature has been verified."},
    {"IDS_ERROR_CHECKSUMUNREADABLE", "The checksum file {file} cannot be read. The kit is not installed."},
    {"IDS_ERROR_UNSAFEKEYS",
     "The trusted keys file {file} can be changed by other users. The kit is not installed."},
};

// What the tests know about one language: its table index and code, its exact cancel label, an
// optional script range, letters proper to it, and its full stop and ellipsis.
struct LanguageFacts {
    // The key of the message table, and the value that SetCurrentLanguage takes.
    std::int32_t index;
    const char* code;
    const char16_t* cancel;
    // The script's letters, where the language has a script of its own.
    char16_t scriptLow;
    char16_t scriptHigh;
    // Letters of which at least one appears somewhere in the language's texts:
    // they tell it from English and from its neighbours in the same script.
    const char16_t* ownLetters;
    // What ends a sentence that English ends with a full stop.
    const char16_t* fullStop;
    // What stands for the English "...": Chinese writes its own ellipsis.
    std::string_view ellipsis = "...";
};

// A script range of kLatin to kLatin means the language has no script of its own; the script test
// skips such rows.
constexpr char16_t kLatin = 0;

// One row per language, with indices 1 to 23. ar carries the English cancel label and no own
// letters, because its texts are the English ones. hy and zh have their own full stop, and only zh
// has its own ellipsis.
constexpr LanguageFacts kLanguages[] = {
    {1, "hy", u"Չեղարկել", u'\u0531', u'\u058F', u"", u"։"},
    {2, "az", u"Ləğv et", kLatin, kLatin, u"ə", u"."},
    {3, "bg", u"Отказ", u'\u0400', u'\u04FF', u"ъ", u"."},
    {4, "zh", u"取消", u'\u4E00', u'\u9FFF', u"", u"。", "……"},
    {5, "en", u"Cancel", kLatin, kLatin, u"", u"."},
    {6, "fr", u"Annuler", kLatin, kLatin, u"éèêàçô", u"."},
    {7, "ka", u"გაუქმება", u'\u10D0', u'\u10FF', u"", u"."},
    {8, "de", u"Abbrechen", kLatin, kLatin, u"äöüß", u"."},
    {9, "es", u"Cancelar", kLatin, kLatin, u"áéíóúñ¿", u"."},
    {10, "hu", u"Mégsem", kLatin, kLatin, u"őű", u"."},
    {11, "it", u"Annulla", kLatin, kLatin, u"àèéìòù", u"."},
    {12, "kk", u"Бас тарту", u'\u0400', u'\u04FF', u"әғқңөұүһі", u"."},
    {13, "lv", u"Atcelt", kLatin, kLatin, u"āēīūčšžļņķģ", u"."},
    {14, "lt", u"Atsisakyti", kLatin, kLatin, u"ąčęėįšųūž", u"."},
    {15, "pl", u"Anuluj", kLatin, kLatin, u"ąćęłńóśźż", u"."},
    {16, "ro", u"Revocare", kLatin, kLatin, u"ăâîșț", u"."},
    {17, "ru", u"Отмена", u'\u0400', u'\u04FF', u"ыэё", u"."},
    {18, "el", u"Ακύρωση", u'\u0370', u'\u03FF', u"", u"."},
    {19, "tr", u"İptal", kLatin, kLatin, u"ıİğş", u"."},
    {20, "uk", u"Скасувати", u'\u0400', u'\u04FF', u"іїєґ", u"."},
    {21, "vi", u"Hủy bỏ", kLatin, kLatin, u"ăâđêôơư", u"."},
    {22, "ar", u"Cancel", kLatin, kLatin, u"", u"."},
    {23, "tk", u"Ýatyrmak", kLatin, kLatin, u"ýňäžşçöü", u"."},
};

// Names that stay as they are in every language.
constexpr std::string_view kNames[] = {"zqp8.dpk", "Temp"};

// Linear search. An unknown key throws, so a key that the catalogue holds but the reference lacks
// fails the test as an exception.
std::string_view EnglishText(std::string_view key) {
    for (const ReferenceText& reference : kEnglish) {
        if (reference.key == key) {
            return reference.text;
        }
    }
    throw std::invalid_argument("no such key in the test's English table");
}

// The raw UTF-8 texts as stored; at throws when the index is absent.
const l10n::LanguageTable& TextsOf(const LanguageFacts& language) {
    return l10n::GetMessageTable().at(language.index).texts;
}

// ar holds the English texts, so, like en, it is exempt wherever a translation must differ from
// English.
bool IsEnglishOrItsCopy(const LanguageFacts& language) {
    return std::string_view(language.code) == "en" || std::string_view(language.code) == "ar";
}

// Throws for a code not in kLanguages, so a mistyped code in a test fails loudly.
const LanguageFacts& Language(std::string_view code) {
    for (const LanguageFacts& language : kLanguages) {
        if (code == language.code) {
            return language;
        }
    }
    throw std::invalid_argument("no such language in the test's list");
}

// A text of a language as the program hands it out.
std::u16string Message(const LanguageFacts& language, std::string_view key) {
    // The current language is kept outside this function, so it is restored after the lookup;
    // later Message calls and tests then see the language they set.
    const std::int32_t previous = l10n::CurrentLanguage();
    l10n::SetCurrentLanguage(language.index);
    // GetMessage returns the text decoded to UTF-16, which is what the char16_t literals in the
    // tests compare with.
    const ustring text = l10n::GetMessage(nstring(key.data(), key.size()));
    l10n::SetCurrentLanguage(previous);
    return std::u16string(text.data(), text.size());
}

template <class Unit>
bool IsAsciiLetter(Unit unit) {
    // Only ASCII letters count, so accented, Cyrillic or CJK letters next to a word do not join it
    // to the word.
    return (unit >= Unit('a') && unit <= Unit('z')) || (unit >= Unit('A') && unit <= Unit('Z'));
}

// The next place from `from` where `word` stands alone, not inside a longer
// word ("Temp" in "Template").
std::size_t FindWord(std::string_view text, std::string_view word, std::size_t from = 0) {
    // A hit counts only if no ASCII letter touches it on either side. In "Template", "Temp" is
    // followed by 'l' and skipped, and the search resumes one past that hit.
    for (auto at = text.find(word, from); at != text.npos; at = text.find(word, at + 1)) {
        const auto end = at + word.size();
        if ((at == 0 || !IsAsciiLetter(text[at - 1])) && (end == text.size() || !IsAsciiLetter(text[end]))) {
            return at;
        }
    }
    return text.npos;
}

std::size_t CountWord(std::string_view text, std::string_view word) {
    std::size_t count = 0;
    // The next search starts after the whole word, so hits never overlap.
    for (auto at = FindWord(text, word); at != text.npos; at = FindWord(text, word, at + word.size())) {
        ++count;
    }
    return count;
}

// The placeholders of a text, sorted: each "{name}" whole, each brace that
// opens or closes none on its own, so that a broken one differs too.
std::vector<std::string_view> PlaceholdersOf(std::string_view text) {
    std::vector<std::string_view> found;
    // Walks from brace to brace. A '{' whose next brace is '}' yields the whole "{name}"; any
    // other brace yields itself alone. For "a {x} b}" the parts are "{x}" and "}", so a stray
    // brace changes the result.
    for (auto at = text.find_first_of("{}"); at != text.npos; at = text.find_first_of("{}", at)) {
        const auto next = text.find_first_of("{}", at + 1);
        const bool whole = text[at] == '{' && next != text.npos && text[next] == '}';
        const auto end = whole ? next + 1 : at + 1;
        found.push_back(text.substr(at, end - at));
        at = end;
    }
    // Sorted so that a translation may put its placeholders in another order and still match.
    std::sort(found.begin(), found.end());
    return found;
}

std::string WithoutPlaceholders(std::string_view text) {
    std::string rest;
    std::size_t done = 0;
    // Cuts each '{' through its next '}', so "x {a} y" gives "x  y". An unmatched '{' stops the
    // cutting, and the rest is kept as is.
    for (auto open = text.find('{'); open != text.npos; open = text.find('{', done)) {
        const auto close = text.find('}', open);
        if (close == text.npos) {
            break;
        }
        rest.append(text.substr(done, open - done));
        done = close + 1;
    }
    rest.append(text.substr(done));
    return rest;
}

// Texts such as "{file}: {reason}" have no words to translate.
bool HasWords(std::string_view englishText) {
    // With placeholders removed, "{file}: {reason}" leaves ": ", which has no ASCII letter.
    const std::string rest = WithoutPlaceholders(englishText);
    return std::any_of(rest.begin(), rest.end(), IsAsciiLetter<char>);
}

std::size_t Count(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    // The count does not overlap, so "......" holds two "...".
    for (auto at = text.find(part); at != text.npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The text without the names, the placeholders and the mnemonic markers,
// together with a Latin mnemonic letter ("(&F)" in Chinese), decoded.
std::u16string WithoutLatinParts(std::string_view utf8) {
    // Placeholders go first. Then every standalone kNames word goes, then each '&' together with
    // an ASCII letter after it. So "(&F)" leaves "()", while an '&' before a non-Latin letter
    // leaves that letter for the script check.
    std::string text = WithoutPlaceholders(utf8);
    for (const std::string_view name : kNames) {
        // The search restarts from the beginning after each erase, because erasing shifts later
        // positions.
        for (auto at = FindWord(text, name); at != text.npos; at = FindWord(text, name)) {
            text.erase(at, name.size());
        }
    }
    for (auto at = text.find('&'); at != text.npos; at = text.find('&')) {
        const bool latinMnemonic = at + 1 < text.size() && IsAsciiLetter(text[at + 1]);
        text.erase(at, latinMnemonic ? 2 : 1);
    }
    // What is left is decoded to UTF-16, so script ranges can be compared unit by unit.
    const ustring decoded = stdx::FromUtf8(text.data(), text.size());
    return std::u16string(decoded.data(), decoded.size());
}

bool HasAsciiLetter(std::u16string_view text) {
    return std::any_of(text.begin(), text.end(), IsAsciiLetter<char16_t>);
}

// Both ends of the range count.
bool HasUnitIn(std::u16string_view text, char16_t low, char16_t high) {
    for (const char16_t unit : text) {
        if (unit >= low && unit <= high) {
            return true;
        }
    }
    return false;
}

// The table must hold exactly the 23 listed languages, each under its own index with its code.
// FindLanguage must map each code back to that index.
TEST(Catalogue, OffersExactlyTheListedLanguages) {
    const l10n::MessageTable& table = l10n::GetMessageTable();
    ASSERT_EQ(table.size(), std::size(kLanguages));
    for (const LanguageFacts& language : kLanguages) {
        ASSERT_EQ(table.count(language.index), 1u) << language.code;
        const l10n::LanguageEntry& entry = table.at(language.index);
        EXPECT_EQ(entry.index, language.index);
        EXPECT_EQ(entry.code, nstring(language.code));
        EXPECT_EQ(l10n::FindLanguage(language.code), language.index) << language.code;
    }
}

TEST(Catalogue, EveryLanguageHasEveryKeyAndNoOther) {
    for (const LanguageFacts& language : kLanguages) {
        const l10n::LanguageTable& texts = TextsOf(language);
        // Equal sizes, with every reference key found, leave no room for an extra key; an empty
        // text counts as missing.
        EXPECT_EQ(texts.size(), std::size(kEnglish)) << language.code;
        for (const ReferenceText& reference : kEnglish) {
            const auto text = texts.find(reference.key);
            ASSERT_NE(text, texts.end()) << language.code << " lacks " << reference.key;
            EXPECT_FALSE(text->second.empty()) << language.code << " " << reference.key;
        }
    }
}

TEST(Catalogue, EnglishAndArHoldTheEnglishTexts) {
    for (const char* code : {"en", "ar"}) {
        // The languages are found through FindLanguage, not through the test's own indices.
        const l10n::LanguageTable& texts = l10n::GetMessageTable().at(l10n::FindLanguage(code)).texts;
        for (const ReferenceText& reference : kEnglish) {
            EXPECT_EQ(texts.at(reference.key), reference.text) << code << " " << reference.key;
        }
    }
}

TEST(Catalogue, EachLanguageHasItsOwnCancelText) {
    for (const LanguageFacts& language : kLanguages) {
        // Goes through the program's lookup, so decoding to UTF-16 is checked along with the
        // stored text.
        EXPECT_EQ(Message(language, "IDS_WIZARD_CANCEL"), language.cancel) << language.code;
    }
    EXPECT_EQ(Message(Language("el"), "IDS_WIZARD_BACK"), u"< Πίσω");
    EXPECT_EQ(Message(Language("ru"), "IDS_WIZARD_BACK"), u"< Назад");
    EXPECT_EQ(Message(Language("ru"), "IDS_WIZARD_NEXT"), u"Далее >");
}

TEST(Catalogue, TitleAndBrowseCancelRepeatTheirCounterparts) {
    for (const LanguageFacts& language : kLanguages) {
        const l10n::LanguageTable& texts = TextsOf(language);
        EXPECT_EQ(texts.at("IDR_MAINFRAME"), texts.at("IDS_TITLE_INSTALLER")) << language.code;
        // Polish is the one language whose browse cancel label differs from the wizard's.
        if (std::string_view(language.code) == "pl") {
            EXPECT_EQ(Message(language, "IDS_BROWSE_CANCEL"), u"Anulowanie");
        } else {
            EXPECT_EQ(texts.at("IDS_BROWSE_CANCEL"), texts.at("IDS_WIZARD_CANCEL")) << language.code;
        }
    }
}

TEST(Catalogue, NamesEllipsesAndMnemonicsAreKeptWhereEnglishHasThem) {
    for (const LanguageFacts& language : kLanguages) {
        const l10n::LanguageTable& texts = TextsOf(language);
        // Each pair is an English mark and the language's own mark: "..." may become another
        // ellipsis, and '&' stays '&'.
        const std::pair<std::string_view, std::string_view> marks[] = {{"...", language.ellipsis}, {"&", "&"}};
        for (const ReferenceText& reference : kEnglish) {
            const std::string_view text = texts.at(reference.key);
            for (const std::string_view name : kNames) {
                // kNames words must appear as often as in English, and never inside a longer word.
                EXPECT_EQ(CountWord(text, name), CountWord(reference.text, name))
                    << language.code << " " << reference.key << " \"" << name << "\": " << text;
            }
            for (const auto& [english, own] : marks) {
                // The language's mark must appear as often as the English mark does in English.
                // Where the two marks differ, the English form must not appear at all; for zh,
                // "..." is then forbidden.
                EXPECT_EQ(Count(text, own), Count(reference.text, english))
                    << language.code << " " << reference.key << " \"" << own << "\": " << text;
                EXPECT_TRUE(own == english || Count(text, english) == 0)
                    << language.code << " " << reference.key << " writes \"" << english << "\": " << text;
            }
            // Only the first '&' is checked: it must not end the text and must be followed by
            // something other than a space.
            const auto mnemonic = text.find('&');
            if (mnemonic != text.npos) {
                ASSERT_LT(mnemonic + 1, text.size()) << language.code;
                EXPECT_NE(text[mnemonic + 1], ' ') << language.code << " marks no letter: " << text;
            }
        }
    }
}

TEST(Catalogue, ArrowsAndPlaceholderBracketsAreKept) {
    for (const LanguageFacts& language : kLanguages) {
        const l10n::LanguageTable& texts = TextsOf(language);
        // The arrow buttons keep their angle brackets, with a space between the arrow and the
        // word.
        EXPECT_TRUE(texts.at("IDS_WIZARD_BACK").starts_with("< ")) << language.code;
        EXPECT_TRUE(texts.at("IDS_WIZARD_NEXT").ends_with(" >")) << language.code;
        for (const char* key : {"IDS_DEFPRODUCT", "IDS_DEFPROVIDER"}) {
            const std::string_view text = texts.at(key);
            EXPECT_TRUE(text.starts_with('<') && text.ends_with('>')) << language.code << " " << key;
        }
    }
}

// glibc's UTF-8 decoder under C.UTF-8 is the reference: it stops at the first
// ill-formed byte, so a text it does not decode whole to the same units as
// the program does is not valid UTF-8.
TEST(Catalogue, EveryTextIsValidUtf8WithinTheBasicPlane) {
    l10ntest::LocaleEnvironment environment;
    environment.Set("LC_ALL", "C.UTF-8");
    for (const LanguageFacts& language : kLanguages) {
        for (const auto& [key, text] : TextsOf(language)) {
            // ToUtf16 under C.UTF-8 is the reference decoding that Message's result must match
            // unit for unit.
            const ustring reference = stdx::ToUtf16(nstring(text.data(), text.size()));
            const std::u16string decoded = Message(language, key);
            EXPECT_EQ(decoded, std::u16string(reference.data(), reference.size())) << language.code << " " << key;
            for (const char byte : text) {
                // Four-byte sequences would become surrogate pairs, which the
                // program's single-unit conversions cannot carry.
                EXPECT_LT(static_cast<unsigned char>(byte), 0xF0) << language.code << " " << key;
            }
            // No unit below space, so tabs, newlines and other control characters are refused.
            for (const char16_t unit : decoded) {
                EXPECT_GE(unit, u' ') << language.code << " " << key << " holds a control character";
            }
        }
    }
}

TEST(Catalogue, TextsAreWrittenInTheLanguagesOwnScript) {
    for (const LanguageFacts& language : kLanguages) {
        // Languages written in the Latin alphabet have no range to check.
        if (language.scriptLow == kLatin) {
            continue;
        }
        for (const auto& [key, text] : TextsOf(language)) {
            const std::u16string rest = WithoutLatinParts(text);
            // Only texts with English words must show letters of the script, so pure placeholder
            // texts are exempt. Every text must lose all ASCII letters once names, placeholders
            // and Latin mnemonics are cut out.
            if (HasWords(EnglishText(key))) {
                EXPECT_TRUE(HasUnitIn(rest, language.scriptLow, language.scriptHigh)) << language.code << " " << text;
            }
            EXPECT_FALSE(HasAsciiLetter(rest)) << language.code << " " << text;
        }
    }
}

TEST(Catalogue, TranslationsAreNotEnglishAndUseTheirOwnLetters) {
    // Words that these languages write as English does.
    const std::pair<std::string_view, std::string_view> sameAsEnglish[] = {
        {"pl", "IDS_CHOOSEDIR_FOLDER"}, {"es", "IDS_ANSWER_NO"}, {"it", "IDS_ANSWER_NO"},
        {"az", "IDS_ANSWER_OK"},        {"de", "IDS_ANSWER_OK"}, {"fr", "IDS_ANSWER_OK"},
        {"hu", "IDS_ANSWER_OK"},        {"it", "IDS_ANSWER_OK"}, {"pl", "IDS_ANSWER_OK"},
        {"ro", "IDS_ANSWER_OK"},        {"vi", "IDS_ANSWER_OK"},
    };
    // sameAsEnglish pairs a language code with a key; only those pairs may equal the English text.
    for (const LanguageFacts& language : kLanguages) {
        if (IsEnglishOrItsCopy(language)) {
            continue;
        }
        const l10n::LanguageTable& texts = TextsOf(language);
        for (const ReferenceText& reference : kEnglish) {
            const bool allowed = std::find(std::begin(sameAsEnglish), std::end(sameAsEnglish),
                                           std::pair(std::string_view(language.code), reference.key)) !=
                                 std::end(sameAsEnglish);
            // Texts without words, such as "{file}: {reason}", may equal English in any language.
            if (!allowed && HasWords(reference.text)) {
                EXPECT_NE(texts.at(reference.key), reference.text) << language.code << " " << reference.key;
            }
        }
        const std::u16string_view ownLetters(language.ownLetters);
        // Rows with an empty ownLetters (hy, zh, ka, el) are not checked for letters.
        if (ownLetters.empty()) {
            continue;
        }
        bool found = false;
        for (const ReferenceText& reference : kEnglish) {
            // One listed letter anywhere in any of the language's texts is enough; the texts are
            // searched as UTF-16 through Message.
            found = found || Message(language, reference.key).find_first_of(ownLetters) != std::u16string::npos;
        }
        EXPECT_TRUE(found) << language.code << " uses none of its own letters";
    }
}

// The program fills each placeholder by its English name: one that a
// translation drops, misspells or adds would show as raw braces or lose the
// path, file or reason the user needs.
TEST(Catalogue, EveryTextKeepsExactlyTheEnglishPlaceholders) {
    for (const LanguageFacts& language : kLanguages) {
        const l10n::LanguageTable& texts = TextsOf(language);
        for (const ReferenceText& reference : kEnglish) {
            // Sorted lists are compared, so order may change but no placeholder may be added,
            // dropped or misspelled.
            EXPECT_EQ(PlaceholdersOf(texts.at(reference.key)), PlaceholdersOf(reference.text))
                << language.code << " " << reference.key << ": " << texts.at(reference.key);
        }
    }
}

TEST(Catalogue, SentencesEndWithTheLanguagesFullStop) {
    for (const LanguageFacts& language : kLanguages) {
        const l10n::LanguageTable& texts = TextsOf(language);
        for (const ReferenceText& reference : kEnglish) {
            // Only texts ending in a single '.'; texts ending in "..." are left to the ellipsis
            // check.
            if (!reference.text.ends_with('.') || reference.text.ends_with("...")) {
                continue;
            }
            // Compared after decoding, so hy and zh must end with their own full stop rather than
            // '.'.
            EXPECT_TRUE(Message(language, reference.key).ends_with(language.fullStop))
                << language.code << " " << reference.key << ": " << texts.at(reference.key);
        }
    }
}

// French keeps ":", ";", "?" and "!" on the line of their word with a
// no-break space; the other languages set them close. A plain space would
// let the mark begin a line of a wrapped label.
TEST(Catalogue, TwoPartPunctuationIsSpacedAsTheLanguageWrites) {
    for (const LanguageFacts& language : kLanguages) {
        const bool french = std::string_view(language.code) == "fr";
        for (const ReferenceText& reference : kEnglish) {
            const std::u16string text = Message(language, reference.key);
            // Checks every ':', ';', '?' and '!'. French needs U+00A0 or U+202F before the mark;
            // the other languages need neither a space nor U+00A0.
            for (auto at = text.find_first_of(u":;?!"); at != text.npos; at = text.find_first_of(u":;?!", at + 1)) {
                // A mark may not open the text, since the character before it is read next.
                ASSERT_GT(at, 0u) << language.code << " " << reference.key;
                const char16_t before = text[at - 1];
                if (french) {
                    EXPECT_TRUE(before == u'\u00a0' || before == u'\u202f')
                        << "fr " << reference.key << " at " << at << ": " << TextsOf(language).at(reference.key);
                } else {
                    EXPECT_TRUE(before != u' ' && before != u'\u00a0')
                        << language.code << " " << reference.key << " at " << at << ": "
                        << TextsOf(language).at(reference.key);
                }
            }
            // No double spaces and no space at either end, in any language.
            EXPECT_EQ(text.find(u"  "), text.npos) << language.code << " " << reference.key;
            EXPECT_FALSE(text.starts_with(u' ') || text.ends_with(u' ')) << language.code << " " << reference.key;
        }
    }
}

}  // namespace
