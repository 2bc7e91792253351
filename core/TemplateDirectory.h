#pragma once
// A template directory in the one spelling that every program installs to,
// records and reports: absolute, with "." and ".." parts and doubled
// separators taken out as the words read. Lexical only: a link on the way
// stays as the user named it.
#include "stdx/String.h"

#include <optional>
#include <string>

namespace core {

// `path` (relative ones from the working directory) in that spelling, in
// the locale's bytes.
std::string NormalTemplateDirectory(const std::string& path);

// The same for a path the user typed, which must already be absolute.
// Nothing when the path is not absolute or cannot be represented exactly in
// the locale's encoding.
std::optional<stdx::ustring> NormalTemplateDirectory(const stdx::ustring& path);

}  // namespace core
