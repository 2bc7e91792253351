/*
 * Launcher tests build on LauncherTest, whose SetUp prepares the base temporary-directory fixture
 * and then enters a C.UTF-8 LocaleScope, and whose TearDown leaves them in the reverse order.
 * LocaleScope and FileSizeLimit save a process-wide setting in their constructor and put it back
 * in their destructor, so each must live on the stack or in an optional and cannot be copied.
 * Utf16, Units and Texts move text between stdx strings and std::u16string, which gtest can
 * compare and print.
 */
#pragma once
// Helpers shared by the launcher tests: a fixture with a throwaway HOME and a
// UTF-8 locale, and scopes that change process-wide settings (locale, file
// size limit) for one test and restore them afterwards.
#include "TestEnvironment.h"
#include "stdx/Convert.h"
#include "stdx/String.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launchertest {

class LocaleScope {
public:
    // LC_ALL's presence is recorded as well as its value, so the destructor can unset it instead
    // of leaving an empty variable; ReloadConversionLocale follows every change of LC_ALL, here
    // and in the destructor, so conversions run inside the scope use the scope's locale.
    explicit LocaleScope(const char* name) {
        const char* old = std::getenv("LC_ALL");
        hadOld_ = old != nullptr;
        old_ = hadOld_ ? old : "";
        setenv("LC_ALL", name, 1);
        stdx::ReloadConversionLocale();
    }
    ~LocaleScope() {
        if (hadOld_) {
            setenv("LC_ALL", old_.c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
        stdx::ReloadConversionLocale();
    }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    bool hadOld_ = false;
    std::string old_;
};

// Writes beyond `bytes` fail with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    // Only the soft limit changes, and the hard limit keeps its saved value so the destructor can
    // raise the soft limit back. SIGXFSZ is ignored before the limit is lowered, so a write
    // between the two steps cannot end the process.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the handler, so the signal's old action returns only once
    // writes can no longer exceed the lowered limit.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

class LauncherTest : public zqtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        locale_.emplace("C.UTF-8");
    }
    void TearDown() override {
        // Reverse of SetUp: the locale is restored before the base fixture is torn down.
        locale_.reset();
        TempDirTest::TearDown();
    }

private:
    // Kept in an optional because LocaleScope has no default constructor and has to be built in
    // SetUp, after the base fixture, and destroyed in TearDown.
    std::optional<LocaleScope> locale_;
};

// Passes the string's size, not its terminating zero, so embedded zero bytes reach the conversion.
inline stdx::ustring Utf16(const std::string& text) { return stdx::ToUtf16(stdx::nstring(text.c_str(), text.size())); }

inline stdx::ustring Utf16(const std::filesystem::path& path) { return Utf16(path.string()); }

inline std::u16string Units(const stdx::ustring& text) { return std::u16string(text.data(), text.size()); }

inline std::vector<std::u16string> Units(const std::vector<stdx::ustring>& list) {
    std::vector<std::u16string> units;
    for (const stdx::ustring& text : list) {
        units.push_back(Units(text));
    }
    return units;
}

// Inverse of Units for lists; order is kept and an empty list gives an empty list.
inline std::vector<stdx::ustring> Texts(const std::vector<std::u16string>& list) {
    std::vector<stdx::ustring> texts;
    for (const std::u16string& units : list) {
        texts.emplace_back(units.data(), units.size());
    }
    return texts;
}

// Names parameterised cases after the `name` field of their parameter.
struct CaseName {
    // The parameter type needs a name member convertible to std::string, and gtest requires the
    // resulting names to be unique, valid identifiers within the suite.
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& parameter) const {
        return parameter.param.name;
    }
};

}  // namespace launchertest
