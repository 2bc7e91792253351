#include "kit/KitFormat.h"

#include "stdx/Utf8.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace kit {
namespace {

bool IsSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

bool IsDotDot(const stdx::ustring& name, std::size_t first, std::size_t end) {
    return end - first == 2 && name[first] == u'.' && name[first + 1] == u'.';
}

}  // namespace

bool IsSafeFileName(const stdx::ustring& name) {
    if (name.empty() || IsSeparator(name[0])) {
        return false;
    }
    std::size_t componentStart = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || IsSeparator(name[i])) {
            if (IsDotDot(name, componentStart, i)) {
                return false;
            }
            componentStart = i + 1;
        } else if (name[i] == u'\0') {
            // No file name can hold a zero, so the name written would not be
            // the name checked.
            return false;
        }
    }
    // A lone surrogate is no character: no file name can carry it.
    for (std::size_t at = 0; at < name.size();) {
        if (stdx::IsSurrogate(stdx::NextCodePoint(name, &at))) {
            return false;
        }
    }
    return true;
}

std::uint32_t DecodeU32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Decoded a piece at a time on the stack and appended: unit by unit costs a
// capacity check per unit, and a temporary string an allocation per name,
// both of which show in the load of a large file table.
stdx::ustring DecodeUnits(const unsigned char* bytes, std::size_t count) {
    stdx::ustring text;
    text.reserve(count);
    char16_t piece[256];
    for (std::size_t done = 0; done < count;) {
        const std::size_t length = std::min(count - done, std::size(piece));
        for (std::size_t i = 0; i < length; ++i, ++done) {
            piece[i] = static_cast<char16_t>(bytes[2 * done] | bytes[2 * done + 1] << 8);
        }
        text.append(piece, length);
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
