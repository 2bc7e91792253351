#include "launcher/LauncherConfig.h"

#include "launcher/ConfigText.h"
#include "launcher/FileReplacement.h"
#include "stdx/Convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace launcher {
namespace {

using stdx::nstring;
using stdx::ustring;

constexpr std::size_t kReadBlock = 64 * 1024;

// Hands each line of the file (without its line feed) to `line`, reading in
// blocks so that only the line being read is held besides the model. false
// when the file cannot be opened or a read fails.
template <class LineHandler>
bool ReadLines(const nstring& path, LineHandler line) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    std::string block(kReadBlock, '\0');
    std::string pending;
    for (;;) {
        const ssize_t count = read(descriptor, block.data(), block.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            close(descriptor);
            if (count == 0 && !pending.empty()) {
                line(pending.data(), pending.size());
            }
            return count == 0;
        }
        const char* at = block.data();
        const char* const end = at + count;
        while (const char* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) {
            if (pending.empty()) {
                line(at, static_cast<std::size_t>(feed - at));
            } else {
                pending.append(at, feed);
                line(pending.data(), pending.size());
                pending.clear();
            }
            at = feed + 1;
        }
        pending.append(at, end);
    }
}

void AddLine(LauncherConfig& config, const ustring& line) {
    const std::size_t equals = line.find(u'=');
    const ustring key = equals == ustring::npos ? line : line.substr(0, equals);
    const ustring value = equals == ustring::npos ? ustring() : line.substr(equals + 1);
    if (!key.empty() || !value.empty()) {
        config.AddValue(key, value);
    }
}

// A pair that would read back as something else (an extra line, another key)
// is refused rather than written.
bool AppendLine(const ustring& key, const ustring& value, nstring* text) {
    if (key.find(u'=') != ustring::npos || key.find(u'\n') != ustring::npos ||
        value.find(u'\n') != ustring::npos) {
        return false;
    }
    if (!EncodeConfigText(key, text)) {
        return false;
    }
    text->push_back('=');
    if (!EncodeConfigText(value, text)) {
        return false;
    }
    text->push_back('\n');
    return true;
}

std::size_t Hash(const std::string& form) { return std::hash<std::string>{}(form); }

// A value's hash is mixed with its entry's position, so that equal values of
// different keys do not crowd one bucket.
std::size_t ValueHash(std::size_t entry, const std::string& form) {
    return Hash(form) ^ (entry * 0x9E3779B97F4A7C15u);
}

constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

// Keys with fewer values than this are searched value by value; an index of
// their values would cost more than it saves.
constexpr std::size_t kIndexedFrom = 8;

}  // namespace

void LauncherConfig::Load(const ustring& path) {
    nstring narrowPath;
    if (!stdx::ToNarrowPath(path, &narrowPath)) {
        return;
    }
    // A read that fails half-way must leave the model as it was, so the model
    // is kept aside (its strings are shared, not copied; the installer loads
    // into empty models only).
    LauncherConfig before = *this;
    // A line feed byte is a line feed character in every encoding a locale
    // can name, so lines can be decoded one by one.
    const bool read = ReadLines(narrowPath, [this](const char* bytes, std::size_t count) {
        AddLine(*this, DecodeConfigText(bytes, count));
    });
    if (!read) {
        *this = std::move(before);
    }
}

void LauncherConfig::Save(const ustring& path) const {
    nstring narrowPath;
    FileReplacement file;
    if (!stdx::ToNarrowPath(path, &narrowPath) || !file.Open(narrowPath)) {
        throw int{kCannotOpen};
    }
    nstring text;
    for (const LauncherConfigEntry& entry : entries_) {
        for (const ustring& value : entry.values) {
            if (!AppendLine(entry.key, value, &text)) {
                throw int{kCannotWrite};
            }
        }
    }
    if (!file.Commit(text)) {
        throw int{kCannotWrite};
    }
}

std::optional<std::vector<ustring>> LauncherConfig::FindValues(const ustring& key) const {
    const std::size_t entry = FindEntry(key);
    if (entry == kNoEntry) {
        return std::nullopt;
    }
    return entries_[entry].values;
}

bool LauncherConfig::AddValue(const ustring& key, const ustring& value) {
    const std::size_t entry = FindEntry(key);
    if (entry == kNoEntry) {
        entries_.push_back(LauncherConfigEntry{key, {value}});
        IndexEntry(entries_.size() - 1);
        return true;
    }
    if (HoldsValue(entry, ConfigTextKey(value))) {
        return false;
    }
    std::vector<ustring>& held = entries_[entry].values;
    held.push_back(value);
    IndexValues(entry, held.size() == kIndexedFrom ? 0 : held.size() - 1);
    return true;
}

void LauncherConfig::SetValues(const ustring& key, const std::vector<ustring>& values) {
    const std::size_t entry = FindEntry(key);
    if (entry != kNoEntry && !values.empty()) {
        // The places of the old values may stay in the index: each is checked
        // against what its position holds now.
        entries_[entry].values = values;
        IndexValues(entry, 0);
        return;
    }
    if (entry != kNoEntry) {
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(entry));
    }
    entries_.push_back(LauncherConfigEntry{key, values});
    RebuildIndex();
}

std::size_t LauncherConfig::FindEntry(const ustring& key) const {
    const std::string form = ConfigTextKey(key);
    std::size_t found = kNoEntry;
    const bool known = keys_.Find(Hash(form), [&](Place place) {
        found = place.entry;
        return ConfigTextKey(entries_[place.entry].key) == form;
    });
    return known ? found : kNoEntry;
}

bool LauncherConfig::HoldsValue(std::size_t entry, const std::string& form) const {
    const std::vector<ustring>& held = entries_[entry].values;
    const auto holds = [&](std::size_t value) { return value < held.size() && ConfigTextKey(held[value]) == form; };
    if (held.size() < kIndexedFrom) {
        for (std::size_t value = 0; value < held.size(); ++value) {
            if (holds(value)) {
                return true;
            }
        }
        return false;
    }
    return values_.Find(ValueHash(entry, form), [&](Place place) { return place.entry == entry && holds(place.value); });
}

void LauncherConfig::IndexEntry(std::size_t entry) {
    keys_.Add(Hash(ConfigTextKey(entries_[entry].key)), Place{entry, 0});
    IndexValues(entry, 0);
}

void LauncherConfig::IndexValues(std::size_t entry, std::size_t from) {
    const std::vector<ustring>& held = entries_[entry].values;
    if (held.size() < kIndexedFrom) {
        return;
    }
    for (std::size_t value = from; value < held.size(); ++value) {
        values_.Add(ValueHash(entry, ConfigTextKey(held[value])), Place{entry, value});
    }
}

// Removing a key moves the entries after it; indexing the whole model again
// keeps that simple and linear, and a rewrite removes at most one key.
void LauncherConfig::RebuildIndex() {
    keys_.Clear();
    values_.Clear();
    for (std::size_t entry = 0; entry < entries_.size(); ++entry) {
        IndexEntry(entry);
    }
}

}  // namespace launcher
