/*
 * Saves the whole locale state a test may disturb and puts it back. The constructor records the
 * process locale and the current language, then saves and unsets each locale variable. The
 * destructor restores the variables, the locale, the stdx conversion locale and the language. Set
 * changes one variable and reloads the conversions. The PrintTo overloads make gtest print program
 * strings as readable text.
 */
#include "LocaleEnvironment.h"

#include "l10n/MessageTable.h"
#include "stdx/Convert.h"
#include "stdx/Utf8.h"

#include <clocale>
#include <cstdlib>

namespace stdx {

// The UTF-16 text is converted to UTF-8, so non-ASCII texts print as characters.
void PrintTo(const ustring& text, std::ostream* out) { *out << '"' << ToUtf8(text).c_str() << '"'; }

// Built from data and size, so a key with an embedded NUL, such as "en\0", is printed in full
// rather than cut at the NUL.
void PrintTo(const nstring& text, std::ostream* out) { *out << '"' << std::string(text.data(), text.size()) << '"'; }

}  // namespace stdx

namespace l10ntest {
namespace {

constexpr const char* kLocaleVariables[] = {
    "LANG",       "LC_ALL",         "LC_CTYPE",          "LC_NUMERIC", "LC_TIME",    "LC_COLLATE",
    "LC_MONETARY", "LC_MESSAGES",   "LC_PAPER",          "LC_NAME",    "LC_ADDRESS", "LC_TELEPHONE",
    "LC_MEASUREMENT", "LC_IDENTIFICATION", "LOCPATH",
};

}  // namespace

LocaleEnvironment::LocaleEnvironment()
    : processLocale_(std::setlocale(LC_ALL, nullptr)), language_(l10n::CurrentLanguage()) {
    for (const char* name : kLocaleVariables) {
        const char* value = std::getenv(name);
        // present tells an unset variable apart from one set to an empty string, so the destructor
        // can recreate either.
        saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
        unsetenv(name);
    }
    // The conversions are reloaded once every variable is cleared, so they follow the bare
    // environment.
    stdx::ReloadConversionLocale();
}

LocaleEnvironment::~LocaleEnvironment() {
    for (const Saved& variable : saved_) {
        if (variable.present) {
            setenv(variable.name, variable.value.c_str(), 1);
        } else {
            unsetenv(variable.name);
        }
    }
    // The saved name is applied directly. The conversions are then reloaded so they match it
    // again.
    std::setlocale(LC_ALL, processLocale_.c_str());
    stdx::ReloadConversionLocale();
    l10n::SetCurrentLanguage(language_);
}

void LocaleEnvironment::Set(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
    stdx::ReloadConversionLocale();
}

}  // namespace l10ntest
