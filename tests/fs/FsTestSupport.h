#pragma once
// Small helpers shared by the file layer's tests.
#include "stdx/Convert.h"
#include "stdx/String.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fstest {

inline stdx::ustring Utf16(const std::string& text) { return stdx::ToUtf16(stdx::nstring(text.c_str(), text.size())); }

inline stdx::ustring Utf16(const std::filesystem::path& path) { return Utf16(path.string()); }

inline std::string Narrow(const stdx::ustring& text) {
    const stdx::nstring narrow = stdx::ToNarrow(text);
    return std::string(narrow.c_str(), narrow.size());
}

// Names parameterised cases after the `name` field of their parameter.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& parameter) const {
        return parameter.param.name;
    }
};

}  // namespace fstest
