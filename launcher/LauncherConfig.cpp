#include "launcher/LauncherConfig.h"

#include "launcher/ConfigText.h"
#include "launcher/FileReplacement.h"
#include "stdx/Convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace launcher {
namespace {

using stdx::nstring;
using stdx::ustring;

constexpr std::size_t kReadBlock = 64 * 1024;

bool ReadWholeFile(const nstring& path, std::string* bytes) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    std::string block(kReadBlock, '\0');
    for (;;) {
        const ssize_t count = read(descriptor, block.data(), block.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            close(descriptor);
            return count == 0;
        }
        bytes->append(block.data(), static_cast<std::size_t>(count));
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

template <class Entries>
auto FindEntry(Entries& entries, const ustring& key) {
    return std::find_if(entries.begin(), entries.end(),
                        [&key](const LauncherConfigEntry& entry) { return SameConfigText(entry.key, key); });
}

}  // namespace

void LauncherConfig::Load(const ustring& path) {
    nstring narrowPath;
    std::string bytes;
    if (!stdx::ToNarrowPath(path, &narrowPath) || !ReadWholeFile(narrowPath, &bytes)) {
        return;
    }
    // A line feed byte is a line feed character in every encoding a locale
    // can name, so lines can be decoded one by one.
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        AddLine(*this, DecodeConfigText(bytes.data() + start, end - start));
        start = end + 1;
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
    const auto entry = FindEntry(entries_, key);
    if (entry == entries_.end()) {
        return std::nullopt;
    }
    return entry->values;
}

bool LauncherConfig::AddValue(const ustring& key, const ustring& value) {
    const auto entry = FindEntry(entries_, key);
    if (entry == entries_.end()) {
        entries_.push_back(LauncherConfigEntry{key, {value}});
        return true;
    }
    const bool known = std::any_of(entry->values.begin(), entry->values.end(),
                                   [&value](const ustring& held) { return SameConfigText(held, value); });
    if (known) {
        return false;
    }
    entry->values.push_back(value);
    return true;
}

void LauncherConfig::SetValues(const ustring& key, const std::vector<ustring>& values) {
    const auto entry = FindEntry(entries_, key);
    if (entry != entries_.end() && !values.empty()) {
        entry->values = values;
        return;
    }
    if (entry != entries_.end()) {
        entries_.erase(entry);
    }
    entries_.push_back(LauncherConfigEntry{key, values});
}

}  // namespace launcher
