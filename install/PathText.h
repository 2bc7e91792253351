#pragma once
// The text operations on paths that the installation pass needs. Paths are
// plain text here: nothing is looked up on disk.
#include "stdx/String.h"

namespace install {

// The kit's name with every '\' turned into '/'.
stdx::ustring SlashSeparated(const stdx::ustring& name);

// The text before the last '/' ("/a/b.txt" gives "/a"); empty without one.
stdx::ustring TextBeforeLastSlash(const stdx::ustring& path);

// The directory that holds `path`, not counting a '/' that ends it
// ("/a/b/" and "/a/b" give "/a", "/a" gives "/"). False when no '/' is left
// to go up to.
bool ParentDirectory(const stdx::ustring& path, stdx::ustring* parent);

}  // namespace install
