#pragma once
// The text operations on paths that the installation pass needs. Paths are
// plain text here: nothing is looked up on disk.
#include "stdx/String.h"

#include <vector>

namespace install {

// The components of a canonical relative path ("" gives none).
std::vector<stdx::ustring> Components(const stdx::ustring& path);
// The directory part of a canonical relative path ("a/b/c" gives "a/b",
// "c" gives "") and its last component.
stdx::ustring DirectoryOf(const stdx::ustring& path);
stdx::ustring NameOf(const stdx::ustring& path);
// A canonical relative path joined to another ("" joined to "a" gives "a").
stdx::ustring JoinPath(const stdx::ustring& directory, const stdx::ustring& name);

// How a file system compares names: exactly, or with the case of ASCII
// letters (FAT through some drivers) or of all letters folded.
enum class NameFolding { None, Ascii, Letters };

// `path` with letter case folded as `folding` says (Letters: Latin, Greek
// and Cyrillic), so that two names such a file system takes for one give one
// key.
stdx::ustring FoldedCase(const stdx::ustring& path, NameFolding folding);

// The text before the last '/' ("/a/b.txt" gives "/a"); empty without one.
stdx::ustring TextBeforeLastSlash(const stdx::ustring& path);

// The directory that holds `path`, not counting a '/' that ends it
// ("/a/b/" and "/a/b" give "/a", "/a" gives "/"). False when no '/' is left
// to go up to.
bool ParentDirectory(const stdx::ustring& path, stdx::ustring* parent);

}  // namespace install
