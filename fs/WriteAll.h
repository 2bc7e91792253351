#pragma once
// Writing a whole buffer to a descriptor: the kernel may stop a write short
// (a signal, a pipe, a nearly full disk), and the rest must follow.
#include <cstddef>

namespace files {

// True when every byte was written; false after a failed write or one that
// wrote nothing (errno then says why, when the system said).
bool WriteAll(int descriptor, const void* bytes, std::size_t count);

}  // namespace files
