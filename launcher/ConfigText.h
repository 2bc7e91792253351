#pragma once
// Internal to the launcher module: how configuration text passes between the
// bytes of a file and the UTF-16 model.
//
// Characters are decoded in the encoding of the user's locale. A byte
// sequence that would not come back as the same bytes (a byte that is not
// valid in that encoding, a zero byte) is kept byte by byte instead, each
// byte b as the unit U+DC00 + b, and written back as that byte.
#include "stdx/String.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace launcher {

stdx::ustring DecodeConfigText(const char* bytes, std::size_t count);

// Appends the narrow form of `text` to `bytes`. false when `text` holds a
// character the locale's encoding cannot represent, or a zero unit; `bytes`
// may then hold part of the text.
bool EncodeConfigText(const stdx::ustring& text, std::string* bytes);

// A comparison form as it is at hand: made by TextForms::Key (`folded`), or
// the bytes of an exact text (see TextForms::IsExact), whose form is those
// bytes folded, so that the bytes of a file are compared where they lie.
struct FormView {
    const char* bytes;
    std::size_t size;
    bool folded;
};

// The forms in which keys and values are compared, with what they need of
// the locale fetched once, for a pass over a file or a list.
class TextForms {
public:
    TextForms();

    // The form of a text: the runs of characters as stdx::NoCaseKey folds
    // them, each kept byte as a zero byte and the byte itself. Two texts are
    // equal (stdx::CompareNoCase between the runs, kept bytes equal only to
    // the same bytes) exactly when their forms are equal.
    std::string Key(const stdx::ustring& text) const;

    // Whether DecodeConfigText gives for these bytes a text that holds no
    // kept byte and that Key and EncodeConfigText turn back into these bytes
    // (folded, for Key): ASCII without a zero byte or, in a UTF-8 locale,
    // well-formed UTF-8 without one. Other bytes may be exact too, but only
    // the long way finds out.
    bool IsExact(const char* bytes, std::size_t count) const;

    // Equal forms have equal hashes.
    std::uint64_t Hash(FormView form) const;
    bool Same(FormView a, FormView b) const;

private:
    char Fold(char byte) const { return fold_[static_cast<unsigned char>(byte)]; }
    char Folded(FormView form, std::size_t at) const {
        return form.folded ? form.bytes[at] : Fold(form.bytes[at]);
    }

    std::array<char, 256> fold_;
    bool utf8_;
};

}  // namespace launcher
