#pragma once
// Inflates a distribution kit, one raw deflate stream (no zlib or gzip
// wrapper), file to file without holding either file whole in memory: the kit
// is read 256 KiB at a time and the output goes out in pieces of at most that
// size, which keeps the buffers small and the system calls few (see
// bench/RESULTS.md for the sizes that were measured).
#include "fs/FileSystem.h"
#include "kit/ReadWitness.h"
#include "stdx/String.h"

#include <cstdint>

namespace kit {

// Where inflation stops. A container of 4 GiB or more cannot be addressed
// by the format's 32-bit offsets; the space is what the destination's file
// system can still take (FileSystem::GetWritableSpace), asked again whenever
// the last answer is used up. Tests give smaller limits.
struct InflateLimits {
    std::uint64_t maxOutput = std::uint64_t{1} << 32;
    std::uint32_t (*writableSpace)(files::Handle handle, std::uint64_t* bytes) = files::FileSystem::GetWritableSpace;
};

class LZCompressor {
public:
    static constexpr std::uint32_t kWindowSize = std::uint32_t{1} << 18;

    // Inflates the kit at `source` into `destination` (opened for writing,
    // created when missing, not truncated: callers hand over a new, empty
    // file). Returns 0 on success, also when the stream ends early (the output
    // is then short) or is followed by other bytes (they are ignored); the code
    // of FileSystem::Open when a file cannot be opened (2 for a missing kit);
    // the code of FileSystem::Write when the output cannot be written;
    // kDamagedKit (13) when the data are not raw deflate, a part of the kit
    // cannot be read, or the output would grow beyond limits.maxOutput;
    // files::kDiskFull (112) when it would not fit in the space left on the
    // destination's file system (or a write fails once that space is gone).
    // A `witness` sees the whole kit, up to the end of the file whatever the
    // inflation meets, and a refusal of its own comes before these codes
    // (kit/ReadWitness.h); a kit that cannot be read stays kDamagedKit.
    static std::uint32_t Decompress(const stdx::ustring& source, const stdx::ustring& destination,
                                    ReadWitness* witness = nullptr, const InflateLimits& limits = InflateLimits());
    // The same into the file open for writing at `destination`, from its
    // position on, for a caller that knows the file by its descriptor rather
    // than by a name; the handle stays open.
    static std::uint32_t Decompress(const stdx::ustring& source, files::Handle destination,
                                    ReadWitness* witness = nullptr, const InflateLimits& limits = InflateLimits());
};

}  // namespace kit
