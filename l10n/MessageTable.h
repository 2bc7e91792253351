#pragma once
// The installer's user-interface texts in every language it speaks, and the
// choice of the language for a run.
//
// The catalogue is fixed data, built before main and never changed; the
// current language is set once at start-up. After that, any thread may call
// GetMessage at the same time as any other.
#include "stdx/String.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace l10n {

// One language's texts (UTF-8) by message key, in byte-wise key order.
using LanguageTable = std::map<std::string_view, std::string_view>;

struct LanguageEntry {
    std::int32_t index = 0;
    stdx::nstring code;  // two lower-case ASCII letters
    LanguageTable texts;
};

// Languages by index; index 0 is never used and stands for no language.
using MessageTable = std::map<std::int32_t, LanguageEntry>;

inline constexpr std::int32_t kEnglishIndex = 5;

// The whole catalogue, for reading.
const MessageTable& GetMessageTable();

// The index of the first language whose code equals `code` byte for byte
// over its whole length, or 0 when none does (always 0 for an empty code).
std::int32_t FindLanguage(const stdx::nstring& code);

// Makes `index` the current language, unchecked: an index without an entry
// makes every text empty. Call only before other threads use the catalogue.
void SetCurrentLanguage(std::int32_t index);

// The current language index: kEnglishIndex until SetCurrentLanguage.
std::int32_t CurrentLanguage();

// The text of `key` (compared byte for byte, case-sensitive) in the current
// language, or an empty string when the language or the key is unknown.
stdx::ustring GetMessage(const stdx::nstring& key);

// `pattern` with every "{name}" whose name is listed in `values` replaced by
// the first value given for that name. Names are compared unit for unit;
// an unlisted name, a lone brace and the inserted values stay as they are,
// so a value that itself holds braces is never filled in again.
stdx::ustring FillPlaceholders(const stdx::ustring& pattern,
                               std::initializer_list<std::pair<std::u16string_view, stdx::ustring>> values);

struct LanguageChoice {
    std::int32_t index = kEnglishIndex;
    stdx::ustring languageCode;  // the code of the chosen language, "en" by default
};

// Chooses the language of the run and makes it current: the requested code
// when it names a language, otherwise the first two letters of the user's
// locale name (the whole name when it is shorter), otherwise English.
// When the locale is consulted on Linux, the process locale is set from the
// environment on the way.
LanguageChoice ChooseLanguage(const std::optional<stdx::nstring>& requestedLanguage);

}  // namespace l10n
