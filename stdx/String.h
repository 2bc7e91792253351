#pragma once
// The program's string type: a small-string-optimised, reference-counted,
// copy-on-write string with a fixed capacity policy, in two forms: UTF-16
// (`ustring`, every text, path, key and value) and narrow (`nstring`, text in
// the system encoding at the boundary to the operating system).
//
// Layout: a 32-bit length word followed by M units of storage. While the
// length word is below M the text lives inline, followed by a zero unit. When
// it equals M the storage holds three machine words (begin, end, capacity) that
// describe a heap buffer: a reference-count word (H units), the text, a zero
// unit. Heap buffers are shared between copies and made private before any
// write. Operations that change a string in place never return it to inline
// mode; newly built strings choose their mode from their length.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace stdx {

// Plain unit-by-unit operations on zero-terminated or counted text.
template <class Unit>
struct fix_char_traits {
    using char_type = Unit;

    static std::size_t length(const Unit* text) {
        std::size_t n = 0;
        while (text[n] != Unit()) {
            ++n;
        }
        return n;
    }
    static int compare(const Unit* a, const Unit* b, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) {
                return a[i] < b[i] ? -1 : 1;
            }
        }
        return 0;
    }
    static void copy(Unit* to, const Unit* from, std::size_t n) {
        if (n != 0) {
            std::memcpy(to, from, n * sizeof(Unit));
        }
    }
    static void move(Unit* to, const Unit* from, std::size_t n) {
        if (n != 0) {
            std::memmove(to, from, n * sizeof(Unit));
        }
    }
    static void assign(Unit* to, std::size_t n, Unit fill) {
        for (std::size_t i = 0; i < n; ++i) {
            to[i] = fill;
        }
    }
    static const Unit* find(const Unit* text, std::size_t n, Unit unit) {
        for (std::size_t i = 0; i < n; ++i) {
            if (text[i] == unit) {
                return text + i;
            }
        }
        return nullptr;
    }
};

template <class Unit, class Traits = fix_char_traits<Unit>, class Alloc = std::allocator<Unit>>
class alignas(4) basic_string {
public:
    using value_type = Unit;
    using traits_type = Traits;
    using size_type = std::size_t;
    using const_iterator = const Unit*;

    static constexpr size_type npos = static_cast<size_type>(-1);

    // Storage bytes: 24 with 64-bit pointers, 20 with 32-bit pointers.
    static constexpr size_type kStorageBytes = sizeof(void*) == 8 ? 24 : 20;
    // The heap marker M: units of inline storage (one is kept for the zero).
    static constexpr std::uint32_t kHeapMarker = static_cast<std::uint32_t>(kStorageBytes / sizeof(Unit));
    // The header H of a heap buffer in units: one reference-count word.
    static constexpr size_type kHeader = sizeof(void*) / sizeof(Unit);
    static constexpr size_type kMaxReserve = sizeof(void*) == 8 ? (size_type(1) << 63) - 1 : (size_type(1) << 31) - 1;
    // The largest capacity a buffer may have: with its zero unit it still
    // counts no more bytes than an allocation can, so no unit count the
    // string computes overflows when turned into bytes.
    static constexpr size_type kMaxUnits =
        static_cast<size_type>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(Unit) - 1;

    basic_string() noexcept { SetInline(0); }
    basic_string(const Unit* text) { Build(text, Traits::length(text)); }  // NOLINT: implicit like std::string
    basic_string(const Unit* text, size_type count) { Build(text, count); }
    basic_string(const basic_string& other) noexcept { CopyFrom(other); }
    basic_string(basic_string&& other) noexcept {
        std::memcpy(static_cast<void*>(this), &other, sizeof(basic_string));
        other.SetInline(0);
    }
    ~basic_string() { Release(); }

    basic_string& operator=(const basic_string& other) noexcept {
        if (this != &other) {
            basic_string copy(other);
            swap(copy);
        }
        return *this;
    }
    basic_string& operator=(basic_string&& other) noexcept {
        if (this != &other) {
            basic_string taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    basic_string& operator=(const Unit* text) { return assign(text, Traits::length(text)); }

    void swap(basic_string& other) noexcept {
        unsigned char temp[sizeof(basic_string)];
        std::memcpy(temp, static_cast<void*>(this), sizeof(basic_string));
        std::memcpy(static_cast<void*>(this), &other, sizeof(basic_string));
        std::memcpy(static_cast<void*>(&other), temp, sizeof(basic_string));
    }

    // --- reading ---------------------------------------------------------------
    size_type size() const noexcept {
        return IsHeap() ? static_cast<size_type>(End() - Begin()) - kHeader : length_;
    }
    size_type length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const Unit* c_str() const noexcept { return Text(); }
    const Unit* data() const noexcept { return Text(); }
    const_iterator begin() const noexcept { return Text(); }
    const_iterator end() const noexcept { return Text() + size(); }
    const Unit& operator[](size_type i) const noexcept { return Text()[i]; }
    const Unit& back() const noexcept { return Text()[size() - 1]; }

    // Capacity in units: for a heap string the buffer's capacity, counting the
    // header units; for an inline string the longest inline text.
    size_type capacity() const noexcept { return IsHeap() ? Capacity() : kHeapMarker - 1; }
    bool is_heap() const noexcept { return IsHeap(); }
    // Number of strings sharing the heap buffer (1 for an inline string).
    std::uintptr_t use_count() const noexcept { return IsHeap() ? RefCount(Begin()).load() : 1; }

    // --- changing in place ---------------------------------------------------------
    basic_string& assign(const Unit* source, size_type count) {
        CheckGrowth(0, count);
        if (!IsHeap()) {
            if (count < kHeapMarker) {
                Traits::move(storage_, source, count);
                SetInline(static_cast<std::uint32_t>(count));
            } else {
                EnterHeap(Needed(count), source, count, nullptr, 0);
            }
            return *this;
        }
        const size_type offset = OffsetInside(source);
        Unshare();
        if (Needed(count) > Capacity()) {
            Reallocate(Rounded(Needed(count)));
        }
        if (offset != npos) {
            source = Text() + offset;
        }
        Traits::move(MutableText(), source, count);
        SetHeapLength(count);
        return *this;
    }
    basic_string& assign(const basic_string& other) { return *this = other; }

    basic_string& append(const Unit* source, size_type count) {
        if (count == 0) {
            return *this;
        }
        const size_type old = size();
        CheckGrowth(old, count);
        const size_type total = old + count;
        const size_type offset = OffsetInside(source);
        if (!IsHeap()) {
            if (total < kHeapMarker) {
                Traits::move(storage_ + old, source, count);
                SetInline(static_cast<std::uint32_t>(total));
            } else {
                EnterHeap(Needed(total), storage_, old, source, count);
            }
            return *this;
        }
        Unshare();
        if (Needed(total) > Capacity()) {
            // A capacity is at most kMaxUnits, about half the largest size, so
            // one and a half of it cannot overflow.
            const size_type grown = Capacity() + Capacity() / 2;
            const size_type needed = Needed(total);
            Reallocate(Rounded(grown > needed ? grown : needed));
        }
        if (offset != npos) {
            source = Text() + offset;
        }
        Traits::move(MutableText() + old, source, count);
        SetHeapLength(total);
        return *this;
    }
    basic_string& append(const basic_string& other, size_type pos = 0, size_type count = npos) {
        const size_type length = other.size();
        if (pos > length) {
            throw std::out_of_range("basic_string");
        }
        const size_type n = count < length - pos ? count : length - pos;
        // Appending a string to itself: the source is found again after growth.
        return append(other.data() + pos, n);
    }
    basic_string& append(const_iterator first, const_iterator last) {
        return append(first, static_cast<size_type>(last - first));
    }
    basic_string& append(const Unit* text) { return append(text, Traits::length(text)); }
    void push_back(Unit unit) { append(&unit, 1); }
    basic_string& operator+=(const basic_string& other) { return append(other); }
    basic_string& operator+=(const Unit* text) { return append(text); }
    basic_string& operator+=(Unit unit) {
        push_back(unit);
        return *this;
    }

    void insert(const_iterator position, const_iterator first, const_iterator last) {
        if (first == last) {
            return;
        }
        const size_type at = static_cast<size_type>(position - begin());
        if (at == size()) {
            append(first, last);
            return;
        }
        Splice(at, at, first, static_cast<size_type>(last - first));
    }

    void replace(const_iterator first, const_iterator last, const_iterator first2, const_iterator last2) {
        const size_type from = static_cast<size_type>(first - begin());
        const size_type to = static_cast<size_type>(last - begin());
        const size_type width = to - from;
        const size_type count = static_cast<size_type>(last2 - first2);
        if (OffsetInside(first2) != npos) {
            Splice(from, to, first2, count);
        } else if (count >= width) {
            Unshare();
            Traits::copy(MutableText() + from, first2, width);
            insert(begin() + to, first2 + width, last2);
        } else {
            Unshare();
            Traits::copy(MutableText() + from, first2, count);
            erase(from + count, width - count);
        }
    }

    basic_string& erase(size_type pos = 0, size_type count = npos) {
        const size_type length = size();
        if (pos > length) {
            throw std::out_of_range("basic_string");
        }
        const size_type n = count < length - pos ? count : length - pos;
        if (n == 0) {
            return *this;
        }
        Unshare();
        Traits::move(MutableText() + pos, Text() + pos + n, length - pos - n);
        resize(length - n);
        return *this;
    }
    void clear() { erase(); }

    void resize(size_type count, Unit fill = Unit()) {
        const size_type old = size();
        if (count > old) {
            CheckGrowth(old, count - old);
        }
        if (!IsHeap()) {
            if (count < kHeapMarker) {
                if (count > old) {
                    Traits::assign(storage_ + old, count - old, fill);
                }
                SetInline(static_cast<std::uint32_t>(count));
                return;
            }
            EnterHeap(Needed(count), storage_, old, nullptr, 0);
        } else {
            Unshare();
            if (Needed(count) > Capacity()) {
                Reallocate(Rounded(Needed(count)));
            }
        }
        if (count > old) {
            Traits::assign(MutableText() + old, count - old, fill);
        }
        SetHeapLength(count);
    }

    void reserve(size_type count) {
        if (count >= kMaxReserve) {
            throw std::length_error("basic_string");
        }
        if (IsHeap()) {
            Unshare();
            if (Capacity() < Needed(count)) {
                Reallocate(Needed(count));
            }
        } else if (count >= kHeapMarker) {
            EnterHeap(Needed(count), storage_, length_, nullptr, 0);
        }
    }

    // Replaces every occurrence of `from` by `to`, left to right, never
    // searching text that a replacement produced. Returns the number replaced.
    size_type replace_all(const basic_string& from, const basic_string& to) {
        if (empty() || from.empty()) {
            return 0;
        }
        const basic_string needle(from);
        const basic_string replacement(to);
        const size_type width = needle.size();
        if (width == replacement.size()) {
            size_type replaced = 0;
            for (size_type at = find(needle); at != npos; at = find(needle, at + width)) {
                replace(begin() + at, begin() + at + width, replacement.begin(), replacement.end());
                ++replaced;
            }
            return replaced;
        }
        size_type positions = 0;
        for (size_type at = find(needle); at != npos; at = find(needle, at + width)) {
            ++positions;
        }
        if (positions == 0) {
            return 0;
        }
        if (replacement.size() > width && positions > (kMaxReserve - size()) / (replacement.size() - width)) {
            throw std::length_error("basic_string");
        }
        basic_string result;
        result.reserve(size() + positions * replacement.size() - positions * width);
        size_type done = 0;
        for (size_type at = find(needle); at != npos; at = find(needle, at + width)) {
            result.append(begin() + done, begin() + at);
            result.append(replacement);
            done = at + width;
        }
        result.append(begin() + done, end());
        *this = result;
        return positions;
    }

    // --- new strings ---------------------------------------------------------------
    basic_string substr(size_type pos = 0, size_type count = npos) const {
        const size_type length = size();
        if (pos > length) {
            throw std::out_of_range("basic_string");
        }
        return basic_string(Text() + pos, count < length - pos ? count : length - pos);
    }

    // Builds a new string exactly sized for `a` followed by `b`.
    static basic_string Concat(const Unit* a, size_type na, const Unit* b, size_type nb) {
        basic_string result;
        if (na > kMaxReserve - nb) {
            throw std::length_error("basic_string");
        }
        result.reserve(na + nb);
        result.append(a, na);
        result.append(b, nb);
        return result;
    }

    // --- searching -------------------------------------------------------------------
    size_type find(const Unit* needle, size_type pos, size_type count) const {
        const size_type length = size();
        if (length == 0 || length < count || pos > length - count) {
            return npos;
        }
        const Unit* text = Text();
        for (size_type at = pos; at + count <= length; ++at) {
            if (Traits::compare(text + at, needle, count) == 0) {
                return at;
            }
        }
        return npos;
    }
    size_type find(const basic_string& needle, size_type pos = 0) const { return find(needle.data(), pos, needle.size()); }
    size_type find(const Unit* needle, size_type pos = 0) const { return find(needle, pos, Traits::length(needle)); }
    size_type find(Unit unit, size_type pos = 0) const { return find(&unit, pos, 1); }

    size_type rfind(const Unit* needle, size_type count) const {
        const size_type length = size();
        if (length < count) {
            return npos;
        }
        const Unit* text = Text();
        for (size_type at = length - count + 1; at-- > 0;) {
            if (Traits::compare(text + at, needle, count) == 0) {
                return at;
            }
        }
        return npos;
    }
    size_type rfind(const basic_string& needle) const { return rfind(needle.data(), needle.size()); }
    size_type rfind(Unit unit) const { return rfind(&unit, 1); }

    int compare(const basic_string& other) const noexcept {
        const size_type a = size();
        const size_type b = other.size();
        const int units = Traits::compare(data(), other.data(), a < b ? a : b);
        if (units != 0) {
            return units;
        }
        return a == b ? 0 : (a < b ? -1 : 1);
    }

    friend bool operator==(const basic_string& a, const basic_string& b) noexcept {
        return a.size() == b.size() && Traits::compare(a.data(), b.data(), a.size()) == 0;
    }
    friend bool operator==(const basic_string& a, const Unit* literal) noexcept {
        const size_type n = Traits::length(literal);
        return a.size() == n && Traits::compare(a.data(), literal, n) == 0;
    }
    friend bool operator<(const basic_string& a, const basic_string& b) noexcept { return a.compare(b) < 0; }

    friend basic_string operator+(const basic_string& a, const basic_string& b) {
        return Concat(a.data(), a.size(), b.data(), b.size());
    }
    friend basic_string operator+(const basic_string& a, const Unit* b) {
        return Concat(a.data(), a.size(), b, Traits::length(b));
    }
    friend basic_string operator+(const Unit* a, const basic_string& b) {
        return Concat(a, Traits::length(a), b.data(), b.size());
    }
    friend basic_string operator+(const basic_string& a, Unit b) { return Concat(a.data(), a.size(), &b, 1); }

private:
    using CountRef = std::atomic_ref<std::uintptr_t>;
    using UnitAlloc = typename std::allocator_traits<Alloc>::template rebind_alloc<Unit>;

    bool IsHeap() const noexcept { return length_ == kHeapMarker; }

    // The heap words sit unaligned in the storage, so they are copied in and out.
    Unit* Word(size_type index) const noexcept {
        Unit* value;
        std::memcpy(&value, reinterpret_cast<const unsigned char*>(storage_) + index * sizeof(void*), sizeof value);
        return value;
    }
    void SetWord(size_type index, const void* value) noexcept {
        std::memcpy(reinterpret_cast<unsigned char*>(storage_) + index * sizeof(void*), &value, sizeof value);
    }
    Unit* Begin() const noexcept { return Word(0); }
    Unit* End() const noexcept { return Word(1); }
    size_type Capacity() const noexcept {
        size_type value;
        std::memcpy(&value, reinterpret_cast<const unsigned char*>(storage_) + 2 * sizeof(void*), sizeof value);
        return value;
    }
    void SetCapacity(size_type value) noexcept {
        std::memcpy(reinterpret_cast<unsigned char*>(storage_) + 2 * sizeof(void*), &value, sizeof value);
    }

    static CountRef RefCount(Unit* buffer) noexcept { return CountRef(*reinterpret_cast<std::uintptr_t*>(buffer)); }

    const Unit* Text() const noexcept { return IsHeap() ? Begin() + kHeader : storage_; }
    // Only after Unshare(): the buffer is private.
    Unit* MutableText() noexcept { return IsHeap() ? Begin() + kHeader : storage_; }

    void SetInline(std::uint32_t length) noexcept {
        length_ = length;
        storage_[length] = Unit();
    }
    void SetHeapLength(size_type length) noexcept {
        Unit* end = Begin() + kHeader + length;
        *end = Unit();
        SetWord(1, end);
    }

    // Offset of `source` from the text start when it points into this string's
    // own text (so it can be found again after a reallocation), else npos.
    size_type OffsetInside(const Unit* source) const noexcept {
        const Unit* text = Text();
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(source);
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(text);
        const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(text + size());
        return at >= first && at < last ? static_cast<size_type>(source - text) : npos;
    }

    void CheckGrowth(size_type length, size_type extra) const {
        if (extra > kMaxReserve - length) {
            throw std::length_error("basic_string");
        }
    }

    // The header units plus `text` units, refused before the sum or any byte
    // count made from it could overflow.
    static size_type Needed(size_type text) {
        if (text > kMaxUnits - kHeader) {
            throw std::length_error("basic_string");
        }
        return kHeader + text;
    }

    // R(B): the size class of a byte count, applied to a unit count.
    static size_type Rounded(size_type units) {
        if (units > kMaxUnits) {
            throw std::length_error("basic_string");
        }
        const size_type bytes = units * sizeof(Unit);
        size_type step = 0;
        if (bytes <= 256) {
            step = 8;
        } else if (bytes <= 512) {
            step = 16;
        } else if (bytes <= 1023) {
            step = 32;
        } else if (bytes <= 2047) {
            step = 64;
        } else if (bytes <= 4095) {
            step = 128;
        } else if (bytes <= 8191) {
            step = 256;
        } else if (bytes <= 16383) {
            step = 512;
        }
        const size_type rounded = step == 0 ? bytes : (bytes + step - 1) / step * step;
        return rounded / sizeof(Unit);
    }

    // A buffer of `capacity` units plus the zero unit, with count 1.
    static Unit* Allocate(size_type capacity) {
        UnitAlloc alloc;
        Unit* buffer = std::allocator_traits<UnitAlloc>::allocate(alloc, capacity + 1);
        *reinterpret_cast<std::uintptr_t*>(buffer) = 1;
        return buffer;
    }
    static void Free(Unit* buffer, size_type capacity) noexcept {
        UnitAlloc alloc;
        std::allocator_traits<UnitAlloc>::deallocate(alloc, buffer, capacity + 1);
    }

    // Makes a new string from counted text: inline below M, else exact heap.
    void Build(const Unit* source, size_type count) {
        CheckGrowth(0, count);
        if (count < kHeapMarker) {
            Traits::copy(storage_, source, count);
            SetInline(static_cast<std::uint32_t>(count));
        } else {
            length_ = 0;
            EnterHeap(Needed(count), source, count, nullptr, 0);
        }
    }

    // Switches to heap mode with a buffer of `capacity` units holding `first`
    // followed by `second`. Both are copied before the storage is overwritten
    // by the heap words, since either may point into the inline storage.
    void EnterHeap(size_type capacity, const Unit* first, size_type n1, const Unit* second, size_type n2) {
        Unit* buffer = Allocate(capacity);
        Traits::move(buffer + kHeader, first, n1);
        Traits::move(buffer + kHeader + n1, second, n2);
        buffer[kHeader + n1 + n2] = Unit();
        length_ = kHeapMarker;
        SetWord(0, buffer);
        SetWord(1, buffer + kHeader + n1 + n2);
        SetCapacity(capacity);
    }

    // Moves a private heap buffer to one of `capacity` units.
    void Reallocate(size_type capacity) {
        const size_type length = size();
        Unit* buffer = Allocate(capacity);
        Traits::copy(buffer + kHeader, Begin() + kHeader, length);
        buffer[kHeader + length] = Unit();
        Free(Begin(), Capacity());
        SetWord(0, buffer);
        SetWord(1, buffer + kHeader + length);
        SetCapacity(capacity);
    }

    // Gives this string a private copy of a shared buffer, with no spare room.
    void Unshare() {
        if (!IsHeap() || RefCount(Begin()).load() == 1) {
            return;
        }
        const size_type length = size();
        Unit* old = Begin();
        const size_type oldCapacity = Capacity();
        Unit* buffer = Allocate(kHeader + length);
        Traits::copy(buffer + kHeader, old + kHeader, length);
        buffer[kHeader + length] = Unit();
        SetWord(0, buffer);
        SetWord(1, buffer + kHeader + length);
        SetCapacity(kHeader + length);
        // The other owners may have let go meanwhile; whoever drops the
        // last reference frees the buffer.
        if (RefCount(old).fetch_sub(1) == 1) {
            Free(old, oldCapacity);
        }
    }

    void CopyFrom(const basic_string& other) noexcept {
        std::memcpy(static_cast<void*>(this), &other, sizeof(basic_string));
        if (IsHeap()) {
            RefCount(Begin()).fetch_add(1);
        }
    }

    void Release() noexcept {
        if (IsHeap() && RefCount(Begin()).fetch_sub(1) == 1) {
            Free(Begin(), Capacity());
        }
    }

    // Replaces [from, to) by counted text through an exactly sized temporary
    // that is swapped in; used where the source may lie inside this string.
    void Splice(size_type from, size_type to, const Unit* source, size_type count) {
        const size_type length = size();
        CheckGrowth(length - (to - from), count);
        basic_string temp;
        temp.reserve(length - (to - from) + count);
        temp.append(Text(), from);
        temp.append(source, count);
        temp.append(Text() + to, length - to);
        swap(temp);
    }

    std::uint32_t length_;
    Unit storage_[kHeapMarker];
};

using ustring = basic_string<char16_t>;  // UTF-16: every text, path, key and value
using nstring = basic_string<char>;      // narrow: the system encoding, at the OS boundary

}  // namespace stdx
