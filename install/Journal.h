#pragma once
// The journal of one installation pass: what the pass is about to change in
// the template directory, written down before the change is made, so that a
// later run can undo an unfinished pass or finish the clean-up of a
// committed one. It lives in the pass's staging directory, beside the
// backups.
//
// On disk: a header, then one record after the other, each a step unit
// followed by the path's UTF-16 units and a 0 unit, all little-endian. A
// record cut short by a crash was never made durable, so nothing it
// announced was done: it is ignored.
#include "stdx/String.h"

#include <string>
#include <vector>

namespace install {

enum class Step : char16_t {
    CreatedParent = u'P',     // a directory made for the template directory itself (absolute path)
    CreatedDirectory = u'D',  // a directory made below the template directory
    NewFile = u'N',           // a file created where nothing was
    BackedUp = u'B',          // an entry moved into the staging directory
    Committed = u'C',         // every installed file is on the disk: the pass stands
};

struct JournalRecord {
    Step step = Step::Committed;
    stdx::ustring path;  // relative to the template directory, '/'-separated; absolute for CreatedParent
    bool operator==(const JournalRecord&) const = default;
};

// The staging directory's name starts with this, followed by a decimal number.
inline constexpr char16_t kStagingPrefix[] = u".p8stp";
// Inside the staging directory: the journal, and the tree of backups.
inline constexpr char16_t kJournalName[] = u"journal";
inline constexpr char16_t kBackupsName[] = u"files";

// True for ".p8stp" followed by one or more decimal digits.
bool IsStagingName(const stdx::ustring& name);

// The journal's first bytes.
std::string JournalHeader();
// The bytes of one record.
std::string EncodeRecord(const JournalRecord& record);
// False when `bytes` does not start with the header or holds a record that
// no pass writes (an unknown step, a path that leaves the template
// directory); a cut last record is left out.
bool DecodeJournal(const std::string& bytes, std::vector<JournalRecord>* records);

}  // namespace install
