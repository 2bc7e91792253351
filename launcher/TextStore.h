#pragma once
// Internal to the launcher module: the keys and values of one model. What
// the files gave stays their bytes, in one buffer for every file the model
// loaded, and each such text is a range of it; the texts the program gives
// are kept as given. A file's text is decoded only when it is asked for.
#include "launcher/ConfigText.h"
#include "stdx/String.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

class TextStore {
public:
    // A text of the store, 16 bytes whatever its length.
    class Text {
    private:
        friend class TextStore;
        Text(std::uint64_t at, std::uint64_t sizeAndKind) : at_(at), sizeAndKind_(sizeAndKind) {}

        std::uint64_t at_;           // its first byte in the buffer, or its place among the given texts
        std::uint64_t sizeAndKind_;  // the byte count, and in the top bits the kind
    };

    // Appends the file's bytes to the buffer; false, with the buffer as it
    // was, when the file cannot be opened or read to its end.
    bool AppendFile(const stdx::nstring& path);

    // The buffer; it moves when a file is appended.
    const char* Bytes() const { return bytes_.data(); }
    std::size_t ByteCount() const { return bytes_.size(); }

    // Bytes of the buffer as a text; `exact` as LocaleBytes::IsExact says
    // of them.
    static Text FromBytes(std::size_t at, std::size_t count, bool exact);
    Text Give(const stdx::ustring& text);

    stdx::ustring Decode(Text text) const;

    // The text's comparison form, made in `storage` where it has to be made.
    FormView Form(Text text, std::string* storage) const;

    // Appends the text's narrow form; false as EncodeConfigText.
    bool Encode(Text text, std::string* bytes) const;

    // A given text, which may hold what no line of a file can (a line feed,
    // or an '=' in a key); null for a file's text.
    const stdx::ustring* Given(Text text) const;

private:
    enum Kind : std::uint64_t {
        kExactBytes = 0,                          // stand for themselves
        kOtherBytes = std::uint64_t{1} << 62,     // decoded on each use
        kGiven = std::uint64_t{2} << 62,
    };
    static constexpr std::uint64_t kKindBits = std::uint64_t{3} << 62;

    static Kind KindOf(Text text) { return static_cast<Kind>(text.sizeAndKind_ & kKindBits); }
    static std::size_t SizeOf(Text text) { return static_cast<std::size_t>(text.sizeAndKind_ & ~kKindBits); }
    const char* BytesOf(Text text) const { return bytes_.data() + text.at_; }

    std::vector<char> bytes_;
    std::vector<stdx::ustring> given_;
};

}  // namespace launcher
