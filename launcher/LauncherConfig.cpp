#include "launcher/LauncherConfig.h"

#include "fs/FileReplacement.h"
#include "stdx/Convert.h"

#include <algorithm>
#include <array>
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
        AddLines(TextForms(), from, texts_.ByteCount());
    }
}

namespace {

// A line's pair, found ahead of its lookup.
struct LinePair {
    TextStore::Text key;
    TextStore::Text value;
    std::string keyStorage;
    std::string valueStorage;
};

}  // namespace

// A line feed byte is a line feed character, and an '=' byte an '=', in
// every encoding a locale can name (neither is ever part of a longer
// character), so lines and their keys are found in the bytes, and their
// parts decode as the whole line would.
void LauncherConfig::AddLines(const TextForms& forms, std::size_t from, std::size_t to) {
    const char* const bytes = texts_.Bytes();
    // Every line ends in a line feed and gives at most one pair: room for
    // them all is made at once.
    const auto lines = static_cast<std::size_t>(std::count(bytes + from, bytes + to, '\n'));
    stdx::MakeRoom(entries_, lines);
    stdx::MakeRoom(values_, lines);
    index_.Reserve(lines);
    // A batch of lines at a time: their pairs are found and their keys'
    // slots fetched; then their entries are found and the slots of their
    // values fetched; then they are added.
    std::array<LinePair, stdx::HashIndex::kBatch> pairs{};
    std::array<Lookup, stdx::HashIndex::kBatch> lookups{};
    for (std::size_t at = from; at < to;) {
        std::size_t count = 0;
        while (count < pairs.size() && at < to) {
            const std::size_t end =
                static_cast<std::size_t>(static_cast<const char*>(std::memchr(bytes + at, '\n', to - at)) - bytes);
            const auto* equals = static_cast<const char*>(std::memchr(bytes + at, '=', end - at));
            const std::size_t keyEnd = equals == nullptr ? end : static_cast<std::size_t>(equals - bytes);
            const std::size_t valueAt = equals == nullptr ? end : keyEnd + 1;
            if (keyEnd > at || end > valueAt) {
                LinePair& pair = pairs[count];
                Lookup& lookup = lookups[count];
                ++count;
                const bool keyExact = forms.IsExact(bytes + at, keyEnd - at);
                const bool valueExact = forms.IsExact(bytes + valueAt, end - valueAt);
                pair.key = TextStore::KeyAt(at, keyExact);
                pair.value = TextStore::ValueAt(valueAt, valueExact);
                lookup = Lookup{keyExact ? FormView{bytes + at, keyEnd - at, false}
                                         : texts_.Form(forms, pair.key, &pair.keyStorage),
                                valueExact ? FormView{bytes + valueAt, end - valueAt, false}
                                           : texts_.Form(forms, pair.value, &pair.valueStorage)};
                lookup.keyHash = forms.Hash(lookup.keyForm);
                index_.Prefetch(lookup.keyHash);
            }
            at = end + 1;
        }
        for (std::size_t i = 0; i < count; ++i) {
            LookUpEntry(forms, lookups[i]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            Add(
                forms, lookups[i], [&] { return pairs[i].key; }, [&] { return pairs[i].value; });
        }
    }
}

// Finds the pair's entry where it exists already and, when that entry's
// values are indexed, the value's hash, whose slot it starts fetching.
void LauncherConfig::LookUpEntry(const TextForms& forms, Lookup& lookup) {
    lookup.entry = FindEntry(forms, lookup.keyForm, lookup.keyHash);
    if (lookup.entry != kNone && entries_[lookup.entry].count >= kIndexedFrom) {
        if (!entries_[lookup.entry].indexed) {
            IndexValues(forms, lookup.entry);
        }
        lookup.valueHash = ValueHash(lookup.entry, forms.Hash(lookup.valueForm));
        lookup.valueHashed = true;
        index_.Prefetch(lookup.valueHash);
    }
}

// The texts are made only when they are added, so that a repeated pair
// leaves nothing behind. An earlier pair may have added the key since its
// entry was looked up, or brought its values to the number that is indexed.
template <class MakeKey, class MakeValue>
bool LauncherConfig::Add(const TextForms& forms, Lookup& lookup, MakeKey makeKey, MakeValue makeValue) {
    if (lookup.entry == kNone || (!lookup.valueHashed && entries_[lookup.entry].count >= kIndexedFrom)) {
        LookUpEntry(forms, lookup);
    }
    const std::size_t entry = lookup.entry;
    if (entry == kNone) {
        const std::size_t added = AppendEntry(makeKey());
        index_.Add(lookup.keyHash, added);
        AppendValue(added, makeValue());
        return true;
    }
    if (HoldsValue(forms, entry, lookup)) {
        return false;
    }
    const std::size_t value = AppendValue(entry, makeValue());
    if (lookup.valueHashed) {
        index_.Add(lookup.valueHash, value | kValueId);
    }
    return true;
}

void LauncherConfig::Save(const ustring& path) const {
    nstring narrowPath;
    files::FileReplacement file(files::InPlace::WhereNeeded);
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
    const std::size_t entry = EntryOf(key);
    if (entry == kNone) {
        return std::nullopt;
    }
    return ValuesOf(entries_[entry]);
}

bool LauncherConfig::EachValue(const ustring& key, const std::function<bool(const ustring&)>& visit) const {
    const std::size_t entry = EntryOf(key);
    if (entry == kNone) {
        return true;
    }
    for (std::uint32_t value = entries_[entry].first; value != kNone; value = values_[value].next) {
        if (!visit(texts_.Decode(values_[value].text))) {
            return false;
        }
    }
    return true;
}

bool LauncherConfig::AddValue(const ustring& key, const ustring& value) {
    const TextForms forms;
    const std::string keyForm = forms.Key(key);
    const std::string valueForm = forms.Key(value);
    Lookup lookup{FormView{keyForm.data(), keyForm.size(), true}, FormView{valueForm.data(), valueForm.size(), true}};
    lookup.keyHash = forms.Hash(lookup.keyForm);
    return Add(
        forms, lookup, [&] { return texts_.Give(key); }, [&] { return texts_.Give(value); });
}

void LauncherConfig::SetValues(const ustring& key, const std::vector<ustring>& values) {
    const TextForms forms;
    const std::string form = forms.Key(key);
    const FormView keyForm{form.data(), form.size(), true};
    const std::uint64_t hash = forms.Hash(keyForm);
    std::size_t entry = FindEntry(forms, keyForm, hash);
    // The places of the old values are taken by the new ones first, so that
    // rewriting a long list does not double its records.
    std::uint32_t spare = kNone;
    std::size_t spares = 0;
    if (entry != kNone && !values.empty()) {
        spare = entries_[entry].first;
        spares = entries_[entry].count;
        DetachValues(entry);
    } else if (entry != kNone) {
        // The key moves to the end: its slot in the index follows it.
        entries_[entry].removed = true;
        const std::size_t moved = AppendEntry(texts_.Give(key));
        index_.Replace(hash, entry, moved);
        entry = moved;
    } else {
        entry = AppendEntry(texts_.Give(key));
        index_.Add(hash, entry);
    }
    texts_.ReserveGiven(values.size());
    stdx::MakeRoom(values_, values.size() - std::min(values.size(), spares));
    for (const ustring& value : values) {
        if (spare == kNone) {
            AppendValue(entry, texts_.Give(value));
            continue;
        }
        const std::uint32_t position = spare;
        spare = values_[position].next;
        values_[position].text = texts_.Give(value);
        LinkValue(entry, position);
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

std::size_t LauncherConfig::EntryOf(const ustring& key) const {
    const TextForms forms;
    const std::string form = forms.Key(key);
    const FormView keyForm{form.data(), form.size(), true};
    return FindEntry(forms, keyForm, forms.Hash(keyForm));
}

std::size_t LauncherConfig::FindEntry(const TextForms& forms, FormView form, std::uint64_t hash) const {
    std::size_t found = kNone;
    index_.Find(hash, [&](std::size_t id) {
        if ((id & kValueId) != 0) {
            return false;
        }
        std::string storage;
        if (!forms.Same(texts_.Form(forms, entries_[id].key, &storage), form)) {
            return false;
        }
        found = id;
        return true;
    });
    return found;
}

bool LauncherConfig::HoldsValue(const TextForms& forms, std::size_t entry, const Lookup& lookup) const {
    const auto holds = [&](std::size_t value) {
        std::string storage;
        return values_[value].entry == entry &&
               forms.Same(texts_.Form(forms, values_[value].text, &storage), lookup.valueForm);
    };
    if (lookup.valueHashed) {
        return index_.Find(lookup.valueHash,
                           [&](std::size_t id) { return (id & kValueId) != 0 && holds(id & ~kValueId); });
    }
    for (std::uint32_t value = entries_[entry].first; value != kNone; value = values_[value].next) {
        if (holds(value)) {
            return true;
        }
    }
    return false;
}

std::size_t LauncherConfig::AppendEntry(Text key) {
    const std::uint32_t entry = Position(entries_.size());
    entries_.push_back(Entry{key});
    return entry;
}

std::size_t LauncherConfig::AppendValue(std::size_t entry, Text value) {
    const std::uint32_t position = Position(values_.size());
    values_.push_back(Value{value, kNone, kNone});
    LinkValue(entry, position);
    return position;
}

void LauncherConfig::LinkValue(std::size_t entry, std::uint32_t position) {
    Entry& owner = entries_[entry];
    values_[position].entry = static_cast<std::uint32_t>(entry);
    values_[position].next = kNone;
    if (owner.last == kNone) {
        owner.first = position;
    } else {
        values_[owner.last].next = position;
    }
    owner.last = position;
    ++owner.count;
}

void LauncherConfig::IndexValues(const TextForms& forms, std::size_t entry) {
    for (std::uint32_t value = entries_[entry].first; value != kNone; value = values_[value].next) {
        std::string storage;
        index_.Add(ValueHash(entry, forms.Hash(texts_.Form(forms, values_[value].text, &storage))), value | kValueId);
    }
    entries_[entry].indexed = true;
}

// The replaced values keep their places, and the index may still offer
// them under their old hashes: a place no longer claimed by the entry, or
// holding another value now, is passed over when its text is compared.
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
