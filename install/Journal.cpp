/*
 * Encodes the records of one pass and decodes them again. EncodeRecord wraps a body with its
 * length before it and a checksum after it, all little-endian. JournalDecoder::Feed collects
 * incoming bytes, checks the header once, then lets DecodeOne take whole records. A bad length or
 * checksum counts as a torn tail and ends the journal quietly. A record whose checksum matches but
 * that IsSound rejects refuses the whole journal.
 */
#include "install/Journal.h"

#include "stdx/Convert.h"

#include <algorithm>
#include <cstring>

namespace install {
namespace {

constexpr char kHeader[] = "zqp8 journal 2\n";
// Step, slot, device, inode, the path's length in units.
constexpr std::size_t kFixedBody = 1 + 4 + 8 + 8 + 4;
// Far above any path a file system takes.
constexpr std::size_t kMaxPathUnits = 65536;
// Bounding the length lets a torn length field end the journal instead of making the decoder wait
// for, and hold, gigabytes of bytes that will never come: at most 25 + 131072 bytes per record.
constexpr std::size_t kMaxBody = kFixedBody + 2 * kMaxPathUnits;

void AppendInteger(std::string* bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        // Low byte first: 0x0102 with size 2 gives the bytes 02 01.
        bytes->push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    }
}

std::uint64_t ReadInteger(const char* bytes, int size) {
    std::uint64_t value = 0;
    // Reads from the last byte down, so that byte ends up most significant: the inverse of
    // AppendInteger.
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

// FNV-1a: what it must catch is a record that never reached the disk whole
// (zeros, a torn sector), not an adversary; the staging directory is the
// user's own.
std::uint32_t Checksum(const char* bytes, std::size_t count) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < count; ++i) {
        hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
    }
    return hash;
}

// Every component of `path` from `start` on is a real name: never empty,
// "." or "..".
bool ComponentsAreNames(const stdx::ustring& path, std::size_t start) {
    std::size_t begin = start;
    for (;;) {
        // A doubled or trailing slash yields an empty part and fails: "a//b" and "a/" are refused.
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
        // Absolute: the first character is '/' and the names start after it, so "/" alone (size 1)
        // is refused.
        return record.path.size() > 1 && record.path[0] == u'/' && ComponentsAreNames(record.path, 1);
    case Step::CreatedDirectory:
    case Step::NewFile:
    case Step::BackedUp:
        // Relative, and never inside a staging directory, so an undo cannot reach the journal or
        // its slots.
        return !record.path.empty() && ComponentsAreNames(record.path, 0) && !IsInsideStaging(record.path);
    }
    // A step byte outside the enum lands here and is refused.
    return false;
}

}  // namespace

bool IsStagingName(const stdx::ustring& name) {
    const stdx::ustring prefix = kStagingPrefix;
    // The prefix alone, with no digits after it, is not a staging name.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char16_t unit) { return unit >= u'0' && unit <= u'9'; });
}

bool IsInsideStaging(const stdx::ustring& path) {
    // With no '/', find gives npos and min takes the whole path as its first component.
    return IsStagingName(path.substr(0, std::min(path.find(u'/'), path.size())));
}

stdx::ustring SlotName(std::uint32_t slot) { return stdx::FormatNumber(static_cast<std::int32_t>(slot), 10); }

std::string JournalHeader() { return kHeader; }

std::string EncodeRecord(const JournalRecord& record) {
    std::string body;
    body.push_back(static_cast<char>(record.step));
    AppendInteger(&body, record.slot, 4);
    AppendInteger(&body, record.id.device, 8);
    AppendInteger(&body, record.id.inode, 8);
    AppendInteger(&body, record.path.size(), 4);
    for (const char16_t unit : record.path) {
        AppendInteger(&body, unit, 2);
    }
    std::string bytes;
    // The length counts the body only: a path "ab" gives a 29-byte body and a 37-byte record.
    AppendInteger(&bytes, body.size(), 4);
    bytes += body;
    AppendInteger(&bytes, Checksum(body.data(), body.size()), 4);
    return bytes;
}

JournalDecoder::State JournalDecoder::Feed(const char* bytes, std::size_t count, std::vector<JournalRecord>* records) {
    if (state_ != State::Reading) {
        return state_;
    }
    pending_.append(bytes, count);
    if (!headerSeen_) {
        const std::string header = JournalHeader();
        const std::size_t compared = std::min(pending_.size(), header.size());
        // Only the bytes that have arrived are compared, so a short matching start stays Reading,
        // while any mismatch refuses at once.
        if (pending_.compare(0, compared, header, 0, compared) != 0) {
            return state_ = State::Refused;
        }
        if (pending_.size() < header.size()) {
            return state_;
        }
        headerSeen_ = true;
        pending_.erase(0, header.size());
    }
    std::size_t at = 0;
    // Offsets stay valid during the loop because the consumed bytes are erased only after it.
    while (state_ == State::Reading && DecodeOne(&at, records)) {
    }
    pending_.erase(0, at);
    return state_;
}

// Decodes the record at *at of the pending bytes and moves *at past it.
// False when they do not hold a whole record yet, or when the journal has
// ended or been refused.
bool JournalDecoder::DecodeOne(std::size_t* at, std::vector<JournalRecord>* records) {
    const std::size_t left = pending_.size() - *at;
    if (left < 4) {
        return false;
    }
    const char* start = pending_.data() + *at;
    const std::size_t length = ReadInteger(start, 4);
    // All-zero bytes give length 0, below kFixedBody, so the journal ends before waiting for more
    // data.
    if (length < kFixedBody || length > kMaxBody) {
        state_ = State::Ended;
        return false;
    }
    if (left < 4 + length + 4) {
        return false;
    }
    const char* body = start + 4;
    // The unit count must fill the body exactly: a length of 29 needs 2 units.
    const std::size_t units = ReadInteger(body + kFixedBody - 4, 4);
    if (ReadInteger(body + length, 4) != Checksum(body, length) || kFixedBody + 2 * units != length) {
        state_ = State::Ended;
        return false;
    }
    JournalRecord record;
    // The step byte is taken unchecked here; IsSound judges it afterwards.
    record.step = static_cast<Step>(body[0]);
    record.slot = static_cast<std::uint32_t>(ReadInteger(body + 1, 4));
    record.id = files::FileId{ReadInteger(body + 5, 8), ReadInteger(body + 13, 8)};
    for (std::size_t i = 0; i < units; ++i) {
        record.path.push_back(static_cast<char16_t>(ReadInteger(body + kFixedBody + 2 * i, 2)));
    }
    // A whole, checksummed record that no pass writes is refused, not ended: what the pass did
    // past it cannot be trusted.
    if (!IsSound(record)) {
        state_ = State::Refused;
        return false;
    }
    records->push_back(std::move(record));
    *at += 4 + length + 4;
    return true;
}

}  // namespace install
