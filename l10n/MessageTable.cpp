#include "l10n/MessageTable.h"

#include "platform/Platform.h"
#include "stdx/Utf8.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <span>

namespace l10n {
namespace {

struct MessagePair {
    std::string_view key;
    std::string_view text;
};

// The texts live in one file per language so that a translator can review a
// language alone; every file lists the keys of en.inc in the same order.
constexpr MessagePair kArmenian[] = {
#include "l10n/languages/hy.inc"
};
constexpr MessagePair kAzerbaijani[] = {
#include "l10n/languages/az.inc"
};
constexpr MessagePair kBulgarian[] = {
#include "l10n/languages/bg.inc"
};
constexpr MessagePair kChinese[] = {
#include "l10n/languages/zh.inc"
};
constexpr MessagePair kEnglish[] = {
#include "l10n/languages/en.inc"
};
constexpr MessagePair kFrench[] = {
#include "l10n/languages/fr.inc"
};
constexpr MessagePair kGeorgian[] = {
#include "l10n/languages/ka.inc"
};
constexpr MessagePair kGerman[] = {
#include "l10n/languages/de.inc"
};
constexpr MessagePair kSpanish[] = {
#include "l10n/languages/es.inc"
};
constexpr MessagePair kHungarian[] = {
#include "l10n/languages/hu.inc"
};
constexpr MessagePair kItalian[] = {
#include "l10n/languages/it.inc"
};
constexpr MessagePair kKazakh[] = {
#include "l10n/languages/kk.inc"
};
constexpr MessagePair kLatvian[] = {
#include "l10n/languages/lv.inc"
};
constexpr MessagePair kLithuanian[] = {
#include "l10n/languages/lt.inc"
};
constexpr MessagePair kPolish[] = {
#include "l10n/languages/pl.inc"
};
constexpr MessagePair kRomanian[] = {
#include "l10n/languages/ro.inc"
};
constexpr MessagePair kRussian[] = {
#include "l10n/languages/ru.inc"
};
constexpr MessagePair kGreek[] = {
#include "l10n/languages/el.inc"
};
constexpr MessagePair kTurkish[] = {
#include "l10n/languages/tr.inc"
};
constexpr MessagePair kUkrainian[] = {
#include "l10n/languages/uk.inc"
};
constexpr MessagePair kVietnamese[] = {
#include "l10n/languages/vi.inc"
};
constexpr MessagePair kTurkmen[] = {
#include "l10n/languages/tk.inc"
};

struct LanguageSource {
    std::int32_t index;
    std::string_view code;
    std::span<const MessagePair> pairs;
};

// The indices are fixed: other parts of the program and its users rely on
// them. Greek takes the index that no other language uses.
constexpr LanguageSource kLanguages[] = {
    {1, "hy", kArmenian},   {2, "az", kAzerbaijani}, {3, "bg", kBulgarian}, {4, "zh", kChinese},
    {5, "en", kEnglish},    {6, "fr", kFrench},      {7, "ka", kGeorgian},  {8, "de", kGerman},
    {9, "es", kSpanish},    {10, "hu", kHungarian},  {11, "it", kItalian},  {12, "kk", kKazakh},
    {13, "lv", kLatvian},   {14, "lt", kLithuanian}, {15, "pl", kPolish},   {16, "ro", kRomanian},
    {17, "ru", kRussian},   {18, "el", kGreek},      {19, "tr", kTurkish},  {20, "uk", kUkrainian},
    {21, "vi", kVietnamese},
    {22, "ar", kEnglish},  // "ar" deliberately carries the English texts
    {23, "tk", kTurkmen},
};

constexpr bool HasUniqueKeys(std::span<const MessagePair> pairs) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        for (std::size_t j = i + 1; j < pairs.size(); ++j) {
            if (pairs[i].key == pairs[j].key) {
                return false;
            }
        }
    }
    return true;
}

constexpr bool ListsEnglishKeys(std::span<const MessagePair> pairs) {
    if (pairs.size() != std::size(kEnglish)) {
        return false;
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].key != kEnglish[i].key) {
            return false;
        }
    }
    return true;
}

constexpr bool EveryLanguageListsEnglishKeys() {
    for (const LanguageSource& language : kLanguages) {
        if (!ListsEnglishKeys(language.pairs)) {
            return false;
        }
    }
    return true;
}

// A missing, misspelt, doubled or misplaced line in a language file stops the
// build instead of silently showing an empty text.
static_assert(HasUniqueKeys(kEnglish), "en.inc lists a key twice");
static_assert(EveryLanguageListsEnglishKeys(), "a language file does not list the keys of en.inc in their order");

LanguageTable BuildLanguageTable(std::span<const MessagePair> pairs) {
    LanguageTable table;
    for (const MessagePair& pair : pairs) {
        table.emplace(pair.key, pair.text);
    }
    return table;
}

MessageTable BuildMessageTable() {
    MessageTable table;
    for (const LanguageSource& language : kLanguages) {
        LanguageEntry entry;
        entry.index = language.index;
        entry.code = stdx::nstring(language.code.data(), language.code.size());
        entry.texts = BuildLanguageTable(language.pairs);
        table.emplace(language.index, std::move(entry));
    }
    return table;
}

// Written once on the main thread before other threads start, then only
// read; atomic so that those reads are well-defined whatever the threading
// of the caller.
std::atomic<std::int32_t> currentLanguage{kEnglishIndex};

// Building through the function-local static keeps a use from another file's
// static initialiser safe; the reference below still builds the table before
// main, so no thread ever waits for it.
[[maybe_unused]] const MessageTable& builtBeforeMain = GetMessageTable();

std::optional<LanguageChoice> FromCode(const stdx::nstring& code) {
    const std::int32_t index = FindLanguage(code);
    if (index == 0) {
        return std::nullopt;
    }
    return LanguageChoice{index, stdx::FromUtf8(code.data(), code.size())};
}

std::optional<LanguageChoice> FromLocale() {
    const stdx::nstring name = platform::UserLocaleName();
    if (name.empty()) {
        return std::nullopt;
    }
    // Locale names look like ru_RU.UTF-8: the language is their first two
    // letters.
    return FromCode(name.size() >= 3 ? name.substr(0, 2) : name);
}

}  // namespace

const MessageTable& GetMessageTable() {
    static const MessageTable table = BuildMessageTable();
    return table;
}

std::int32_t FindLanguage(const stdx::nstring& code) {
    const std::string_view wanted(code.data(), code.size());
    for (const auto& [index, entry] : GetMessageTable()) {
        if (std::string_view(entry.code.data(), entry.code.size()) == wanted) {
            return index;
        }
    }
    return 0;
}

void SetCurrentLanguage(std::int32_t index) { currentLanguage.store(index, std::memory_order_relaxed); }

std::int32_t CurrentLanguage() { return currentLanguage.load(std::memory_order_relaxed); }

stdx::ustring GetMessage(const stdx::nstring& key) {
    const MessageTable& table = GetMessageTable();
    const auto language = table.find(CurrentLanguage());
    if (language == table.end()) {
        return {};
    }
    const auto text = language->second.texts.find(std::string_view(key.data(), key.size()));
    if (text == language->second.texts.end()) {
        return {};
    }
    // The texts are UTF-8 whatever the user's locale is, so they are decoded
    // as UTF-8 rather than through the locale's conversion, which would cut
    // them short under a C or Latin-1 locale.
    return stdx::FromUtf8(text->second.data(), text->second.size());
}

stdx::ustring FillPlaceholders(const stdx::ustring& pattern,
                               std::initializer_list<std::pair<std::u16string_view, stdx::ustring>> values) {
    const std::u16string_view text(pattern.data(), pattern.size());
    stdx::ustring filled;
    std::size_t done = 0;
    for (std::size_t open = text.find(u'{'); open != text.npos; open = text.find(u'{', open + 1)) {
        const std::size_t close = text.find(u'}', open + 1);
        if (close == text.npos) {
            break;
        }
        const std::u16string_view name = text.substr(open + 1, close - open - 1);
        const auto value = std::find_if(values.begin(), values.end(),
                                        [name](const auto& candidate) { return candidate.first == name; });
        if (value == values.end()) {
            continue;
        }
        filled.append(text.data() + done, open - done);
        filled.append(value->second);
        done = close + 1;
        open = close;
    }
    filled.append(text.data() + done, text.size() - done);
    return filled;
}

LanguageChoice ChooseLanguage(const std::optional<stdx::nstring>& requestedLanguage) {
    std::optional<LanguageChoice> choice;
    if (requestedLanguage) {
        choice = FromCode(*requestedLanguage);
    }
    if (!choice) {
        choice = FromLocale();
    }
    if (!choice) {
        choice = LanguageChoice{kEnglishIndex, u"en"};
    }
    SetCurrentLanguage(choice->index);
    return *choice;
}

}  // namespace l10n
