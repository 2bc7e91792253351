#include "install/Journal.h"

#include <cstddef>

namespace install {
namespace {

constexpr char16_t kHeader[] = u"zqp8 journal 1";

void AppendUnit(std::string* bytes, char16_t unit) {
    bytes->push_back(static_cast<char>(unit & 0xFF));
    bytes->push_back(static_cast<char>(unit >> 8));
}

void AppendText(std::string* bytes, const char16_t* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        AppendUnit(bytes, text[i]);
    }
    AppendUnit(bytes, 0);
}

// Every component of `path` from `start` on is a real name: never empty,
// "." or "..".
bool ComponentsAreNames(const stdx::ustring& path, std::size_t start) {
    std::size_t begin = start;
    for (;;) {
        std::size_t end = path.find(u'/', begin);
        if (end == stdx::ustring::npos) {
            end = path.size();
        }
        const stdx::ustring part = path.substr(begin, end - begin);
        if (part.empty() || part == u"." || part == u"..") {
            return false;
        }
        if (end == path.size()) {
            return true;
        }
        begin = end + 1;
    }
}

bool IsSound(const JournalRecord& record) {
    switch (record.step) {
    case Step::Committed:
        return record.path.empty();
    case Step::CreatedParent:
        return record.path.size() > 1 && record.path[0] == u'/' && ComponentsAreNames(record.path, 1);
    case Step::CreatedDirectory:
    case Step::NewFile:
    case Step::BackedUp:
        return !record.path.empty() && ComponentsAreNames(record.path, 0);
    }
    return false;
}

}  // namespace

bool IsStagingName(const stdx::ustring& name) {
    const stdx::ustring prefix = kStagingPrefix;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < u'0' || name[i] > u'9') {
            return false;
        }
    }
    return true;
}

std::string JournalHeader() {
    std::string bytes;
    AppendText(&bytes, kHeader, sizeof kHeader / sizeof kHeader[0] - 1);
    return bytes;
}

std::string EncodeRecord(const JournalRecord& record) {
    std::string bytes;
    AppendUnit(&bytes, static_cast<char16_t>(record.step));
    AppendText(&bytes, record.path.data(), record.path.size());
    return bytes;
}

bool DecodeJournal(const std::string& bytes, std::vector<JournalRecord>* records) {
    records->clear();
    const std::string header = JournalHeader();
    if (bytes.compare(0, header.size(), header) != 0) {
        return false;
    }
    std::vector<char16_t> units;
    for (std::size_t at = header.size(); at + 1 < bytes.size(); at += 2) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                              static_cast<unsigned char>(bytes[at + 1]) << 8));
    }
    std::size_t at = 0;
    // A file system may show the unflushed end of a file as zeros: like a
    // cut record, it was never acted upon.
    while (at < units.size() && units[at] != 0) {
        std::size_t end = at + 1;
        while (end < units.size() && units[end] != 0) {
            ++end;
        }
        if (end == units.size()) {
            break;  // cut short: never flushed, never acted upon
        }
        JournalRecord record{static_cast<Step>(units[at]), stdx::ustring(units.data() + at + 1, end - at - 1)};
        if (!IsSound(record)) {
            return false;
        }
        records->push_back(std::move(record));
        at = end + 1;
    }
    return true;
}

}  // namespace install
