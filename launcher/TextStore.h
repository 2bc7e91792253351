#pragma once
// Internal to the launcher module: the keys and values of one model. What
// the files gave stays their bytes, in one buffer for every file the model
// loaded, and each such text is a place in it; the texts the program gives
// are kept as given. A file's text is decoded only when it is asked for.
#include "launcher/ConfigText.h"
#include "stdx/LargeAllocator.h"
#include "stdx/String.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

class TextStore {
public:
    // A text of the store, 8 bytes whatever its length: a file's key or value
    // is known by where it starts, as it ends where its line has its first
    // '=' (a key) or its line feed.
    class Text {
    public:
        Text() = default;

    private:
        friend class TextStore;
        explicit Text(std::uint64_t placeAndKind) : placeAndKind_(placeAndKind) {}

        // Its first byte in the buffer or its place among the given texts,
        // and in the top bits its kind.
        std::uint64_t placeAndKind_ = 0;
    };

    // Appends the file's bytes to the buffer, and a line feed after them, so
    // that every line of the buffer ends in one; false, with the buffer as it
    // was, when it is no regular file (a FIFO, a device, a directory) or
    // cannot be opened or read to its end.
    bool AppendFile(const stdx::nstring& path);

    // The buffer; it moves when a file is appended.
    const char* Bytes() const { return bytes_.data(); }
    std::size_t ByteCount() const { return bytes_.size(); }

    // The key or the value of a line that starts at `at` in the buffer;
    // `exact` as TextForms::IsExact says of its bytes.
    static Text KeyAt(std::size_t at, bool exact);
    static Text ValueAt(std::size_t at, bool exact);
    Text Give(const stdx::ustring& text);
    // Makes room for `count` more given texts at once.
    void ReserveGiven(std::size_t count) { stdx::MakeRoom(given_, count); }

    stdx::ustring Decode(Text text) const;

    // The text's comparison form, made in `storage` where it has to be made.
    FormView Form(const TextForms& forms, Text text, std::string* storage) const;

    // Appends the text's narrow form; false as EncodeConfigText.
    bool Encode(Text text, std::string* bytes) const;

    // A given text, which may hold what no line of a file can (a line feed,
    // or an '=' in a key); null for a file's text.
    const stdx::ustring* Given(Text text) const;

private:
    enum Kind : std::uint64_t {
        kExactKey = std::uint64_t{0} << 61,  // the bytes stand for themselves
        kExactValue = std::uint64_t{1} << 61,
        kOtherKey = std::uint64_t{2} << 61,  // the bytes are decoded on each use
        kOtherValue = std::uint64_t{3} << 61,
        kGiven = std::uint64_t{4} << 61,
    };
    static constexpr std::uint64_t kKindBits = std::uint64_t{7} << 61;

    static Kind KindOf(Text text) { return static_cast<Kind>(text.placeAndKind_ & kKindBits); }
    static std::size_t PlaceOf(Text text) { return static_cast<std::size_t>(text.placeAndKind_ & ~kKindBits); }
    // A file's text: its bytes and their count.
    const char* BytesOf(Text text) const { return bytes_.data() + PlaceOf(text); }
    std::size_t SizeOf(Text text) const;

    std::vector<char, stdx::LargeAllocator<char>> bytes_;
    std::vector<stdx::ustring, stdx::LargeAllocator<stdx::ustring>> given_;
};

}  // namespace launcher
