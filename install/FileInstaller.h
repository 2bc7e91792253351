#pragma once
// One installation pass: the loaded kit's files are copied into the template
// directory as one transaction. The pass holds the directory's lock, first
// ends a transaction a killed run left behind, and writes down in a journal
// what it is about to change before changing it. A destination that is
// replaced is first moved into the staging directory beside the templates; a
// destination already as new as the kit's copy is left alone. On failure or
// cancellation everything is put back before the outcome is reported; after
// a crash the next run (or "dpk recover") does it. So the template directory
// is either fully updated or exactly as it was.
//
// A dry run takes the same decisions for every file and reports them, and
// fails where the installation would fail before it writes, but changes
// nothing: no directory, no staging, no journal.
#include "fs/FileSystem.h"
#include "install/FailureText.h"
#include "install/InstallProcessData.h"
#include "install/Journal.h"
#include "install/PathText.h"
#include "install/Transaction.h"
#include "install/UpToDate.h"
#include "l10n/MessageTable.h"
#include "stdx/Convert.h"
#include "stdx/String.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace install {

// How many kit files are looked at, and their changes written down, between
// two flushes of the journal.
inline constexpr std::size_t kJournalBatch = 256;
// A dry run's result when a killed run left an installation unfinished in
// the template directory: the installation would end that first, and what
// it then finds cannot be foretold.
inline constexpr std::uint32_t kUnfinishedInstallation = 1604;

// What one pass has done to the disk, so that it can be undone.
struct InstallTransaction {
    stdx::ustring targetDir;   // the template directory, ending in '/' (or '\' as the user typed it)
    stdx::ustring stagingDir;  // ".p8stp" N at the top of targetDir, ending in '/'; empty until Begin made it
    std::vector<JournalRecord> records;  // every change announced so far, in order
};

template <class FileSystemPolicy>
class FileInstaller {
public:
    using Channel = BasicInstallProcessData<FileSystemPolicy>;
    using Kit = typename Channel::Kit;

    explicit FileInstaller(Channel& channel) : processData(channel) {}

    // Reads the request from the channel and installs every kit file that is
    // newer than its destination, posting a report before each file and a
    // change after it. Ends with the final report (state 0, progress 100); or,
    // after the rollback, with the failure code or 1223 (cancelled, with the
    // text of IDS_CANCEL_FINISH) as state. A failure's text is FailureMessage
    // with the file concerned and the reason for the code; when the rollback
    // could not put every replaced file back, the staging directory that
    // keeps them with IDS_REASON_KEPT instead, and a cancelled pass then
    // reports 2, as the template directory is not as it was. An empty
    // template directory, a destination that cannot be represented exactly as
    // a file name, or one inside a staging directory fails with 87 before
    // anything is written; a directory another installer holds fails with 33.
    // Returns the state of the last report.
    std::uint32_t RunPass();

    // Makes the template directory when it is missing (recorded), takes its
    // lock, ends what a killed run left unfinished in it, and makes the
    // staging directory with its journal. In a dry run only reports the
    // missing levels, or takes the lock and fails with
    // kUnfinishedInstallation when a staging directory is there. Returns 0
    // or the failure's code.
    std::uint32_t Begin();
    // Makes every installed file durable, then the commit record; then
    // discards the backups. A nonzero code means the pass does not stand and
    // must be rolled back.
    std::uint32_t Commit();
    // Puts the template directory back as it was before the pass: removes
    // the new files, moves the backups back, removes the created
    // directories, then the staging directory. False when a backup could not
    // be moved back: the staging directory is then kept with its journal, so
    // that the next run finishes the job, and its path is written to
    // standard error.
    bool Rollback();
    // Rolls back and posts the failure report for `file`; returns `code`.
    std::uint32_t ReportError(std::uint32_t code, std::int32_t progress, const stdx::ustring& file);

    // True unless `dest` is a regular file (by lstat, never opened) whose
    // last-write time is at least `kitTime`, compared at the precision the
    // file's time shows. A link, FIFO, socket or device is never taken for
    // an up-to-date file, nor is a directory; a destination whose status
    // cannot be read counts as older.
    bool NeedsInstall(const stdx::ustring& dest, files::FileTime kitTime);

    InstallTransaction transaction;

private:
    enum class Action { Skip, Create, Replace, Rewrite, Refuse };
    struct Decision {
        Action action = Action::Skip;
        std::uint32_t code = 0;  // why a Refuse is refused
    };
    struct Planned : Decision {
        stdx::ustring dest;                       // the kit file's destination
        std::vector<stdx::ustring> directories;  // missing before it, parents first, relative
    };

    static bool Representable(const stdx::ustring& path);
    std::uint32_t CheckNames(const Kit& kitData);
    stdx::ustring Home() const;
    std::uint32_t MissingLevels(const stdx::ustring& directory, std::size_t stop,
                                std::vector<stdx::ustring>* missing) const;
    std::uint32_t MakeTargetDirectory();
    std::uint32_t LookBeforeInstalling();
    std::uint32_t PlanBatch(const Kit& kitData, std::size_t first);
    Decision PlanFile(const stdx::ustring& dest, files::FileTime kitTime, std::vector<stdx::ustring>* directories);
    std::uint32_t PlanDirectories(const stdx::ustring& directory, std::vector<stdx::ustring>* made);
    void Record(Step step, const stdx::ustring& path);
    void Announce(const JournalRecord& record);
    void ReportChanges(const Planned& plan);
    std::uint32_t Prepare(const Planned& plan);
    std::uint32_t InstallFile(Kit& kitData, std::size_t index, const Planned& plan, std::int32_t progress);
    std::uint32_t Abandon(std::uint32_t code, std::int32_t progress, const stdx::ustring& text);

    Channel& processData;
    bool dryRun = false;
    DirectoryLock<FileSystemPolicy> lock;
    JournalFile<FileSystemPolicy> journal;
    stdx::ustring leftStaging;  // a staging directory the recovery could not deal with
    std::vector<Planned> batch;
    std::size_t batchStart = 0;
    std::map<stdx::ustring, files::FileTime> plannedFiles;  // destination -> the kit time it gets
    std::set<stdx::ustring> plannedDirs;
};

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::RunPass() {
    Kit* kitData = nullptr;
    processData.ReadRequest(&kitData, &transaction.targetDir);
    dryRun = processData.ReadMode() == PassMode::DryRun;
    // Without a directory every destination would be relative to wherever the
    // program happens to run.
    if (kitData == nullptr || transaction.targetDir.empty()) {
        return ReportError(files::kInvalidParameter, 0, transaction.targetDir);
    }
    if (const std::uint32_t code = CheckNames(*kitData)) {
        return code;
    }
    if (const std::uint32_t code = Begin()) {
        // The innermost directory Begin got to: the template directory, or
        // the staging directory once it was made.
        const stdx::ustring& where = !leftStaging.empty()            ? leftStaging
                                     : !transaction.stagingDir.empty() ? transaction.stagingDir
                                                                       : Home();
        return ReportError(code, 0, where);
    }
    const std::size_t count = kitData->files.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto progress = static_cast<std::int32_t>(static_cast<std::uint64_t>(i) * 100 / count);
        if (i == batchStart + batch.size()) {
            if (const std::uint32_t code = PlanBatch(*kitData, i)) {
                return ReportError(code, progress, transaction.stagingDir + kJournalName);
            }
        }
        const Planned& plan = batch[i - batchStart];
        processData.PostReport(0, plan.dest, progress);
        if (plan.action != Action::Skip) {
            const std::uint32_t code = !dryRun                       ? InstallFile(*kitData, i, plan, progress)
                                       : plan.action == Action::Refuse ? ReportError(plan.code, progress, plan.dest)
                                                                       : 0;
            if (code != 0) {
                return code;
            }
        }
        ReportChanges(plan);
        if (plan.action != Action::Skip && processData.IsCancelled()) {
            return Abandon(files::kCancelled, progress, l10n::GetMessage("IDS_CANCEL_FINISH"));
        }
    }
    if (dryRun) {
        lock.Release();
    } else if (const std::uint32_t code = Commit()) {
        return ReportError(code, count == 0 ? 0 : 99, Home());
    }
    processData.PostReport(0, l10n::GetMessage("IDS_INSTALL_FINISH"), 100);
    return 0;
}

// A name the file system cannot be given exactly would otherwise turn into
// another name, or fail half-way through the pass; one inside a staging
// directory would mix the kit's files with the backups.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::CheckNames(const Kit& kitData) {
    for (const auto& file : kitData.files) {
        const stdx::ustring name = SlashSeparated(file.name);
        const stdx::ustring dest = transaction.targetDir + name;
        if (!Representable(dest) || IsStagingName(name.substr(0, std::min(name.find(u'/'), name.size())))) {
            return ReportError(files::kInvalidParameter, 0, dest);
        }
    }
    return 0;
}

// The directory the files go into: the template directory without its last
// separator.
template <class FileSystemPolicy>
stdx::ustring FileInstaller<FileSystemPolicy>::Home() const {
    const stdx::ustring home = TextBeforeLastSlash(transaction.targetDir);
    return home.empty() ? stdx::ustring(u"/") : home;
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::Begin() {
    transaction.stagingDir.clear();
    transaction.records.clear();
    leftStaging.clear();
    batch.clear();
    batchStart = 0;
    plannedFiles.clear();
    plannedDirs.clear();
    if (dryRun) {
        return LookBeforeInstalling();
    }
    if (const std::uint32_t code = MakeTargetDirectory()) {
        return code;
    }
    if (const std::uint32_t code = lock.Acquire(Home())) {
        return code;
    }
    const RecoveryResult recovery = RecoverUnfinished<FileSystemPolicy>(transaction.targetDir, lock.Handle());
    if (recovery.code != 0) {
        leftStaging = recovery.stagingDir;
        return recovery.code;
    }
    if (recovery.what != Recovered::Nothing) {
        processData.PostChange(PassChange{PassChange::Kind::Recovered, {}});
    }
    return journal.Create(transaction.targetDir, transaction.records, &transaction.stagingDir);
}

// The levels of `directory` that are missing, deepest first, down to the
// first that exists and no shorter than `stop` characters. Something other
// than a directory (links to directories count as directories) standing at
// a level fails with 2, as making the level would.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::MissingLevels(const stdx::ustring& directory, std::size_t stop,
                                                             std::vector<stdx::ustring>* missing) const {
    for (stdx::ustring level = directory;
         level.size() > stop && plannedDirs.count(level) == 0 && !FileSystemPolicy::IsDirectory(level);) {
        files::EntryInfo info;
        if (const std::uint32_t status = FileSystemPolicy::QueryEntry(level, &info)) {
            return status;
        }
        if (info.kind != files::EntryKind::Missing) {
            return files::kNotFound;
        }
        missing->push_back(level);
        stdx::ustring parent;
        if (!ParentDirectory(level, &parent)) {
            return files::kNoParent;
        }
        level = parent;
    }
    return 0;
}

// The levels made here are written into the journal as soon as it exists.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::MakeTargetDirectory() {
    const stdx::ustring home = Home();
    std::vector<stdx::ustring> missing;
    if (const std::uint32_t code = MissingLevels(home, 0, &missing)) {
        return code;
    }
    if (missing.empty()) {
        return 0;
    }
    const std::uint32_t code = FileSystemPolicy::MakeDirectories(home);
    // Recorded also after a failure: the levels that were made go again.
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        transaction.records.push_back(JournalRecord{Step::CreatedParent, *level});
        if (code == 0) {
            processData.PostChange(PassChange{PassChange::Kind::MadeDirectory, *level});
        }
    }
    return code;
}

// A dry run's Begin: what would be made for the template directory, and
// whether the installation could start in it now.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::LookBeforeInstalling() {
    std::vector<stdx::ustring> missing;
    if (const std::uint32_t code = MissingLevels(Home(), 0, &missing)) {
        return code;
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        processData.PostChange(PassChange{PassChange::Kind::MadeDirectory, *level});
    }
    if (!missing.empty()) {
        return 0;
    }
    if (const std::uint32_t code = lock.Acquire(Home())) {
        return code;
    }
    const std::vector<stdx::ustring> unfinished = StagingDirectories(transaction.targetDir);
    if (!unfinished.empty()) {
        leftStaging = unfinished.front();
        return kUnfinishedInstallation;
    }
    return 0;
}

// Decides what happens to the next batch of kit files and writes it down;
// nothing of the batch is changed before that is on the disk.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::PlanBatch(const Kit& kitData, std::size_t first) {
    batchStart = first;
    batch.clear();
    const std::size_t end = std::min(kitData.files.size(), first + kJournalBatch);
    for (std::size_t i = first; i < end; ++i) {
        stdx::ustring dest = transaction.targetDir + SlashSeparated(kitData.files[i].name);
        std::vector<stdx::ustring> directories;
        const Decision decision = PlanFile(dest, kitData.files[i].LastWriteTime(), &directories);
        batch.push_back(Planned{decision, std::move(dest), std::move(directories)});
    }
    return dryRun ? 0 : journal.Flush();
}

template <class FileSystemPolicy>
typename FileInstaller<FileSystemPolicy>::Decision FileInstaller<FileSystemPolicy>::PlanFile(
    const stdx::ustring& dest, files::FileTime kitTime, std::vector<stdx::ustring>* directories) {
    const stdx::ustring path = dest.substr(transaction.targetDir.size());
    // A kit that names one file twice: the later copy replaces the pass's
    // own earlier one when it is newer, and the backup of what was there
    // before stays the one the rollback puts back.
    if (const auto earlier = plannedFiles.find(path); earlier != plannedFiles.end()) {
        if (kitTime <= earlier->second) {
            return {};
        }
        earlier->second = kitTime;
        return {Action::Rewrite};
    }
    files::EntryInfo info;
    const std::uint32_t status = FileSystemPolicy::QueryEntry(dest, &info);
    if (status == 0 && IsUpToDate(info, kitTime)) {
        return {};
    }
    // A time that cannot be read counts as older; what stands there must be
    // known all the same.
    if (status != 0 && FileSystemPolicy::QueryEntry(dest, &info) != 0) {
        return {Action::Refuse, files::kInvalidParameter};
    }
    // Replacing a directory with a file would throw away everything in it.
    if (info.kind == files::EntryKind::Directory) {
        return {Action::Refuse, files::kInvalidParameter};
    }
    if (info.kind == files::EntryKind::Missing) {
        if (const std::uint32_t code = PlanDirectories(TextBeforeLastSlash(dest), directories)) {
            return {Action::Refuse, code};
        }
        plannedFiles.emplace(path, kitTime);
        // The pass's own rollback removes the file only once the pass has
        // created it: one that another process creates meanwhile makes the
        // exclusive creation fail and is not the pass's to remove.
        Announce(JournalRecord{Step::NewFile, path});
        return {Action::Create};
    }
    plannedFiles.emplace(path, kitTime);
    Record(Step::BackedUp, path);
    return {Action::Replace};
}

// Writes down every missing level of `directory` below the template
// directory, parents first, and gives them relative; nothing when one of
// them cannot be made.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::PlanDirectories(const stdx::ustring& directory,
                                                               std::vector<stdx::ustring>* made) {
    std::vector<stdx::ustring> missing;
    if (const std::uint32_t code = MissingLevels(directory, Home().size(), &missing)) {
        return code;
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        plannedDirs.insert(*level);
        made->push_back(level->substr(transaction.targetDir.size()));
        Record(Step::CreatedDirectory, made->back());
    }
    return 0;
}

// Into the journal and the rollback's records; a dry run keeps neither, as
// it has nothing to undo.
template <class FileSystemPolicy>
void FileInstaller<FileSystemPolicy>::Record(Step step, const stdx::ustring& path) {
    if (dryRun) {
        return;
    }
    JournalRecord record{step, path};
    journal.Add(record);
    transaction.records.push_back(std::move(record));
}

template <class FileSystemPolicy>
void FileInstaller<FileSystemPolicy>::Announce(const JournalRecord& record) {
    if (!dryRun) {
        journal.Add(record);
    }
}

template <class FileSystemPolicy>
void FileInstaller<FileSystemPolicy>::ReportChanges(const Planned& plan) {
    for (const stdx::ustring& directory : plan.directories) {
        processData.PostChange(PassChange{PassChange::Kind::MadeDirectory, directory});
    }
    const PassChange::Kind kind = plan.action == Action::Skip     ? PassChange::Kind::Skipped
                                  : plan.action == Action::Create ? PassChange::Kind::Created
                                                                  : PassChange::Kind::Replaced;
    processData.PostChange(PassChange{kind, plan.dest.substr(transaction.targetDir.size())});
}

// Makes way for the exclusive creation of `dest`.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::Prepare(const Planned& plan) {
    const stdx::ustring& dest = plan.dest;
    switch (plan.action) {
    case Action::Replace: {
        const stdx::ustring backup = BackupPath(transaction.stagingDir, dest.substr(transaction.targetDir.size()));
        const stdx::ustring backupDir = TextBeforeLastSlash(backup);
        if (!FileSystemPolicy::IsDirectory(backupDir)) {
            if (const std::uint32_t code = FileSystemPolicy::MakeDirectories(backupDir)) {
                return code;
            }
        }
        return FileSystemPolicy::Move(dest, backup);
    }
    case Action::Rewrite:
        return FileSystemPolicy::RemoveFile(dest);
    case Action::Create: {
        const stdx::ustring directory = TextBeforeLastSlash(dest);
        return FileSystemPolicy::IsDirectory(directory) ? 0 : FileSystemPolicy::MakeDirectories(directory);
    }
    case Action::Refuse:
        return plan.code;
    case Action::Skip:
        break;
    }
    return 0;
}

// Makes way, creates and writes; a failure is reported (after the
// rollback) and returned.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::InstallFile(Kit& kitData, std::size_t index, const Planned& plan,
                                                           std::int32_t progress) {
    if (const std::uint32_t code = Prepare(plan)) {
        return ReportError(code, progress, plan.dest);
    }
    files::Handle out = files::kNoHandle;
    if (const std::uint32_t code = FileSystemPolicy::Open(plan.dest, files::kGenericWrite, 0, files::kCreateNew, &out,
                                                          files::kAttributeNormal)) {
        return ReportError(code, progress, plan.dest);
    }
    if (plan.action == Action::Create) {
        transaction.records.push_back(JournalRecord{Step::NewFile, plan.dest.substr(transaction.targetDir.size())});
    }
    const std::uint32_t code = kitData.ExtractFile(index, out);
    FileSystemPolicy::Close(out);
    return code != 0 ? ReportError(code, progress, plan.dest) : 0;
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::Commit() {
    if (const std::uint32_t code = journal.Commit(lock.Handle())) {
        return code;
    }
    journal.Close();
    // What a crash leaves of this is cleared by the next run.
    DiscardStaging<FileSystemPolicy>(transaction.stagingDir);
    transaction.records.clear();
    lock.Release();
    return 0;
}

template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::Rollback() {
    journal.Close();
    if (!UndoRecords<FileSystemPolicy>(transaction.targetDir, transaction.stagingDir, transaction.records)) {
        std::fprintf(stderr, "Replaced files could not all be put back; they are kept in %s\n",
                     stdx::ToNarrow(transaction.stagingDir).c_str());
        lock.Release();
        return false;
    }
    if (!transaction.stagingDir.empty()) {
        // What was put back is on the disk before the journal goes.
        FileSystemPolicy::FlushFileSystem(lock.Handle());
        DiscardStaging<FileSystemPolicy>(transaction.stagingDir);
    }
    RemoveCreatedParents<FileSystemPolicy>(transaction.records);
    transaction.records.clear();
    lock.Release();
    return true;
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::ReportError(std::uint32_t code, std::int32_t progress,
                                                           const stdx::ustring& file) {
    return Abandon(code, progress, FailureMessage(file, ReasonFor(code)));
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::Abandon(std::uint32_t code, std::int32_t progress,
                                                       const stdx::ustring& text) {
    if (Rollback()) {
        processData.PostReport(code, text, progress);
        return code;
    }
    // A cancel is reported as such only when it left the template directory
    // as it was; here it did not, and the reader must not say so. The code is
    // the one a recovery gives for a backup it cannot put back.
    const std::uint32_t kept = code == files::kCancelled ? std::uint32_t{files::kNotFound} : code;
    processData.PostReport(kept, FailureMessage(transaction.stagingDir, l10n::GetMessage("IDS_REASON_KEPT")), progress);
    return kept;
}

template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::NeedsInstall(const stdx::ustring& dest, files::FileTime kitTime) {
    files::EntryInfo info;
    return FileSystemPolicy::QueryEntry(dest, &info) != 0 || !IsUpToDate(info, kitTime);
}

template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::Representable(const stdx::ustring& path) {
    stdx::nstring narrow;
    return stdx::ToNarrowPath(path, &narrow);
}

extern template class FileInstaller<files::FileSystem>;

}  // namespace install
