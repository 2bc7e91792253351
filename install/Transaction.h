#pragma once
// The on-disk side of an installation transaction: the lock that keeps a
// second installer out of the template directory, the staging directory
// with its journal beside the templates, and the undoing or finishing of a
// transaction, by the pass itself or by a later run after a crash.
//
// The staging directory ".p8stp" N sits at the top of the template
// directory, on the same file system, so that moving a replaced file aside
// and back is a rename: atomic, with no copy and no free space needed.
#include "fs/DirectoryListing.h"
#include "fs/FileSystem.h"
#include "install/Journal.h"
#include "install/PathText.h"
#include "stdx/Convert.h"
#include "stdx/String.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace install {

// Closes the handle unless it is closed already, and marks it closed.
template <class FileSystemPolicy>
void CloseHandle(files::Handle* handle) {
    if (*handle != files::kNoHandle) {
        FileSystemPolicy::Close(*handle);
        *handle = files::kNoHandle;
    }
}

// The advisory lock on the template directory, held for a whole pass (and
// for a recovery), released when the object goes.
template <class FileSystemPolicy>
class DirectoryLock {
public:
    DirectoryLock() = default;
    ~DirectoryLock() { Release(); }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    // 0, 33 when another process holds it, else the code of the open.
    std::uint32_t Acquire(const stdx::ustring& directory) {
        Release();
        if (const std::uint32_t code = FileSystemPolicy::OpenDirectory(directory, &handle_)) {
            return code;
        }
        const std::uint32_t code = FileSystemPolicy::LockExclusive(handle_);
        if (code != 0) {
            Release();
        }
        return code;
    }

    void Release() {
        CloseHandle<FileSystemPolicy>(&handle_);
    }

    // The open directory: flushing through it reaches its whole file system.
    files::Handle Handle() const { return handle_; }

private:
    files::Handle handle_ = files::kNoHandle;
};

// The journal file of a running pass. Records are collected and written in
// batches: a batch is on the disk before any change it announces is made.
template <class FileSystemPolicy>
class JournalFile {
public:
    JournalFile() = default;
    ~JournalFile() { Close(); }
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // Makes the first free staging directory in `targetDir` (exclusively,
    // owner-only) and the journal in it, writes `records` (the directories
    // already made for the template directory) and makes all of it durable,
    // names included. Sets *stagingDir (ending in '/') as soon as the
    // directory exists.
    std::uint32_t Create(const stdx::ustring& targetDir, const std::vector<JournalRecord>& records,
                         stdx::ustring* stagingDir) {
        if (const std::uint32_t code = MakeStagingDirectory(targetDir, stagingDir)) {
            return code;
        }
        if (const std::uint32_t code = FileSystemPolicy::Open(*stagingDir + kJournalName, files::kGenericWrite, 0,
                                                              files::kCreateNew, &handle_, files::kAttributeNormal)) {
            return code;
        }
        pending_ = JournalHeader();
        for (const JournalRecord& record : records) {
            Add(record);
        }
        if (const std::uint32_t code = Flush()) {
            return code;
        }
        return FlushDirectories(*stagingDir, targetDir);
    }

    void Add(const JournalRecord& record) { pending_ += EncodeRecord(record); }

    // Writes what was added and returns once it is on the disk.
    std::uint32_t Flush() {
        if (pending_.empty()) {
            return 0;
        }
        std::uint32_t written = 0;
        if (FileSystemPolicy::Write(handle_, pending_.data(), static_cast<std::uint32_t>(pending_.size()), &written,
                                    nullptr) != 0 ||
            FileSystemPolicy::Flush(handle_) != 0) {
            return FailureCode();
        }
        durable_ += pending_.size();
        pending_.clear();
        return 0;
    }

    // Makes every file of the pass durable (one flush of the file system
    // that holds the templates, through `directory`), then the commit
    // record. From then on the pass stands, whatever happens.
    std::uint32_t Commit(files::Handle directory) {
        if (FileSystemPolicy::FlushFileSystem(directory) != 0) {
            return FailureCode();
        }
        Add(JournalRecord{Step::Committed, {}});
        const std::uint32_t code = Flush();
        if (code != 0) {
            Retract();
        }
        return code;
    }

    void Close() {
        CloseHandle<FileSystemPolicy>(&handle_);
    }

private:
    std::uint32_t MakeStagingDirectory(const stdx::ustring& targetDir, stdx::ustring* stagingDir) {
        for (std::int32_t n = 0; n < std::numeric_limits<std::int32_t>::max(); ++n) {
            const stdx::ustring candidate = targetDir + kStagingPrefix + stdx::FormatNumber(n, 10);
            if (Occupied(candidate)) {
                continue;
            }
            const std::uint32_t code = FileSystemPolicy::MakeDirectory(candidate);
            if (code == 0) {
                *stagingDir = candidate + u'/';
                return 0;
            }
            // Taken by someone else since the test: never reuse it.
            if (!Occupied(candidate)) {
                return code;
            }
        }
        return files::kInvalidParameter;
    }

    // The journal's name in the staging directory and the staging
    // directory's in the template directory.
    static std::uint32_t FlushDirectories(const stdx::ustring& stagingDir, const stdx::ustring& targetDir) {
        for (const stdx::ustring& directory : {stagingDir, targetDir}) {
            files::Handle handle = files::kNoHandle;
            std::uint32_t code = FileSystemPolicy::OpenDirectory(directory, &handle);
            if (code == 0) {
                code = FileSystemPolicy::Flush(handle);
                FileSystemPolicy::Close(handle);
            }
            if (code != 0) {
                return code;
            }
        }
        return 0;
    }

    // A commit record that may or may not have reached the disk is cut off
    // again, so that a crash during the rollback that follows is not taken
    // for a finished pass.
    void Retract() {
        pending_.clear();
        if (FileSystemPolicy::Seek(handle_, static_cast<std::int64_t>(durable_), 0) >= 0 &&
            FileSystemPolicy::SetEnd(handle_) == 0) {
            FileSystemPolicy::Flush(handle_);
        }
    }

    static std::uint32_t FailureCode() {
        const std::uint32_t code = FileSystemPolicy::GetLastError();
        return code != 0 ? code : files::kInvalidParameter;
    }

    static bool Occupied(const stdx::ustring& path) {
        files::EntryInfo info;
        // A name whose status cannot be read is taken as occupied.
        return FileSystemPolicy::QueryEntry(path, &info) != 0 || info.kind != files::EntryKind::Missing;
    }

    files::Handle handle_ = files::kNoHandle;
    std::string pending_;
    std::size_t durable_ = 0;
};

// Where the backup of the entry at `path` (relative to the template
// directory) is kept.
inline stdx::ustring BackupPath(const stdx::ustring& stagingDir, const stdx::ustring& path) {
    return stagingDir + kBackupsName + u'/' + path;
}

// True when nothing stands at `path` any more (a path below a file never
// held anything).
template <class FileSystemPolicy>
bool Removed(const stdx::ustring& path) {
    files::EntryInfo info;
    return FileSystemPolicy::RemoveFile(path) == 0 ||
           (FileSystemPolicy::QueryEntry(path, &info) == 0 && info.kind == files::EntryKind::Missing);
}

// Puts back what an uncommitted pass changed below `targetDir`, as its
// records say: the files it created go first (on a full file system the
// backups need the room they take), then every backup is renamed back over
// what stands in its place, then the directories the pass made are removed
// when empty, children before parents. A record whose change never
// happened finds nothing to do. False when a backup could not be put back;
// it is then still in the staging directory.
template <class FileSystemPolicy>
bool UndoRecords(const stdx::ustring& targetDir, const stdx::ustring& stagingDir,
                 const std::vector<JournalRecord>& records) {
    bool undone = true;
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->step == Step::NewFile && !Removed<FileSystemPolicy>(targetDir + record->path)) {
            undone = false;
        }
    }
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->step != Step::BackedUp || stagingDir.empty()) {
            continue;
        }
        const stdx::ustring backup = BackupPath(stagingDir, record->path);
        files::EntryInfo info;
        if (FileSystemPolicy::QueryEntry(backup, &info) != 0) {
            undone = false;
        } else if (info.kind != files::EntryKind::Missing &&
                   FileSystemPolicy::Move(backup, targetDir + record->path) != 0) {
            undone = false;
        }
    }
    // Something that is not the pass's own keeps a directory: it stays.
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->step == Step::CreatedDirectory) {
            FileSystemPolicy::RemoveDirectory(targetDir + record->path);
        }
    }
    return undone;
}

// Removes the directories made for the template directory itself, deepest
// first, as far as they are empty.
template <class FileSystemPolicy>
void RemoveCreatedParents(const std::vector<JournalRecord>& records) {
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->step == Step::CreatedParent) {
            FileSystemPolicy::RemoveDirectory(record->path);
        }
    }
}

// Removes a staging directory whose transaction is over. The journal goes
// after the backups and the directory after the journal, so that a crash
// half-way leaves either a journal that says what to do or nothing of
// value. True when the directory is gone.
template <class FileSystemPolicy>
bool DiscardStaging(const stdx::ustring& stagingDir) {
    files::DirectoryListing listing;
    if (!listing.Open(stagingDir)) {
        return false;
    }
    files::DirectoryEntry entry;
    files::ListingStep step;
    while ((step = listing.Next(&entry)) == files::ListingStep::Entry) {
        if (entry.name != kJournalName && FileSystemPolicy::RemoveTree(stagingDir + entry.name) != 0) {
            return false;
        }
    }
    return step == files::ListingStep::End && FileSystemPolicy::RemoveFile(stagingDir + kJournalName) == 0 &&
           FileSystemPolicy::RemoveDirectory(stagingDir) == 0;
}

// What the recovery found and did; Cleared: a staging directory that held
// nothing to put back (the pass had changed nothing yet, or its clean-up
// was nearly done).
enum class Recovered { Nothing, Cleared, RolledBack, Completed };

struct RecoveryResult {
    Recovered what = Recovered::Nothing;
    std::uint32_t code = 0;   // 0, or why a staging directory had to be left as it is
    stdx::ustring stagingDir; // the staging directory that could not be dealt with
};

namespace detail {

// The whole journal, or false when it cannot be read.
template <class FileSystemPolicy>
bool ReadJournal(const stdx::ustring& path, std::string* bytes) {
    files::Handle handle = files::kNoHandle;
    if (FileSystemPolicy::Open(path, files::kGenericRead, 0, files::kOpenExisting, &handle,
                               files::kAttributeNormal) != 0) {
        return false;
    }
    bytes->clear();
    char buffer[65536];
    bool read = true;
    for (;;) {
        std::uint32_t got = 0;
        if (FileSystemPolicy::Read(handle, buffer, sizeof buffer, &got, nullptr) != 0) {
            read = false;
            break;
        }
        if (got == 0) {
            break;
        }
        bytes->append(buffer, got);
    }
    FileSystemPolicy::Close(handle);
    return read;
}

// True when anything but directories (and, at the top, the journal) is
// below `directory`, or it cannot be listed to its end.
inline bool HoldsAnyFile(const stdx::ustring& directory, const stdx::ustring& skipped) {
    files::DirectoryListing listing;
    if (!listing.Open(directory)) {
        return true;
    }
    files::DirectoryEntry entry;
    files::ListingStep step;
    while ((step = listing.Next(&entry)) == files::ListingStep::Entry) {
        if (entry.name == skipped) {
            continue;
        }
        if (entry.kind != files::EntryKind::Directory || HoldsAnyFile(directory + entry.name + u'/', {})) {
            return true;
        }
    }
    return step != files::ListingStep::End;
}

// True for the start of a journal whose header never reached the disk whole.
inline bool IsCutHeader(const std::string& bytes) {
    const std::string header = JournalHeader();
    return bytes.size() < header.size() && header.compare(0, bytes.size(), bytes) == 0;
}

// Ends the transaction of one staging directory as its journal says.
template <class FileSystemPolicy>
std::uint32_t RecoverStaging(const stdx::ustring& targetDir, const stdx::ustring& stagingDir,
                             files::Handle directory, Recovered* what) {
    const stdx::ustring journalPath = stagingDir + kJournalName;
    files::EntryInfo info;
    if (FileSystemPolicy::QueryEntry(journalPath, &info) != 0) {
        return files::kInvalidParameter;
    }
    std::string bytes;
    std::vector<JournalRecord> records;
    const bool own = info.kind == files::EntryKind::File && info.owner == ::geteuid() &&
                     ReadJournal<FileSystemPolicy>(journalPath, &bytes);
    if (!own || !DecodeJournal(bytes, &records)) {
        // Nothing is changed before the journal is on the disk, and the
        // journal goes only after the last backup: without a journal there
        // is nothing to put back, unless files say otherwise.
        const bool empty = info.kind == files::EntryKind::Missing || (own && IsCutHeader(bytes));
        if (!empty || HoldsAnyFile(stagingDir, kJournalName)) {
            return files::kInvalidData;
        }
        *what = Recovered::Cleared;
        return DiscardStaging<FileSystemPolicy>(stagingDir) ? 0u : std::uint32_t{files::kInvalidParameter};
    }
    const bool committed = !records.empty() && records.back().step == Step::Committed;
    if (!committed) {
        if (!UndoRecords<FileSystemPolicy>(targetDir, stagingDir, records)) {
            return files::kNotFound;
        }
        // The files put back are on the disk before the journal that
        // could put them back again goes.
        if (FileSystemPolicy::FlushFileSystem(directory) != 0) {
            return files::kInvalidParameter;
        }
    }
    *what = committed ? Recovered::Completed : Recovered::RolledBack;
    if (!DiscardStaging<FileSystemPolicy>(stagingDir)) {
        return files::kInvalidParameter;
    }
    if (!committed) {
        RemoveCreatedParents<FileSystemPolicy>(records);
    }
    return 0;
}

}  // namespace detail

// The staging directories in `targetDir` (ending in '/'), each ending in
// '/': what killed runs left there.
inline std::vector<stdx::ustring> StagingDirectories(const stdx::ustring& targetDir) {
    std::vector<stdx::ustring> stagingDirs;
    files::DirectoryListing listing;
    if (listing.Open(targetDir)) {
        files::DirectoryEntry entry;
        while (listing.Next(&entry) == files::ListingStep::Entry) {
            if (IsStagingName(entry.name)) {
                stagingDirs.push_back(targetDir + entry.name + u'/');
            }
        }
    }
    return stagingDirs;
}

// Ends every transaction left unfinished in `targetDir` (ending in '/') by
// a run that was killed: rolls it back when it was not committed, finishes
// its clean-up when it was. The caller holds the directory's lock through
// `directory`. A staging directory that is not this user's own, or whose
// journal cannot be read while backups are in it, is left exactly as it
// is and reported.
template <class FileSystemPolicy>
RecoveryResult RecoverUnfinished(const stdx::ustring& targetDir, files::Handle directory) {
    RecoveryResult result;
    for (const stdx::ustring& stagingDir : StagingDirectories(targetDir)) {
        files::EntryInfo info;
        Recovered what = Recovered::Nothing;
        std::uint32_t code = FileSystemPolicy::QueryEntry(stagingDir.substr(0, stagingDir.size() - 1), &info);
        if (code == 0 && (info.kind != files::EntryKind::Directory || info.owner != ::geteuid())) {
            code = files::kInvalidParameter;
        }
        if (code == 0) {
            code = detail::RecoverStaging<FileSystemPolicy>(targetDir, stagingDir, directory, &what);
        }
        if (code != 0) {
            return RecoveryResult{what, code, stagingDir};
        }
        result.what = std::max(result.what, what);
    }
    return result;
}

}  // namespace install
