#pragma once
// Within trust/: libsodium made ready once per process, the base64 form
// (standard alphabet, padded) in which minisign writes keys and signatures,
// and the two-letter tags that open its binary forms.
#include <cstddef>
#include <string>
#include <string_view>

namespace trust::detail {

// Throws std::runtime_error when the library cannot be made ready (it found
// no source of randomness); every later call returns at once.
void InitialiseSodium();

std::string ToBase64(const unsigned char* bytes, std::size_t count);

// True when `text` is the base64 form of exactly `count` bytes, nothing
// before or after it; they are then in `bytes`.
bool FromBase64(std::string_view text, unsigned char* bytes, std::size_t count);

// Whether `bytes` begin with the characters of `tag` ("Ed", "ED", "Sc", "B2").
bool HasTag(const unsigned char* bytes, std::string_view tag);

}  // namespace trust::detail
