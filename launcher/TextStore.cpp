/*
 * TextStore keeps the bytes of the files it reads in one buffer and the strings the program
 * supplies in a separate list, and refers to each text by a Text that packs a place with its kind.
 * Keys and values read from the file are bytes in the buffer, exact or not; given texts are
 * strings in the list. SizeOf, Decode, Form and Encode turn a Text back into its length, its
 * UTF-16 text, the form it is compared by, or the bytes it is written as. KeyAt and ValueAt only
 * make sense for places in bytes that AppendFile has already added.
 */
#include "launcher/TextStore.h"

#include "stdx/Convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace launcher {
namespace {

using stdx::nstring;
using stdx::ustring;

// Room beyond the size the file has when it is opened, so that its end is
// seen without growing the buffer; a file that grows meanwhile (or that
// tells no size) is read on in steps of at least this.
constexpr std::size_t kReadAhead = 64 * 1024;

}  // namespace

// Adds the file's bytes at the end of the buffer and returns true, or returns false and leaves the
// buffer as it was.
bool TextStore::AppendFile(const nstring& path) {
    // Opening a FIFO or a device could wait for ever (for a writer, for a
    // line); only a regular file is read, and the open never waits.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return false;
    }
    const auto expected = static_cast<std::size_t>(status.st_size);
    const std::size_t from = bytes_.size();
    std::size_t end = from;
    // The size the file had when opened, plus kReadAhead, so a file that does not grow reaches its
    // end without the buffer growing.
    bytes_.resize(from + expected + kReadAhead);
    for (;;) {
        if (end == bytes_.size()) {
            // The growth is the number of bytes read so far from this file, and at least
            // kReadAhead. For example, with from 0 and end 200000 the buffer grows by 200000.
            bytes_.resize(end + std::max(end - from, kReadAhead));
        }
        const ssize_t count = read(descriptor, bytes_.data() + end, bytes_.size() - end);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            close(descriptor);
            if (count < 0) {
                // A failed read drops the part of this file already taken in.
                bytes_.resize(from);
                return false;
            }
            // The buffer always ends in a line feed, so the memchr in SizeOf finds the end of a
            // last line even when the file ends without one.
            bytes_.resize(end + 1);
            bytes_[end] = '\n';
            return true;
        }
        end += static_cast<std::size_t>(count);
    }
}

TextStore::Text TextStore::KeyAt(std::size_t at, bool exact) { return Text(at | (exact ? kExactKey : kOtherKey)); }

TextStore::Text TextStore::ValueAt(std::size_t at, bool exact) {
    return Text(at | (exact ? kExactValue : kOtherValue));
}

TextStore::Text TextStore::Give(const ustring& text) {
    given_.push_back(text);
    return Text((given_.size() - 1) | kGiven);
}

std::size_t TextStore::SizeOf(Text text) const {
    const char* const start = BytesOf(text);
    const auto* end = static_cast<const char*>(std::memchr(start, '\n', bytes_.size() - PlaceOf(text)));
    if (KindOf(text) == kExactKey || KindOf(text) == kOtherKey) {
        // A key ends at the first '=' on its line, so on the line a=b=c the key is a.
        if (const void* equals = std::memchr(start, '=', static_cast<std::size_t>(end - start))) {
            end = static_cast<const char*>(equals);
        }
    }
    return static_cast<std::size_t>(end - start);
}

ustring TextStore::Decode(Text text) const {
    switch (KindOf(text)) {
    case kExactKey:
    case kExactValue:
        return stdx::ToUtf16(nstring(BytesOf(text), SizeOf(text)));
    case kOtherKey:
    case kOtherValue:
        return DecodeConfigText(BytesOf(text), SizeOf(text));
    case kGiven:
        break;
    }
    return given_[PlaceOf(text)];
}

FormView TextStore::Form(const TextForms& forms, Text text, std::string* storage) const {
    switch (KindOf(text)) {
    case kExactKey:
    case kExactValue:
        // Exact texts are compared by their bytes where they lie, with no copy. Other texts get a
        // form that forms.Key builds into *storage, so the view is valid only while storage lives.
        return FormView{BytesOf(text), SizeOf(text), false};
    case kOtherKey:
    case kOtherValue:
        *storage = forms.Key(DecodeConfigText(BytesOf(text), SizeOf(text)));
        break;
    case kGiven:
        *storage = forms.Key(given_[PlaceOf(text)]);
        break;
    }
    return FormView{storage->data(), storage->size(), true};
}

bool TextStore::Encode(Text text, std::string* bytes) const {
    switch (KindOf(text)) {
    case kExactKey:
    case kExactValue:
        bytes->append(BytesOf(text), SizeOf(text));
        return true;
    case kOtherKey:
    case kOtherValue:
        // Texts that are not exact are decoded and then encoded again, not copied, so this can
        // fail and return false.
        return EncodeConfigText(DecodeConfigText(BytesOf(text), SizeOf(text)), bytes);
    case kGiven:
        break;
    }
    return EncodeConfigText(given_[PlaceOf(text)], bytes);
}

const ustring* TextStore::Given(Text text) const {
    // Texts that refer to the buffer give null.
    return KindOf(text) == kGiven ? &given_[PlaceOf(text)] : nullptr;
}

}  // namespace launcher
