#pragma once
// The journal of one installation pass: what the pass is about to change in
// the template directory, written down before the change is made, so that a
// later run can undo an unfinished pass or finish the clean-up of a
// committed one. It lives in the pass's staging directory, beside the
// entries the pass keeps there.
//
// Every record names what it is about by identity as well as by name: a
// file or directory the pass made is recorded (device and inode) while it is
// still inside the staging directory, before it appears under its name, so
// that an undo removes exactly that file and never another one that took the
// name meanwhile.
//
// On disk: a header, then records, each its body's length (32 bits), the
// body and a checksum of it, little-endian. The first record that is cut
// short, zero or does not match its checksum ends the journal: it was never
// made durable, so nothing it announced was done.
#include "fs/FileSystem.h"
#include "stdx/String.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace install {

enum class Step : std::uint8_t {
    CreatedParent = 'P',     // a directory made for the template directory itself (absolute path)
    CreatedDirectory = 'D',  // a directory made in the staging directory, to be renamed to its name
    NewFile = 'N',           // a file written in the staging directory, to be renamed to its name
    BackedUp = 'B',          // the entry at the name, to be moved into the staging directory
    Committed = 'C',         // every installed file is on the disk: the pass stands
};

struct JournalRecord {
    Step step = Step::Committed;
    stdx::ustring path;      // relative to the template directory, canonical; absolute for CreatedParent
    std::uint32_t slot = 0;  // the entry's name in the staging directory (D, N, B), in decimal
    files::FileId id;        // what the pass made (P, D, N) or the entry it moves aside (B)
    bool operator==(const JournalRecord&) const = default;
};

// The staging directory's name starts with this, followed by a decimal number.
inline constexpr char16_t kStagingPrefix[] = u".p8stp";
// Inside the staging directory, beside the numbered slots.
inline constexpr char16_t kJournalName[] = u"journal";

// No pass writes a journal near this size; a larger one is refused unread.
inline constexpr std::uint64_t kMaxJournalBytes = std::uint64_t{1} << 30;

// True for ".p8stp" followed by one or more decimal digits.
bool IsStagingName(const stdx::ustring& name);
// True when the first component of the canonical `path` is a staging name.
bool IsInsideStaging(const stdx::ustring& path);
// The name of a slot in the staging directory.
stdx::ustring SlotName(std::uint32_t slot);

// The journal's first bytes.
std::string JournalHeader();
// The bytes of one record.
std::string EncodeRecord(const JournalRecord& record);

// Decodes a journal fed to it piece by piece, holding no more than one
// record's bytes beyond the records it gives.
class JournalDecoder {
public:
    enum class State { Reading, Ended, Refused };

    // Takes the next bytes of the journal; decoded records are appended to
    // `records`. Refused when the journal does not start with the header or
    // a record that matches its checksum is one no pass writes (an unknown
    // step, a path that is not canonical or leaves the template directory);
    // Ended at the first record that never reached the disk whole.
    // A journal whose header never reached the disk whole stays Reading
    // with nothing decoded: it announced nothing.
    State Feed(const char* bytes, std::size_t count, std::vector<JournalRecord>* records);

private:
    bool DecodeOne(std::size_t* at, std::vector<JournalRecord>* records);

    std::string pending_;
    bool headerSeen_ = false;
    State state_ = State::Reading;
};

}  // namespace install
