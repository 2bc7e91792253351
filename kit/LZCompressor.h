#pragma once
// Inflates a distribution kit, one raw deflate stream (no zlib or gzip
// wrapper), file to file without holding either file whole in memory: the kit
// is mapped 32768 bytes at a time and the output goes out in pieces of at most
// that size.
#include "stdx/String.h"

#include <cstdint>

namespace kit {

class LZCompressor {
public:
    static constexpr std::uint32_t kWindowSize = 32768;

    // Inflates the kit at `source` into `destination` (opened for writing,
    // created when missing, not truncated: callers hand over a new, empty
    // file). Returns 0 on success, also when the stream ends early (the output
    // is then short) or is followed by other bytes (they are ignored); the code
    // of FileSystem::Open when a file cannot be opened (2 for a missing kit);
    // the code of FileSystem::Write when the output cannot be written;
    // kDamagedKit (13) when the data are not raw deflate or a window of the kit
    // cannot be mapped.
    static std::uint32_t Decompress(const stdx::ustring& source, const stdx::ustring& destination);
};

}  // namespace kit
