#pragma once
// Shared by the file layer's implementation files only.
#include "fs/FileSystem.h"

#include <cerrno>
#include <cstdint>

namespace files {

// The layer's coarse mapping of a system error.
inline std::uint32_t CodeFromErrno(int error) { return error == ENOENT ? kNotFound : kInvalidParameter; }

}  // namespace files
