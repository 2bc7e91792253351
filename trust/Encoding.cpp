#include "trust/Encoding.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace trust::detail {

void InitialiseSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
}

std::string ToBase64(const unsigned char* bytes, std::size_t count) {
    std::string text(sodium_base64_ENCODED_LEN(count, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, count, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

bool FromBase64(std::string_view text, unsigned char* bytes, std::size_t count) {
    // Decoded into a buffer of its own: a text that holds more than `count`
    // bytes must be refused, not cut.
    std::vector<unsigned char> decoded(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(decoded.data(), decoded.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != count) {
        sodium_memzero(decoded.data(), decoded.size());
        return false;
    }
    std::copy(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(count), bytes);
    // The bytes may be a secret key.
    sodium_memzero(decoded.data(), decoded.size());
    return true;
}

bool HasTag(const unsigned char* bytes, std::string_view tag) {
    return std::equal(tag.begin(), tag.end(), bytes,
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

}  // namespace trust::detail
