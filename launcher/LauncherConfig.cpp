#include "launcher/LauncherConfig.h"

#include "launcher/FileReplacement.h"
#include "stdx/Convert.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace launcher {
namespace {

using stdx::nstring;
using stdx::ustring;

// Keys with fewer values than this are searched value by value; an index of
// their values would cost more than it saves.
constexpr std::size_t kIndexedFrom = 8;

// The index holds keys and values together, told apart by this bit of the id.
constexpr std::size_t kValueId = std::size_t{1} << 31;

// Bytes gathered before they go to the file.
constexpr std::size_t kWriteBlock = 1024 * 1024;

// A value's hash is mixed with its entry's position, so that equal values of
// different keys do not crowd one slot.
std::uint64_t ValueHash(std::size_t entry, std::uint64_t form) {
    const std::uint64_t mixed = form ^ ((entry + 1) * 0x9E3779B97F4A7C15u);
    return mixed ^ (mixed >> 29);
}

// Positions are kept in 32 bits, and values' ids in the index use one more.
std::uint32_t Position(std::size_t position) {
    if (position >= kValueId) {
        throw std::length_error("launcher configuration");
    }
    return static_cast<std::uint32_t>(position);
}

}  // namespace

void LauncherConfig::Load(const ustring& path) {
    nstring narrowPath;
    if (!stdx::ToNarrowPath(path, &narrowPath)) {
        return;
    }
    // The whole file is read before any of it is used, so a read that fails
    // half-way leaves the model as it was.
    const std::size_t from = texts_.ByteCount();
    if (texts_.AppendFile(narrowPath)) {
        AddLines(LocaleBytes(), from, texts_.ByteCount());
    }
}

// A line feed byte is a line feed character, and an '=' byte an '=', in
// every encoding a locale can name (neither is ever part of a longer
// character), so lines and their keys are found in the bytes, and their
// parts decode as the whole line would.
void LauncherConfig::AddLines(const LocaleBytes& locale, std::size_t from, std::size_t to) {
    const char* const bytes = texts_.Bytes();
    // A line gives at most one pair: room for them all is made at once.
    const auto lines = static_cast<std::size_t>(std::count(bytes + from, bytes + to, '\n')) + 1;
    entries_.reserve(entries_.size() + lines);
    values_.reserve(values_.size() + lines);
    index_.Reserve(lines);
    for (std::size_t at = from; at < to;) {
        const auto* feed = static_cast<const char*>(std::memchr(bytes + at, '\n', to - at));
        const std::size_t end = feed == nullptr ? to : static_cast<std::size_t>(feed - bytes);
        const auto* equals = static_cast<const char*>(std::memchr(bytes + at, '=', end - at));
        const std::size_t keyEnd = equals == nullptr ? end : static_cast<std::size_t>(equals - bytes);
        const std::size_t valueAt = equals == nullptr ? end : keyEnd + 1;
        if (keyEnd > at || end > valueAt) {
            const Text key = TextStore::FromBytes(at, keyEnd - at, locale.IsExact(bytes + at, keyEnd - at));
            const Text value =
                TextStore::FromBytes(valueAt, end - valueAt, locale.IsExact(bytes + valueAt, end - valueAt));
            std::string keyForm;
            std::string valueForm;
            Add(
                locale, texts_.Form(key, &keyForm), texts_.Form(value, &valueForm), [key] { return key; },
                [value] { return value; });
        }
        at = end + 1;
    }
}

// The texts are made only when they are added, so that a repeated pair
// leaves nothing behind.
template <class MakeKey, class MakeValue>
bool LauncherConfig::Add(const LocaleBytes& locale, FormView keyForm, FormView valueForm, MakeKey makeKey,
                         MakeValue makeValue) {
    const std::uint64_t keyHash = locale.Hash(keyForm);
    std::size_t entry = FindEntry(locale, keyForm, keyHash);
    if (entry == kNone) {
        entry = NewEntry(makeKey(), keyHash);
        AppendValue(entry, makeValue());
        return true;
    }
    const bool indexed = entries_[entry].count >= kIndexedFrom;
    if (indexed && !entries_[entry].indexed) {
        IndexValues(locale, entry);
    }
    const std::uint64_t valueHash = indexed ? ValueHash(entry, locale.Hash(valueForm)) : 0;
    if (HoldsValue(locale, entry, valueForm, valueHash)) {
        return false;
    }
    const std::size_t value = AppendValue(entry, makeValue());
    if (indexed) {
        index_.Add(valueHash, value | kValueId);
    }
    return true;
}

void LauncherConfig::Save(const ustring& path) const {
    nstring narrowPath;
    FileReplacement file;
    if (!stdx::ToNarrowPath(path, &narrowPath) || !file.Open(narrowPath)) {
        throw int{kCannotOpen};
    }
    std::string block;
    block.reserve(kWriteBlock);
    for (const Entry& entry : entries_) {
        if (entry.removed) {
            continue;
        }
        // A pair that would read back as something else (an extra line,
        // another key) is refused rather than written; only given texts can
        // hold such characters.
        const ustring* givenKey = texts_.Given(entry.key);
        std::string key;
        if ((givenKey != nullptr && (givenKey->find(u'=') != ustring::npos || givenKey->find(u'\n') != ustring::npos)) ||
            !texts_.Encode(entry.key, &key)) {
            if (entry.count > 0) {
                throw int{kCannotWrite};
            }
            continue;
        }
        for (std::uint32_t value = entry.first; value != kNone; value = values_[value].next) {
            const ustring* givenValue = texts_.Given(values_[value].text);
            block.append(key);
            block.push_back('=');
            if ((givenValue != nullptr && givenValue->find(u'\n') != ustring::npos) ||
                !texts_.Encode(values_[value].text, &block)) {
                throw int{kCannotWrite};
            }
            block.push_back('\n');
            if (block.size() >= kWriteBlock) {
                if (!file.Write(block)) {
                    throw int{kCannotWrite};
                }
                block.clear();
            }
        }
    }
    if (!file.Write(block) || !file.Commit()) {
        throw int{kCannotWrite};
    }
}

std::optional<std::vector<ustring>> LauncherConfig::FindValues(const ustring& key) const {
    const LocaleBytes locale;
    const std::string form = ConfigTextKey(key);
    const FormView keyForm{form.data(), form.size(), true};
    const std::size_t entry = FindEntry(locale, keyForm, locale.Hash(keyForm));
    if (entry == kNone) {
        return std::nullopt;
    }
    return ValuesOf(entries_[entry]);
}

bool LauncherConfig::AddValue(const ustring& key, const ustring& value) {
    const std::string keyForm = ConfigTextKey(key);
    const std::string valueForm = ConfigTextKey(value);
    return Add(
        LocaleBytes(), FormView{keyForm.data(), keyForm.size(), true},
        FormView{valueForm.data(), valueForm.size(), true}, [&] { return texts_.Give(key); },
        [&] { return texts_.Give(value); });
}

void LauncherConfig::SetValues(const ustring& key, const std::vector<ustring>& values) {
    const LocaleBytes locale;
    const std::string form = ConfigTextKey(key);
    const FormView keyForm{form.data(), form.size(), true};
    const std::uint64_t hash = locale.Hash(keyForm);
    std::size_t entry = FindEntry(locale, keyForm, hash);
    if (entry != kNone && !values.empty()) {
        DetachValues(entry);
    } else {
        if (entry != kNone) {
            entries_[entry].removed = true;
        }
        entry = NewEntry(texts_.Give(key), hash);
    }
    for (const ustring& value : values) {
        AppendValue(entry, texts_.Give(value));
    }
}

std::vector<LauncherConfigEntry> LauncherConfig::Entries() const {
    std::vector<LauncherConfigEntry> entries;
    for (const Entry& entry : entries_) {
        if (!entry.removed) {
            entries.push_back(LauncherConfigEntry{texts_.Decode(entry.key), ValuesOf(entry)});
        }
    }
    return entries;
}

std::size_t LauncherConfig::FindEntry(const LocaleBytes& locale, FormView form, std::uint64_t hash) const {
    std::size_t found = kNone;
    index_.Find(hash, [&](std::size_t id) {
        if ((id & kValueId) != 0 || entries_[id].removed) {
            return false;
        }
        std::string storage;
        if (!locale.Same(texts_.Form(entries_[id].key, &storage), form)) {
            return false;
        }
        found = id;
        return true;
    });
    return found;
}

// `hash` is the value's hash when the entry's values are indexed.
bool LauncherConfig::HoldsValue(const LocaleBytes& locale, std::size_t entry, FormView form,
                                std::uint64_t hash) const {
    const auto holds = [&](std::size_t value) {
        std::string storage;
        return values_[value].entry == entry && locale.Same(texts_.Form(values_[value].text, &storage), form);
    };
    if (entries_[entry].indexed) {
        return index_.Find(hash, [&](std::size_t id) { return (id & kValueId) != 0 && holds(id & ~kValueId); });
    }
    for (std::uint32_t value = entries_[entry].first; value != kNone; value = values_[value].next) {
        if (holds(value)) {
            return true;
        }
    }
    return false;
}

std::size_t LauncherConfig::NewEntry(Text key, std::uint64_t hash) {
    const std::uint32_t entry = Position(entries_.size());
    entries_.push_back(Entry{key});
    index_.Add(hash, entry);
    return entry;
}

std::size_t LauncherConfig::AppendValue(std::size_t entry, Text value) {
    const std::uint32_t position = Position(values_.size());
    values_.push_back(Value{value, static_cast<std::uint32_t>(entry), kNone});
    Entry& owner = entries_[entry];
    if (owner.last == kNone) {
        owner.first = position;
    } else {
        values_[owner.last].next = position;
    }
    owner.last = position;
    ++owner.count;
    return position;
}

void LauncherConfig::IndexValues(const LocaleBytes& locale, std::size_t entry) {
    for (std::uint32_t value = entries_[entry].first; value != kNone; value = values_[value].next) {
        std::string storage;
        index_.Add(ValueHash(entry, locale.Hash(texts_.Form(values_[value].text, &storage))), value | kValueId);
    }
    entries_[entry].indexed = true;
}

// The replaced values stay where they are, unreachable: the index may still
// offer them, and their entry no longer claims them.
void LauncherConfig::DetachValues(std::size_t entry) {
    Entry& owner = entries_[entry];
    for (std::uint32_t value = owner.first; value != kNone; value = values_[value].next) {
        values_[value].entry = kNone;
    }
    owner.first = kNone;
    owner.last = kNone;
    owner.count = 0;
    owner.indexed = false;
}

std::vector<ustring> LauncherConfig::ValuesOf(const Entry& entry) const {
    std::vector<ustring> values;
    values.reserve(entry.count);
    for (std::uint32_t value = entry.first; value != kNone; value = values_[value].next) {
        values.push_back(texts_.Decode(values_[value].text));
    }
    return values;
}

}  // namespace launcher
