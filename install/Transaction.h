#pragma once
// The on-disk side of an installation transaction: the locks that keep other
// installations out of the template directory, the staging directory with
// its journal beside the templates, and the undoing or finishing of a
// transaction, by the pass itself or by a later run after a crash.
//
// The staging directory ".p8stp" N sits at the top of the template
// directory, on the same file system, so that moving an entry aside and back
// is a rename: atomic, with no copy and no free space needed. Everything the
// pass makes is made in it first, under a numbered slot, and renamed to its
// name only once its identity is in the journal; everything the pass moves
// aside goes into a slot of its own. So an undo removes or puts back exactly
// the entries the journal names by identity, and nothing else.
#include "fs/FileSystem.h"
#include "install/Journal.h"
#include "install/PathText.h"
#include "install/TargetTree.h"
#include "stdx/String.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace install {

// The code of a pass or a recovery that could not put every entry back: the
// originals wait in the staging directory, which the message names. It has
// always been reported as 2, and scripts that read dpk's codes know it so.
inline constexpr std::uint32_t kOriginalsKept = files::kNotFound;

// Closes the handle unless it is closed already, and marks it closed.
template <class FileSystemPolicy>
void CloseHandle(files::Handle* handle) {
    if (*handle != files::kNoHandle) {
        FileSystemPolicy::Close(*handle);
        *handle = files::kNoHandle;
    }
}

// The advisory locks of one installation, held for a whole pass (and for a
// recovery), released when the object goes: exclusive on the template
// directory, shared on every directory above it that can be opened. So an
// installation into a directory keeps out every other installation into it,
// into a directory above it and into one below it, while installations side
// by side go on together.
template <class FileSystemPolicy>
class DirectoryLock {
public:
    DirectoryLock() = default;
    ~DirectoryLock() { Release(); }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    // Locks the directory open as `directory` and those above it. 0, 33 when
    // another installation holds any of them, else the code of the open or
    // the lock of the directory itself.
    std::uint32_t Acquire(files::Handle directory) {
        Release();
        files::Handle own = files::kNoHandle;
        if (const std::uint32_t code = FileSystemPolicy::ReopenDirectory(directory, &own)) {
            return code;
        }
        handles_.push_back(own);
        if (const std::uint32_t code = FileSystemPolicy::LockExclusive(own)) {
            Release();
            return code;
        }
        const std::uint32_t code = LockAncestors(own);
        if (code != 0) {
            Release();
        }
        return code;
    }

    void Release() {
        for (files::Handle& handle : handles_) {
            CloseHandle<FileSystemPolicy>(&handle);
        }
        handles_.clear();
    }

    // The template directory's own description: flushing through it
    // reaches its whole file system.
    files::Handle Handle() const { return handles_.empty() ? files::kNoHandle : handles_.front(); }

private:
    // Up to the root, or to the first directory that cannot be opened.
    std::uint32_t LockAncestors(files::Handle start) {
        files::EntryInfo current;
        if (FileSystemPolicy::QueryHandle(start, &current) != 0) {
            return 0;
        }
        for (files::Handle level = start;;) {
            files::Handle parent = files::kNoHandle;
            files::EntryInfo above;
            if (FileSystemPolicy::OpenParentDirectory(level, &parent) != 0) {
                return 0;
            }
            if (FileSystemPolicy::QueryHandle(parent, &above) != 0 || above.id == current.id) {
                FileSystemPolicy::Close(parent);
                return 0;
            }
            handles_.push_back(parent);
            const std::uint32_t code = FileSystemPolicy::LockShared(parent);
            if (code == files::kLocked) {
                return code;
            }
            if (code != 0) {
                return 0;  // a file system without locks: nothing above can be locked either
            }
            level = parent;
            current = above;
        }
    }

    std::vector<files::Handle> handles_;
};

// The staging directory of one pass and its journal. Records are collected
// and written in batches: a batch is on the disk before any change it
// announces is made.
template <class FileSystemPolicy>
class Staging {
public:
    Staging() = default;
    ~Staging() { Close(); }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    // Makes the first free staging directory in the template directory
    // (exclusively, owner-only) and the journal in it, writes `records` (the
    // directories already made for the template directory) and makes all of
    // it durable, names included. Name() is set once the directory is made
    // and open.
    std::uint32_t Create(files::Handle root, const std::vector<JournalRecord>& records) {
        Close();
        if (const std::uint32_t code = MakeDirectory(root)) {
            return code;
        }
        if (const std::uint32_t code = FileSystemPolicy::OpenAt(directory_, kJournalName, files::kGenericWrite,
                                                                files::kCreateNew, &journal_)) {
            return code;
        }
        pending_ = JournalHeader();
        for (const JournalRecord& record : records) {
            Add(record);
        }
        if (const std::uint32_t code = Flush()) {
            return code;
        }
        if (FileSystemPolicy::Flush(directory_) != 0 || FileSystemPolicy::Flush(root) != 0) {
            return FailureCode();
        }
        return 0;
    }

    // Takes over the staging directory `name` a killed run left in the
    // template directory, open as `directory`.
    void Adopt(const stdx::ustring& name, files::Handle directory) {
        Close();
        name_ = name;
        directory_ = directory;
    }

    void Add(const JournalRecord& record) { pending_ += EncodeRecord(record); }

    // Writes what was added and returns once it is on the disk.
    std::uint32_t Flush() {
        if (pending_.empty()) {
            return 0;
        }
        std::uint32_t written = 0;
        if (FileSystemPolicy::Write(journal_, pending_.data(), static_cast<std::uint32_t>(pending_.size()), &written,
                                    nullptr) != 0 ||
            FileSystemPolicy::Flush(journal_) != 0) {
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
        Add(JournalRecord{Step::Committed, {}, 0, {}});
        const std::uint32_t code = Flush();
        if (code != 0) {
            Retract();
        }
        return code;
    }

    // A fresh slot name for an entry kept here.
    std::uint32_t NextSlot() { return nextSlot_++; }

    // Removes everything in the staging directory and then the directory
    // itself from `root`. The journal goes after the slots, once their
    // removal is on the disk, and the directory after the journal, so that a
    // crash or a power cut half-way leaves either a journal that says what
    // to do or nothing of value. True when it is gone.
    bool Discard(files::Handle root) {
        CloseHandle<FileSystemPolicy>(&journal_);
        if (directory_ == files::kNoHandle) {
            return true;
        }
        std::vector<files::DirectoryEntry> entries;
        const std::uint32_t listed = FileSystemPolicy::ListDirectory(directory_, &entries);
        bool removed = false;
        for (const files::DirectoryEntry& entry : entries) {
            if (entry.name == kJournalName) {
                continue;
            }
            if (FileSystemPolicy::RemoveTreeAt(directory_, entry.name) != 0) {
                return false;
            }
            removed = true;
        }
        if (listed != 0 || (removed && FileSystemPolicy::Flush(directory_) != 0) ||
            FileSystemPolicy::RemoveAt(directory_, kJournalName, false) != 0) {
            return false;
        }
        // Only the directory this pass made or adopted goes under that name.
        files::EntryInfo own;
        files::EntryInfo named;
        if (FileSystemPolicy::QueryHandle(directory_, &own) != 0 ||
            FileSystemPolicy::QueryEntryAt(root, name_, &named) != 0 || own.id != named.id) {
            return false;
        }
        const bool gone = FileSystemPolicy::RemoveAt(root, name_, true) == 0;
        Close();
        return gone;
    }

    void CloseJournal() { CloseHandle<FileSystemPolicy>(&journal_); }

    void Close() {
        CloseHandle<FileSystemPolicy>(&journal_);
        CloseHandle<FileSystemPolicy>(&directory_);
        pending_.clear();
        durable_ = 0;
        nextSlot_ = 0;
    }

    files::Handle Directory() const { return directory_; }
    // ".p8stp" N; empty until a directory was made or adopted.
    const stdx::ustring& Name() const { return name_; }

private:
    // Any entry at a staging name keeps it from being used, a dangling link
    // or another user's directory included; the system tells.
    std::uint32_t MakeDirectory(files::Handle root) {
        name_.clear();
        for (std::int32_t n = 0; n < std::numeric_limits<std::int32_t>::max(); ++n) {
            const stdx::ustring candidate = kStagingPrefix + stdx::FormatNumber(n, 10);
            const std::uint32_t code = FileSystemPolicy::MakeDirectoryAt(root, candidate, true);
            if (code == files::kExists) {
                continue;
            }
            if (code != 0) {
                return code;
            }
            const std::uint32_t opened = FileSystemPolicy::OpenDirectoryAt(root, candidate, false, &directory_);
            if (opened != 0) {
                // Made a moment ago and still empty: nobody else's yet.
                FileSystemPolicy::RemoveAt(root, candidate, true);
                return opened;
            }
            name_ = candidate;
            return 0;
        }
        return files::kInvalidParameter;
    }

    // A commit record that may or may not have reached the disk is cut off
    // again, so that a crash during the rollback that follows is not taken
    // for a finished pass.
    void Retract() {
        pending_.clear();
        if (FileSystemPolicy::Seek(journal_, static_cast<std::int64_t>(durable_), 0) >= 0 &&
            FileSystemPolicy::SetEnd(journal_) == 0) {
            FileSystemPolicy::Flush(journal_);
        }
    }

    static std::uint32_t FailureCode() {
        const std::uint32_t code = FileSystemPolicy::GetLastError();
        return code != 0 ? code : files::kInvalidParameter;
    }

    stdx::ustring name_;
    files::Handle directory_ = files::kNoHandle;
    files::Handle journal_ = files::kNoHandle;
    std::string pending_;
    std::size_t durable_ = 0;
    std::uint32_t nextSlot_ = 0;
};

// Removes the entry at the canonical relative `path` when it is `id`, the
// file or directory the pass made. False when it is and could not be removed.
template <class FileSystemPolicy>
bool RemoveOwn(TargetTree<FileSystemPolicy>& tree, const stdx::ustring& path, files::FileId id, bool isDirectory) {
    const stdx::ustring directory = DirectoryOf(path);
    const auto lookup = tree.Resolve(directory);
    if (lookup.code != 0 || lookup.existing != Components(directory).size()) {
        return true;  // whatever stood there went with its directory
    }
    files::EntryInfo info;
    if (FileSystemPolicy::QueryEntryAt(lookup.handle, NameOf(path), &info) != 0) {
        return false;
    }
    if (info.id != id || (info.kind == files::EntryKind::Directory) != isDirectory) {
        return true;  // not the pass's: someone else's now, or never made
    }
    // A directory that holds what someone else put there stays.
    return FileSystemPolicy::RemoveAt(lookup.handle, NameOf(path), isDirectory) == 0 || isDirectory;
}

// Puts the entry kept in `slot` of the staging directory back at `path`,
// when it is the entry `id` the record moved aside. False when it is there
// and could not be put back (something else stands at the name, or its
// directory is gone).
template <class FileSystemPolicy>
bool PutBack(TargetTree<FileSystemPolicy>& tree, files::Handle staging, const JournalRecord& record) {
    files::EntryInfo kept;
    if (FileSystemPolicy::QueryEntryAt(staging, SlotName(record.slot), &kept) != 0) {
        return false;
    }
    if (kept.kind == files::EntryKind::Missing) {
        return true;  // never moved aside
    }
    if (kept.id != record.id) {
        return false;
    }
    const stdx::ustring directory = DirectoryOf(record.path);
    const auto lookup = tree.Resolve(directory);
    return lookup.code == 0 && lookup.existing == Components(directory).size() &&
           FileSystemPolicy::RenameAt(staging, SlotName(record.slot), lookup.handle, NameOf(record.path),
                                      files::Replacing::Never) == 0;
}

// Puts back what an uncommitted pass changed in the template directory, as
// its records say: the files it made go first (on a full file system the
// entries put back need the room they take), then every entry moved aside
// is renamed back to its name, then the directories the pass made are
// removed when empty, children before parents. A record whose change never
// happened finds nothing to do. False when an entry could not be put back;
// it is then still in the staging directory.
template <class FileSystemPolicy>
bool UndoRecords(TargetTree<FileSystemPolicy>& tree, files::Handle staging, const std::vector<JournalRecord>& records) {
    bool undone = true;
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->step == Step::NewFile) {
            undone = RemoveOwn(tree, record->path, record->id, false) && undone;
        }
    }
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->step == Step::BackedUp && staging != files::kNoHandle) {
            undone = PutBack(tree, staging, *record) && undone;
        }
    }
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->step == Step::CreatedDirectory) {
            RemoveOwn(tree, record->path, record->id, true);
        }
    }
    tree.Refresh();
    return undone;
}

// Removes the directories made for the template directory itself, deepest
// first, as far as they are empty and still the ones made.
template <class FileSystemPolicy>
void RemoveCreatedParents(const std::vector<JournalRecord>& records) {
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        files::EntryInfo info;
        if (record->step == Step::CreatedParent && FileSystemPolicy::QueryEntry(record->path, &info) == 0 &&
            info.kind == files::EntryKind::Directory && info.id == record->id) {
            FileSystemPolicy::RemoveDirectory(record->path);
        }
    }
}

// What the recovery found and did; Cleared: a staging directory that held
// nothing to put back (the pass had changed nothing yet, or its clean-up
// was nearly done).
enum class Recovered { Nothing, Cleared, RolledBack, Completed };

struct RecoveryResult {
    Recovered what = Recovered::Nothing;
    std::uint32_t code = 0;   // 0, or why a staging directory had to be left as it is
    stdx::ustring stagingDir; // the staging directory that could not be dealt with, ending in '/'
};

namespace detail {

// The records of the journal in `staging`, read a piece at a time.
// kInvalidData when it is not this user's regular file, is larger than any
// pass writes, cannot be read to its end or is not a journal.
template <class FileSystemPolicy>
std::uint32_t ReadJournal(files::Handle staging, std::vector<JournalRecord>* records) {
    files::Handle handle = files::kNoHandle;
    if (FileSystemPolicy::OpenAt(staging, kJournalName, files::kGenericRead, files::kOpenExisting, &handle) != 0) {
        return files::kInvalidData;
    }
    files::EntryInfo info;
    const std::int64_t size = FileSystemPolicy::Seek(handle, 0, 2);
    bool usable = FileSystemPolicy::QueryHandle(handle, &info) == 0 && info.owner == FileSystemPolicy::CurrentUser() &&
                  size >= 0 && static_cast<std::uint64_t>(size) <= kMaxJournalBytes &&
                  FileSystemPolicy::Seek(handle, 0, 0) == 0;
    JournalDecoder decoder;
    JournalDecoder::State state = JournalDecoder::State::Reading;
    std::vector<char> buffer(65536);
    while (usable && state == JournalDecoder::State::Reading) {
        std::uint32_t got = 0;
        usable = FileSystemPolicy::Read(handle, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got,
                                        nullptr) == 0;
        if (got == 0) {
            break;
        }
        state = decoder.Feed(buffer.data(), got, records);
    }
    FileSystemPolicy::Close(handle);
    return usable && state != JournalDecoder::State::Refused ? 0u : std::uint32_t{files::kInvalidData};
}

// True when anything is in the staging directory, or it cannot be listed
// to its end.
template <class FileSystemPolicy>
bool HoldsAnything(files::Handle staging) {
    std::vector<files::DirectoryEntry> entries;
    return FileSystemPolicy::ListDirectory(staging, &entries) != 0 || !entries.empty();
}

// Ends the transaction of one staging directory, already adopted, as its
// journal says.
template <class FileSystemPolicy>
std::uint32_t RecoverStaging(TargetTree<FileSystemPolicy>& tree, Staging<FileSystemPolicy>& staging,
                             files::Handle flushHandle, Recovered* what) {
    files::EntryInfo journal;
    if (FileSystemPolicy::QueryEntryAt(staging.Directory(), kJournalName, &journal) != 0) {
        return files::kInvalidParameter;
    }
    // The journal is made right after the staging directory, and goes only
    // after the last entry kept there: without it, anything in the
    // directory is not the pass's.
    if (journal.kind == files::EntryKind::Missing) {
        if (HoldsAnything<FileSystemPolicy>(staging.Directory())) {
            return files::kInvalidData;
        }
        *what = Recovered::Cleared;
        return staging.Discard(tree.Root()) ? 0u : std::uint32_t{files::kInvalidParameter};
    }
    std::vector<JournalRecord> records;
    if (const std::uint32_t code = ReadJournal<FileSystemPolicy>(staging.Directory(), &records)) {
        return code;
    }
    // Nothing is put in place or moved aside before the record that
    // announces it is on the disk: a journal that announces nothing (or only
    // its cut header) leaves nothing to put back, whatever waits in its
    // slots.
    if (records.empty()) {
        *what = Recovered::Cleared;
        return staging.Discard(tree.Root()) ? 0u : std::uint32_t{files::kInvalidParameter};
    }
    const bool committed = records.back().step == Step::Committed;
    if (!committed) {
        if (!UndoRecords(tree, staging.Directory(), records)) {
            return kOriginalsKept;
        }
        // What was put back is on the disk before the journal that could
        // put it back again goes.
        if (FileSystemPolicy::FlushFileSystem(flushHandle) != 0) {
            return files::kInvalidParameter;
        }
    }
    *what = committed ? Recovered::Completed : Recovered::RolledBack;
    if (!staging.Discard(tree.Root())) {
        return files::kInvalidParameter;
    }
    if (!committed) {
        RemoveCreatedParents<FileSystemPolicy>(records);
    }
    return 0;
}

}  // namespace detail

// The staging directories in the template directory: what killed runs left
// there. Only directories count; anything else at such a name (a link, a
// file) is no staging directory and is passed over.
template <class FileSystemPolicy>
std::vector<stdx::ustring> StagingDirectories(files::Handle root) {
    std::vector<stdx::ustring> names;
    std::vector<files::DirectoryEntry> entries;
    FileSystemPolicy::ListDirectory(root, &entries);
    for (const files::DirectoryEntry& entry : entries) {
        if (entry.kind == files::EntryKind::Directory && IsStagingName(entry.name)) {
            names.push_back(entry.name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Ends every transaction left unfinished in the template directory by a run
// that was killed: rolls it back when it was not committed, finishes its
// clean-up when it was. The caller holds the directory's lock; `flushHandle`
// reaches its file system. A staging directory that is not this user's own
// is refused with kAccessDenied; one whose journal cannot be read while
// entries are in it, or whose entries cannot all be put back, is left
// exactly as it is and reported.
template <class FileSystemPolicy>
RecoveryResult RecoverUnfinished(TargetTree<FileSystemPolicy>& tree, files::Handle flushHandle) {
    RecoveryResult result;
    for (const stdx::ustring& name : StagingDirectories<FileSystemPolicy>(tree.Root())) {
        Staging<FileSystemPolicy> staging;
        Recovered what = Recovered::Nothing;
        files::Handle directory = files::kNoHandle;
        files::EntryInfo info;
        std::uint32_t code = FileSystemPolicy::OpenDirectoryAt(tree.Root(), name, false, &directory);
        if (code == 0) {
            staging.Adopt(name, directory);
            code = FileSystemPolicy::QueryHandle(directory, &info);
        }
        if (code == 0 && info.owner != FileSystemPolicy::CurrentUser()) {
            code = files::kAccessDenied;
        }
        if (code == 0) {
            code = detail::RecoverStaging(tree, staging, flushHandle, &what);
        }
        if (code != 0) {
            return RecoveryResult{what, code, tree.Path() + name + u'/'};
        }
        result.what = std::max(result.what, what);
    }
    return result;
}

}  // namespace install
