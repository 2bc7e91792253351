#pragma once
// One installation pass: the loaded kit's files are copied into the template
// directory as one transaction. A destination that is replaced is first moved
// into a private staging directory; every directory and file the pass creates
// where nothing was is recorded; a destination already as new as the kit's
// copy is left alone. On failure or cancellation everything is put back before
// the outcome is reported, so the template directory is either fully updated
// or exactly as it was.
#include "fs/FileFinder.h"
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
    // empty template directory fails with 87 before anything is written.
    // Returns the state of the last report.
    std::uint32_t RunPass();

    // Chooses and creates the staging directory: the first "p8stp" N in the
    // temporary directory that nothing occupies, made exclusively and
    // owner-only. A name that exists, or that another process creates first,
    // is skipped. Returns 0 or the code of the failed creation.
    std::uint32_t Begin();
    // Discards the backups.
    void Commit();
    // Puts the template directory back as it was before the pass: moves the
    // backups back, then removes the staging directory, the created
    // directories and the new files. False when a backup could not be moved
    // back: the staging directory is then kept, with the backups that are
    // still in it, and its path is written to standard error.
    bool Rollback();
    // Rolls back and posts the failure report; returns `code`.
    std::uint32_t ReportError(std::uint32_t code, std::int32_t progress);

    // Creates `path` and its missing parents (recording each one, parents
    // first, when `record` is set). 0 when it exists, 3 when no '/' is left
    // to go up to, else the code of the failed creation.
    std::uint32_t EnsureDirectory(const stdx::ustring& path, bool record);
    // True unless `dest` is a file whose last-write time is at least
    // `kitTime`. A destination whose time cannot be read counts as older (it
    // is staged, so nothing is lost), and a directory in a file's place is
    // never taken for an up-to-date file.
    bool NeedsInstall(const stdx::ustring& dest, files::FileTime kitTime);
    // Moves the file at `dest` into the staging directory. Returns 0 and sets
    // *nothingToBackUp when no file is there; 87 for a directory, which is
    // never moved aside for a file.
    std::uint32_t BackupFile(const stdx::ustring& dest, bool* nothingToBackUp);
    // Moves every file below `staging` back to the same place below `target`,
    // overwriting what the pass wrote there. False when a move failed.
    bool RestoreTree(const stdx::ustring& target, const stdx::ustring& staging);
    // Removes `dir` with everything below it; nothing for an empty string.
    void DeleteTree(const stdx::ustring& dir);

    InstallTransaction transaction;

private:
    static bool Exists(const stdx::ustring& path);
    std::uint32_t InstallFile(Kit& kitData, std::size_t index, const stdx::ustring& dest, std::int32_t progress);
    std::uint32_t Abandon(std::uint32_t code, std::int32_t progress, const char* messageKey);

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
            return Abandon(files::kCancelled, progress, "IDS_CANCEL_FINISH");
        }
    }
    Commit();
    processData.PostReport(0, l10n::GetMessage("IDS_INSTALL_FINISH"), 100);
    std::this_thread::sleep_for(pause);
    return 0;
}

// Back up, make the directories, write; a failure is reported (after the
// rollback) and returned.
template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::InstallFile(Kit& kitData, std::size_t index, const stdx::ustring& dest,
                                                           std::int32_t progress) {
    bool nothingToBackUp = false;
    if (const std::uint32_t code = BackupFile(dest, &nothingToBackUp)) {
        return ReportError(code, progress);
    }
    if (nothingToBackUp) {
        transaction.newFiles.push_back(dest);
    }
    if (const std::uint32_t code = EnsureDirectory(TextBeforeLastSlash(dest), true)) {
        return ReportError(code, progress);
    }
    if (const std::uint32_t code = kitData.ExtractFile(index, dest)) {
        return ReportError(code, progress);
    }
    return 0;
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

template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::Rollback() {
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
    for (const stdx::ustring& dir : transaction.createdDirs) {
        DeleteTree(dir);
    }
    for (const stdx::ustring& file : transaction.newFiles) {
        FileSystemPolicy::RemoveFile(file);
    }
    return restored;
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::ReportError(std::uint32_t code, std::int32_t progress) {
    return Abandon(code, progress, "IDS_INSTALL_ERROR");
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::Abandon(std::uint32_t code, std::int32_t progress,
                                                       const char* messageKey) {
    if (Rollback()) {
        processData.PostReport(code, l10n::GetMessage(messageKey), progress);
    } else {
        processData.PostReport(code, l10n::GetMessage("IDS_INSTALL_ERROR") + u": " + transaction.stagingDir, progress);
    }
    return code;
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::EnsureDirectory(const stdx::ustring& path, bool record) {
    if (path == u"/" || Exists(path)) {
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

template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::NeedsInstall(const stdx::ustring& dest, files::FileTime kitTime) {
    files::Handle handle = files::kNoHandle;
    if (FileSystemPolicy::Open(dest, files::kGenericRead, 0, files::kOpenExisting, &handle, files::kAttributeNormal) !=
        0) {
        return true;
    }
    files::FileTime lastWrite = 0;
    const std::uint32_t code = FileSystemPolicy::GetTimes(handle, nullptr, nullptr, &lastWrite);
    FileSystemPolicy::Close(handle);
    if (code != 0 || kitTime > lastWrite) {
        return true;
    }
    files::FileFinder finder;
    return finder.FindFirst(dest) && finder.GetAttributes() == files::FileFinder::kDirectoryAttribute;
}

template <class FileSystemPolicy>
std::uint32_t FileInstaller<FileSystemPolicy>::BackupFile(const stdx::ustring& dest, bool* nothingToBackUp) {
    *nothingToBackUp = false;
    files::FileFinder finder;
    if (!finder.FindFirst(dest)) {
        *nothingToBackUp = true;
        return 0;
    }
    // Replacing a directory with a file would throw away everything in it at
    // the commit.
    if (finder.GetAttributes() == files::FileFinder::kDirectoryAttribute) {
        return files::kInvalidParameter;
    }
    const stdx::ustring backup = transaction.stagingDir + dest.substr(transaction.targetDir.size());
    // A backup already there holds the file as it was before the pass (the
    // kit names this file twice): the pass's own copy must not replace it.
    if (Exists(backup)) {
        return 0;
    }
    if (const std::uint32_t code = EnsureDirectory(TextBeforeLastSlash(backup), false)) {
        return code;
    }
    return FileSystemPolicy::Move(dest, backup);
}

template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::RestoreTree(const stdx::ustring& target, const stdx::ustring& staging) {
    bool restored = true;
    files::FileFinder finder;
    for (bool found = finder.FindFirst(staging + u"*"); found; found = finder.FindNext()) {
        const stdx::ustring name = finder.GetName();
        if (IsDotName(name)) {
            continue;
        }
        if (finder.GetAttributes() == files::FileFinder::kDirectoryAttribute) {
            restored = RestoreTree(target + name + u'/', staging + name + u'/') && restored;
        } else if (FileSystemPolicy::Move(staging + name, target + name) != 0) {
            restored = false;
        }
    }
    return restored;
}

template <class FileSystemPolicy>
void FileInstaller<FileSystemPolicy>::DeleteTree(const stdx::ustring& dir) {
    if (dir.empty()) {
        return;
    }
    const stdx::ustring base = WithSeparator(dir);
    files::FileFinder finder;
    for (bool found = finder.FindFirst(base + u"*"); found; found = finder.FindNext()) {
        const stdx::ustring name = finder.GetName();
        if (IsDotName(name)) {
            continue;
        }
        if (finder.GetAttributes() == files::FileFinder::kDirectoryAttribute) {
            DeleteTree(base + name);
        } else {
            FileSystemPolicy::RemoveFile(base + name);
        }
    }
    FileSystemPolicy::RemoveTree(base);
}

template <class FileSystemPolicy>
bool FileInstaller<FileSystemPolicy>::Exists(const stdx::ustring& path) {
    files::FileFinder finder;
    return finder.FindFirst(path);
}

extern template class FileInstaller<files::FileSystem>;

}  // namespace install
