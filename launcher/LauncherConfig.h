#pragma once
// The in-memory model of one launcher configuration file: lines of the form
// key=value, read into keys in the order they first appeared, each with its
// ordered list of values, and written back grouped by key.
//
// Keys, and values where a duplicate is looked for, are equal when
// stdx::CompareNoCase finds their narrow forms equal (the case of ASCII
// letters ignored); held bytes equal only the same bytes. Text is decoded
// in the encoding of the user's locale. Bytes that would not come back
// unchanged from that decoding (invalid in the encoding, a zero byte) are
// held one by one as the units U+DC00 + byte and written back as those
// bytes, so a rewrite never alters a line the program did not set.
#include "launcher/ConfigText.h"
#include "launcher/TextStore.h"
#include "stdx/HashIndex.h"
#include "stdx/LargeAllocator.h"
#include "stdx/String.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace launcher {

// The codes Save throws, as int.
enum : int {
    kCannotOpen = 1,   // the file (or the fresh file that replaces it) cannot be created
    kCannotWrite = 2,  // the contents cannot be written
};

struct LauncherConfigEntry {
    stdx::ustring key;                  // in the letter case in which it was added
    std::vector<stdx::ustring> values;  // may be empty: the key then writes no line
};

// Reading and rewriting take time and memory in proportion to the file:
// its bytes are read into memory once, its keys and values stay places in
// them, and each entry and value is a small record in a flat array.
class LauncherConfig {
public:
    // Adds the file's pairs to the model without clearing it first. A line
    // without '=' is a key with an empty value; empty lines and a lone '='
    // give nothing; a repeated pair is dropped. A file that cannot be read,
    // and anything but a regular file (a FIFO, a device), leaves the model
    // as it was; opening the path never waits.
    void Load(const stdx::ustring& path);

    // Replaces the file with one line key=value, ended by a line feed, per
    // value in model order. The new contents reach the disk in a fresh file
    // beside the old one that then takes its place, so on a throw the old
    // file is unchanged. A file with further names (hard links), and one in
    // a directory that takes no new file, is rewritten in place instead
    // (files::InPlace::WhereNeeded), so that every name keeps showing it. A
    // symbolic link stays a link and its target is replaced, but only when
    // every link has the owner of that file (of a file still to be made: the
    // running user); an existing file keeps its owner and permission bits, a
    // new one gets those the umask allows. Throws kCannotOpen when a link has
    // another owner, when the file is not a writable regular file or its
    // directory takes no new file where one is needed, kCannotWrite when
    // writing fails or a pair would not read back as itself (a line feed in
    // a key or value, an '=' in a key, or a character the locale's encoding
    // cannot represent).
    void Save(const stdx::ustring& path) const;

    // The values of the key, or none when the model has no such key.
    std::optional<std::vector<stdx::ustring>> FindValues(const stdx::ustring& key) const;

    // Gives `visit` the values of the key one at a time, in order, so that
    // they need not all be held at once; stops at the first for which it
    // returns false, and returns false then.
    bool EachValue(const stdx::ustring& key, const std::function<bool(const stdx::ustring&)>& visit) const;

    // Appends the value to the key's list, or a new entry at the end. false,
    // and no change, when the key already holds an equal value.
    bool AddValue(const stdx::ustring& key, const stdx::ustring& value);

    // Replaces the key's values in place, keeping its position and letter
    // case. An empty list instead removes the entry and appends one with the
    // given key and no values. A missing key is appended with the list. The
    // list is stored as given, duplicates included.
    void SetValues(const stdx::ustring& key, const std::vector<stdx::ustring>& values);

    // The whole model as entries in their order, decoded afresh on each call.
    std::vector<LauncherConfigEntry> Entries() const;

private:
    using Text = TextStore::Text;

    static constexpr std::uint32_t kNone = UINT32_MAX;

    struct Entry {
        Text key;
        std::uint32_t first = kNone;  // the first and last of its values
        std::uint32_t last = kNone;
        std::uint32_t count = 0;
        bool removed = false;  // given up for an entry at the end
        bool indexed = false;  // every one of its values is in index_
    };

    struct Value {
        Text text;
        std::uint32_t entry;  // kNone once the entry's values were replaced and this one not reused
        std::uint32_t next;   // the entry's next value, or kNone
    };

    // A pair being added: its forms, and what is found out about it on the
    // way.
    struct Lookup {
        FormView keyForm;
        FormView valueForm;
        std::uint64_t keyHash = 0;
        std::size_t entry = kNone;
        bool valueHashed = false;  // set with valueHash when the entry's values are indexed
        std::uint64_t valueHash = 0;
    };

    void AddLines(const TextForms& forms, std::size_t from, std::size_t to);
    void LookUpEntry(const TextForms& forms, Lookup& lookup);
    template <class MakeKey, class MakeValue>
    bool Add(const TextForms& forms, Lookup& lookup, MakeKey makeKey, MakeValue makeValue);
    std::size_t EntryOf(const stdx::ustring& key) const;
    std::size_t FindEntry(const TextForms& forms, FormView form, std::uint64_t hash) const;
    bool HoldsValue(const TextForms& forms, std::size_t entry, const Lookup& lookup) const;
    std::size_t AppendEntry(Text key);
    std::size_t AppendValue(std::size_t entry, Text value);
    void LinkValue(std::size_t entry, std::uint32_t position);
    void IndexValues(const TextForms& forms, std::size_t entry);
    void DetachValues(std::size_t entry);
    std::vector<stdx::ustring> ValuesOf(const Entry& entry) const;

    TextStore texts_;
    std::vector<Entry, stdx::LargeAllocator<Entry>> entries_;  // removed ones included
    std::vector<Value, stdx::LargeAllocator<Value>> values_;   // the lists of all entries, linked through `next`
    // The keys by the hashes of their forms, and the values of keys with
    // many values by the hashes of their forms mixed with their entry, so
    // that finding a key or a repeated value takes time independent of the
    // number of lines.
    stdx::HashIndex index_;
};

}  // namespace launcher
