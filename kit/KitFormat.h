#pragma once
// Building blocks of the inflated kit container shared by the loader and the
// kit writer: the failure code of a damaged kit, the smallest records the
// format allows, the one check that decides whether a stored file name may be
// written below the template directory and gives its one spelling, and
// bounds-checked decoding of a record held in memory.
//
// All integers in the container are unsigned 32-bit little-endian; a string
// is a 32-bit count of UTF-16 code units followed by that many UTF-16LE units.
#include "fs/FileSystem.h"
#include "stdx/String.h"

#include <cstddef>
#include <cstdint>

namespace kit {

// Every way in which a kit can be damaged (a stream that is not raw deflate, a
// window that cannot be mapped, a table that is truncated or inconsistent, a
// file name that would leave the template directory) gives this one code, the
// invalid-data code of the file layer.
inline constexpr std::uint32_t kDamagedKit = files::kInvalidData;

// Layout flag values the writer uses; the loader takes any nonzero flag as the
// product table.
inline constexpr std::uint32_t kSingleProductLayout = 0;
inline constexpr std::uint32_t kProductTableLayout = 1;

// The smallest records: a product record is its size and four counted strings,
// a file record its size, a counted name and four integers.
inline constexpr std::uint32_t kMinProductRecord = 4 + 4 * 4;
inline constexpr std::uint32_t kMinFileRecord = 4 + 4 + 4 * 4;

// The one spelling of a stored file name, and the one place that decides
// whether the name stays below the directory it is installed into. Either
// '/' or '\' separates components; empty and "." components (leading and
// trailing separators included) are dropped, so "\\a\\.\\b" and "/a//b"
// both give "a/b", a path inside the directory as joining it to the
// directory would give. False for a name with a ".." component, a zero unit
// or a lone surrogate, and for one that names the directory itself (nothing
// left); *canonical is then unspecified. Every later step (the installation,
// its journal, what the tools print) sees only the canonical name.
bool CanonicalFileName(const stdx::ustring& name, stdx::ustring* canonical);

std::uint32_t DecodeU32(const unsigned char* bytes);
// `count` UTF-16LE units starting at `bytes`.
stdx::ustring DecodeUnits(const unsigned char* bytes, std::size_t count);

// Reads the fields of one record, held whole in memory, from front to back.
// A field that would run past the record's end throws kDamagedKit (as a
// std::uint32_t, the loader's failure type).
class RecordCursor {
public:
    RecordCursor(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    std::uint32_t U32();
    stdx::ustring String();

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace kit
