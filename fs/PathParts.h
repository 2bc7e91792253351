#pragma once
// Shared by the file layer's implementation files only: a narrow path split
// at its last '/'.
#include "stdx/String.h"

namespace files {

// Up to and including the last '/'; empty for a bare name.
inline stdx::nstring DirectoryPart(const stdx::nstring& path) {
    const std::size_t slash = path.rfind('/');
    return slash == stdx::nstring::npos ? stdx::nstring() : path.substr(0, slash + 1);
}

inline stdx::nstring NamePart(const stdx::nstring& path) {
    const std::size_t slash = path.rfind('/');
    return slash == stdx::nstring::npos ? path : path.substr(slash + 1);
}

}  // namespace files
