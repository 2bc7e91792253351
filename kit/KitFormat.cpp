#include "kit/KitFormat.h"

#include "stdx/Utf8.h"

#include <algorithm>
#include <iterator>

namespace kit {
namespace {

bool IsSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

bool IsDotDot(const char16_t* component, std::size_t length) {
    return length == 2 && component[0] == u'.' && component[1] == u'.';
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool IsDot(const char16_t* component, std::size_t length) { return length == 1 && component[0] == u'.'; }

// The components of `name` that are neither empty nor ".", joined by '/'.
stdx::ustring Rewritten(const stdx::ustring& name) {
    stdx::ustring canonical;
    canonical.reserve(name.size());
    const char16_t* const text = name.data();
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !IsSeparator(text[i])) {
            continue;
        }
        const std::size_t length = i - start;
        if (length != 0 && !IsDot(text + start, length)) {
            if (!canonical.empty()) {
                canonical.push_back(u'/');
            }
            canonical.append(text + start, length);
        }
        start = i + 1;
    }
    return canonical;
}

}  // namespace

// One pass over the units: this runs for every name of a file table of tens
// of thousands of records. A name that is already canonical, as the kit
// writer stores them, is shared rather than built again.
bool CanonicalFileName(const stdx::ustring& name, stdx::ustring* canonical) {
    const char16_t* const text = name.data();
    const std::size_t size = name.size();
    bool rewrite = false;
    bool kept = false;  // a component other than "" and "." was seen
    std::size_t componentStart = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        const char16_t unit = i < size ? text[i] : u'/';
        if (unit > u'\\' && unit < 0xD800) {
            continue;  // lower-case letters and most scripts: none of the units looked for below
        }
        if (IsSeparator(unit)) {
            const std::size_t length = i - componentStart;
            if (IsDotDot(text + componentStart, length)) {
                return false;
            }
            const bool dropped = length == 0 || IsDot(text + componentStart, length);
            rewrite = rewrite || dropped || unit == u'\\';
            kept = kept || !dropped;
            componentStart = i + 1;
        } else if (unit == u'\0') {
            // No file name can hold a zero, so the name written would not be
            // the name checked.
            return false;
        } else if (stdx::IsSurrogate(unit)) {
            // A lone surrogate is no character: no file name can carry it.
            if (!IsHighSurrogate(unit) || i + 1 == size || !IsLowSurrogate(text[i + 1])) {
                return false;
            }
            ++i;
        }
    }
    if (!kept) {
        return false;
    }
    *canonical = rewrite ? Rewritten(name) : name;
    return true;
}

std::uint32_t DecodeU32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Decoded a piece at a time on the stack: unit by unit costs a capacity check
// per unit. A text that fits in one piece, as names do, is made from it at its
// exact size with one allocation; a longer one takes the rest piece by piece.
stdx::ustring DecodeUnits(const unsigned char* bytes, std::size_t count) {
    stdx::ustring text;
    char16_t piece[256];
    for (std::size_t done = 0; done < count;) {
        const std::size_t length = std::min(count - done, std::size(piece));
        for (std::size_t i = 0; i < length; ++i) {
            piece[i] = static_cast<char16_t>(bytes[2 * (done + i)] | bytes[2 * (done + i) + 1] << 8);
        }
        if (done == 0) {
            text.assign(piece, length);
            text.reserve(count);
        } else {
            text.append(piece, length);
        }
        done += length;
    }
    return text;
}

std::uint32_t RecordCursor::U32() {
    if (size_ - position_ < 4) {
        throw kDamagedKit;
    }
    const std::uint32_t value = DecodeU32(data_ + position_);
    position_ += 4;
    return value;
}

stdx::ustring RecordCursor::String() {
    const std::uint32_t count = U32();
    if ((size_ - position_) / 2 < count) {
        throw kDamagedKit;
    }
    stdx::ustring text = DecodeUnits(data_ + position_, count);
    position_ += 2 * static_cast<std::size_t>(count);
    return text;
}

}  // namespace kit
