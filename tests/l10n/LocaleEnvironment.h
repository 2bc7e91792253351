#pragma once
// Test helpers for the message table: a locale environment that a test sets
// up as a user would have it and that is put back afterwards, and readable
// printing of the program's strings in failure messages.
#include "stdx/String.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace stdx {

void PrintTo(const ustring& text, std::ostream* out);
void PrintTo(const nstring& text, std::ostream* out);

}  // namespace stdx

namespace l10ntest {

// Clears every locale variable (LANG, LC_ALL, each LC_ category, LOCPATH)
// for the test to set its own. On destruction puts back the variables, the
// process locale, the locale of the stdx conversions and the current
// language.
class LocaleEnvironment {
public:
    LocaleEnvironment();
    ~LocaleEnvironment();
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

    // Sets a variable and makes the stdx conversions follow the new value.
    void Set(const char* name, const std::string& value);

private:
    struct Saved {
        const char* name;
        bool present;
        std::string value;
    };
    std::vector<Saved> saved_;
    std::string processLocale_;
    std::int32_t language_;
};

}  // namespace l10ntest
