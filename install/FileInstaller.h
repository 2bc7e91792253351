#pragma once
// One installation pass: the loaded kit's files are copied into the template
// directory as one transaction. A destination that is replaced is first moved
// into a private staging directory; every directory and file the pass creates
// where nothing was is recorded; a destination already as new as the kit's
// copy is left alone. On failure or cancellation everything is put back before
// the outcome is reported, so the template directory is either fully updated
// or exactly as it was.
#include "fs/DirectoryListing.h"
#include "fs/FileSystem.h"
#include "install/InstallProcessData.h"
#include "install/PathText.h"
#include "l10n/MessageTable.h"
#include "stdx/Convert.h"
#include "stdx/String.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

namespace install {

// How long the final report of a successful pass stays the latest one before
// the pass ends.
inline constexpr std::chrono::milliseconds kFinalPause{1000};

// What one pass has done to the disk, so that it can be undone.
struct InstallTransaction {
    stdx::ustring targetDir;   // the template directory, ending in '/' (or '\' as the user typed it)
    stdx::ustring stagingDir;  // below the temporary directory, ending in '/'; empty until Begin chose it
    std::vector<stdx::ustring> createdDirs;  // directories the pass made, parents before children
    std::vector<stdx::ustring> newFiles;     // destinations the pass created where no file was
};

template <class FileSystemPolicy>
class FileInstaller {
public:
    using Channel = BasicInstallProcessData<FileSystemPolicy>;
    using Kit = typename Channel::Kit;

    explicit FileInstaller(Channel& channel, std::chrono::milliseconds finalPause = kFinalPause)
        : processData(channel), pause(finalPause) {}

    // Reads the request from the channel and installs every kit file that is
    // newer than its destination, posting a report before each file. Ends with
    // the final report (state 0, progress 100) and the final pause; or, after
    // the rollback, with the failure code or 1223 (cancelled) as state. An
    // empty template directory, or a destination that cannot be represented
    // exactly as a file name, fails with 87 before anything is written (the
    // report then names the destination). Returns the state of the last
    // report.
    std::uint32_t RunPass();

    // Chooses and creates the staging directory: the first "p8stp" N in the
    // temporary directory that nothing occupies (a dangling link occupies
    // it), made exclusively and owner-only. A name that exists, or that
    // another process creates first, is skipped. Returns 0 or the code of the
    // failed creation.
    std::uint32_t Begin();
    // Discards the backups.
    void Commit();
    // Puts the template directory back as it was before the pass: removes
    // the new files and the created directories, moves the backups back,
    // then removes the staging directory. False when a backup could not be moved
    // back: the staging directory is then kept, with the backups that are
    // still in it, and its path is written to standard error.
    bool Rollback();
    // Rolls back and posts the failure report; returns `code`.
    std::uint32_t ReportError(std::uint32_t code, std::int32_t progress);

    // Creates `path` and its missing parents (recording each one, parents
    // first, when `record` is set). 0 when it exists (a link to a directory
    // counts: it is the user's layout), 3 when no '/' is left to go up to,
    // else the code of the failed creation.
    std::uint32_t EnsureDirectory(const stdx::ustring& path, bool record);
    // True unless `dest` is a regular file (by lstat, never opened) whose
    // last-write time is at least `kitTime`, compared at the precision the
    // file's time shows. A link, FIFO, socket or device is never taken for
    // an up-to-date file, nor is a directory; a destination whose status
    // cannot be read counts as older.
    bool NeedsInstall(const stdx::ustring& dest, files::FileTime kitTime);
    // Moves whatever stands at `dest` (a file, or a link or special file as
    // itself) into the staging directory. Returns 0 and sets
    // *nothingToBackUp when nothing is there; 87 for a directory, which is
    // never moved aside for a file, and when the status cannot be read.
    std::uint32_t BackupFile(const stdx::ustring& dest, bool* nothingToBackUp);
    // Moves every entry below `staging` back to the same place below
    // `target`, overwriting what the pass wrote there. False when a move
    // failed or a directory could not be listed to its end.
    bool RestoreTree(const stdx::ustring& target, const stdx::ustring& staging);
    // Removes `dir` with everything below it, never following a link;
    // nothing for an empty string.
    void DeleteTree(const stdx::ustring& dir);

    InstallTransaction transaction;

private:
    static bool Exists(const stdx::ustring& path);
    static bool Representable(const stdx::ustring& path);
    std::uint32_t CheckNames(const Kit& kitData);
    std::uint32_t InstallFile(Kit& kitData, std::size_t index, const stdx::ustring& dest, std::int32_t progress);
    std::uint32_t Abandon(std::uint32_t code, std::int32_t progress, const stdx::ustring& text);

    Channel& processData;
    std::chrono::milliseconds pause;
};

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::RunPass() {
    Kit* kitData = nullptr;
    processData.ReadRequest(&kitData, &transaction.targetDir);
    // Without a directory every destination would be relative to wherever the
    // program happens to run.
    if (kitData == nullptr || transaction.targetDir.empty()) {
        return ReportError(files::kInvalidParameter, 0);
    }
    if (const std::uint32_t code = CheckNames(*kitData)) {
        return code;
    }
    if (const std::uint32_t code = Begin()) {
        return ReportError(code, 0);
    }
    const std::size_t count = kitData->files.size();
    for (std::size_t i = 0; i < count; ++i) {
        const stdx::ustring dest = transaction.targetDir + SlashSeparated(kitData->files[i].name);
        const auto progress = static_cast<std::int32_t>(static_cast<std::uint64_t>(i) * 100 / count);
        processData.PostReport(0, dest, progress);
        if (!NeedsInstall(dest, kitData->files[i].LastWriteTime())) {
            continue;
        }
        if (const std::uint32_t code = InstallFile(*kitData, i, dest, progress)) {
            return code;
        }
        if (processData.IsCancelled()) {
            return Abandon(files::kCancelled, progress, l10n::GetMessage("IDS_CANCEL_FINISH"));
        }
    }
    Commit();
    processData.PostReport(0, l10n::GetMessage("IDS_INSTALL_FINISH"), 100);
    std::this_thread::sleep_for(pause);
    return 0;
}

// A name the file system cannot be given exactly would otherwise turn into
// another name, or fail half-way through the pass.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::CheckNames(const Kit& kitData) {
    for (const auto& file : kitData.files) {
        const stdx::ustring dest = transaction.targetDir + SlashSeparated(file.name);
        if (!Representable(dest)) {
            return Abandon(files::kInvalidParameter, 0, l10n::GetMessage("IDS_INSTALL_ERROR") + u": " + dest);
        }
    }
    return 0;
}

// Back up, make the directories, create and write; a failure is reported
// (after the rollback) and returned. A new destination is recorded only once
// the pass has created it: a file that someone else creates meanwhile makes
// the exclusive creation fail and is never the rollback's to remove.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::InstallFile(Kit& kitData, std::size_t index, const stdx::ustring& dest,
                                                           std::int32_t progress) {
    bool nothingToBackUp = false;
    if (const std::uint32_t code = BackupFile(dest, &nothingToBackUp)) {
        return ReportError(code, progress);
    }
    if (const std::uint32_t code = EnsureDirectory(TextBeforeLastSlash(dest), true)) {
        return ReportError(code, progress);
    }
    files::Handle out = files::kNoHandle;
    if (const std::uint32_t code = FileSystemPolicy::Open(dest, files::kGenericWrite, 0, files::kCreateNew, &out,
                                                          files::kAttributeNormal)) {
        return ReportError(code, progress);
    }
    if (nothingToBackUp) {
        transaction.newFiles.push_back(dest);
    }
    const std::uint32_t code = kitData.ExtractFile(index, out);
    FileSystemPolicy::Close(out);
    return code != 0 ? ReportError(code, progress) : 0;
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::Begin() {
    transaction.stagingDir.clear();
    transaction.createdDirs.clear();
    transaction.newFiles.clear();
    stdx::ustring temp;
    FileSystemPolicy::GetTempDirectory(&temp);
    // Not recorded: the temporary directory is no part of the template
    // directory, and a staging directory kept by a failed rollback lives in it.
    if (const std::uint32_t code = EnsureDirectory(temp, false)) {
        return code;
    }
    for (std::int32_t n = 0; n < std::numeric_limits<std::int32_t>::max(); ++n) {
        const stdx::ustring candidate = temp + u"p8stp" + stdx::FormatNumber(n, 10);
        if (Exists(candidate)) {
            continue;
        }
        const std::uint32_t code = FileSystemPolicy::MakeDirectory(candidate);
        if (code == 0) {
            transaction.stagingDir = candidate + u'/';
            return 0;
        }
        // Taken by someone else since the test: never reuse it.
        if (!Exists(candidate)) {
            return code;
        }
    }
    return files::kInvalidParameter;
}

template <class FileSystemPolicy>
void FileInstaller<FileSystemPolicy>::Commit() {
    DeleteTree(transaction.stagingDir);
}

// What the pass created goes first: on a full file system the backups need
// the room it takes.
template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::Rollback() {
    for (const stdx::ustring& file : transaction.newFiles) {
        FileSystemPolicy::RemoveFile(file);
    }
    for (const stdx::ustring& dir : transaction.createdDirs) {
        DeleteTree(dir);
    }
    bool restored = true;
    if (!transaction.targetDir.empty() && !transaction.stagingDir.empty()) {
        restored = RestoreTree(transaction.targetDir, transaction.stagingDir);
    }
    if (restored) {
        DeleteTree(transaction.stagingDir);
    } else {
        std::fprintf(stderr, "Replaced files could not all be put back; they are kept in %s\n",
                     stdx::ToNarrow(transaction.stagingDir).c_str());
    }
    return restored;
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::ReportError(std::uint32_t code, std::int32_t progress) {
    return Abandon(code, progress, l10n::GetMessage("IDS_INSTALL_ERROR"));
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::Abandon(std::uint32_t code, std::int32_t progress,
                                                       const stdx::ustring& text) {
    if (Rollback()) {
        processData.PostReport(code, text, progress);
    } else {
        processData.PostReport(code, l10n::GetMessage("IDS_INSTALL_ERROR") + u": " + transaction.stagingDir, progress);
    }
    return code;
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::EnsureDirectory(const stdx::ustring& path, bool record) {
    if (path == u"/" || FileSystemPolicy::IsDirectory(path)) {
        return 0;
    }
    stdx::ustring parent;
    if (!ParentDirectory(path, &parent)) {
        return files::kNoParent;
    }
    if (const std::uint32_t code = EnsureDirectory(parent, record)) {
        return code;
    }
    if (const std::uint32_t code = FileSystemPolicy::MakeDirectories(path)) {
        return code;
    }
    if (record) {
        transaction.createdDirs.push_back(path);
    }
    return 0;
}

namespace detail {

// True when `fileTime` is `kitTime` cut to the precision `fileTime` shows (a
// power of ten of ticks, up to whole seconds): a file system that keeps
// coarser times than the kit must not make every later pass rewrite the file.
inline bool SameAtFilePrecision(files::FileTime fileTime, files::FileTime kitTime) {
    files::FileTime precision = 1;
    while (precision < 10000000 && fileTime % (precision * 10) == 0) {
        precision *= 10;
    }
    return kitTime - kitTime % precision == fileTime;
}

}  // namespace detail

template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::NeedsInstall(const stdx::ustring& dest, files::FileTime kitTime) {
    files::EntryInfo info;
    if (FileSystemPolicy::QueryEntry(dest, &info) != 0 || info.kind != files::EntryKind::File) {
        return true;
    }
    return kitTime > info.lastWrite && !detail::SameAtFilePrecision(info.lastWrite, kitTime);
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::BackupFile(const stdx::ustring& dest, bool* nothingToBackUp) {
    *nothingToBackUp = false;
    files::EntryInfo info;
    if (FileSystemPolicy::QueryEntry(dest, &info) != 0) {
        return files::kInvalidParameter;
    }
    if (info.kind == files::EntryKind::Missing) {
        *nothingToBackUp = true;
        return 0;
    }
    // Replacing a directory with a file would throw away everything in it at
    // the commit.
    if (info.kind == files::EntryKind::Directory) {
        return files::kInvalidParameter;
    }
    const stdx::ustring backup = transaction.stagingDir + dest.substr(transaction.targetDir.size());
    // A backup already there holds the entry as it was before the pass (the
    // kit names this file twice): what stands at dest now is the pass's own
    // copy, which makes way for the next exclusive creation.
    if (Exists(backup)) {
        return FileSystemPolicy::RemoveFile(dest);
    }
    if (const std::uint32_t code = EnsureDirectory(TextBeforeLastSlash(backup), false)) {
        return code;
    }
    return FileSystemPolicy::Move(dest, backup);
}

template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::RestoreTree(const stdx::ustring& target, const stdx::ustring& staging) {
    bool restored = true;
    files::DirectoryListing listing;
    if (!listing.Open(staging)) {
        return false;
    }
    files::DirectoryEntry entry;
    files::ListingStep step;
    while ((step = listing.Next(&entry)) == files::ListingStep::Entry) {
        if (entry.kind == files::EntryKind::Directory) {
            restored = RestoreTree(target + entry.name + u'/', staging + entry.name + u'/') && restored;
            continue;
        }
        // The pass's own copy goes first, so that a backup coming back from
        // another file system finds the room it had.
        FileSystemPolicy::RemoveFile(target + entry.name);
        if (FileSystemPolicy::Move(staging + entry.name, target + entry.name) != 0) {
            restored = false;
        }
    }
    return step == files::ListingStep::End && restored;
}

template <class FileSystemPolicy>
void FileInstaller<FileSystemPolicy>::DeleteTree(const stdx::ustring& dir) {
    if (!dir.empty()) {
        FileSystemPolicy::RemoveTree(dir);
    }
}

template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::Exists(const stdx::ustring& path) {
    files::EntryInfo info;
    // A name whose status cannot be read is taken as occupied: it is never
    // claimed for staging nor overwritten.
    return FileSystemPolicy::QueryEntry(path, &info) != 0 || info.kind != files::EntryKind::Missing;
}

template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::Representable(const stdx::ustring& path) {
    stdx::nstring narrow;
    return stdx::ToNarrowPath(path, &narrow);
}

extern template class FileInstaller<files::FileSystem>;

}  // namespace install
