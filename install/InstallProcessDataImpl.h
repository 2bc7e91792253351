/*
 * Defines each operation of the progress channel as a single critical section under its one mutex,
 * so readers on either thread never see a half-written request, report or change list. PostRequest
 * is the only operation that resets state for a new pass; the others just copy their own fields in
 * or out.
 */
#pragma once
// The definitions of BasicInstallProcessData (install/InstallProcessData.h):
// included where the channel is instantiated for a file layer.
#include "install/InstallProcessData.h"

#include <mutex>

namespace install {

template <class FileSystemPolicy>
void BasicInstallProcessData<FileSystemPolicy>::PostRequest(Kit* kitData, const stdx::ustring& directory,
                                                            PassMode mode) {
    // The separator is added to a copy before the lock is taken, so the lock covers only the copy.
    // For example, "out/kit" becomes "out/kit/", "out/kit\" stays as it is, and an empty directory
    // stays empty.
    stdx::ustring normalised = directory;
    if (!normalised.empty() && normalised.back() != u'/' && normalised.back() != u'\\') {
        normalised += u'/';
    }
    std::lock_guard<std::mutex> hold(lock);
    // The flag must be cleared here, or a cancel left over from the previous pass would stop the
    // new pass at once.
    cancelRequested = false;
    state = 0;
    progress = 0;
    installData = kitData;
    targetDir = normalised;
    passMode = mode;
    changes.clear();
}

template <class FileSystemPolicy>
void BasicInstallProcessData<FileSystemPolicy>::ReadRequest(Kit** kitData, stdx::ustring* directory) const {
    std::lock_guard<std::mutex> hold(lock);
    *kitData = installData;
    *directory = targetDir;
}

template <class FileSystemPolicy>
PassMode BasicInstallProcessData<FileSystemPolicy>::ReadMode() const {
    std::lock_guard<std::mutex> hold(lock);
    return passMode;
}

template <class FileSystemPolicy>
void BasicInstallProcessData<FileSystemPolicy>::SetCancel(bool cancel) {
    std::lock_guard<std::mutex> hold(lock);
    cancelRequested = cancel;
}

template <class FileSystemPolicy>
bool BasicInstallProcessData<FileSystemPolicy>::IsCancelled() const {
    std::lock_guard<std::mutex> hold(lock);
    return cancelRequested;
}

template <class FileSystemPolicy>
void BasicInstallProcessData<FileSystemPolicy>::PostReport(std::uint32_t newState, const stdx::ustring& newMessage,
                                                           std::int32_t newProgress) {
    std::lock_guard<std::mutex> hold(lock);
    state = newState;
    message = newMessage;
    progress = newProgress;
}

template <class FileSystemPolicy>
void BasicInstallProcessData<FileSystemPolicy>::ReadReport(std::uint32_t* outState, stdx::ustring* outMessage,
                                                           std::int32_t* outProgress) const {
    std::lock_guard<std::mutex> hold(lock);
    *outState = state;
    *outMessage = message;
    *outProgress = progress;
}

template <class FileSystemPolicy>
void BasicInstallProcessData<FileSystemPolicy>::PostChange(const PassChange& change) {
    std::lock_guard<std::mutex> hold(lock);
    changes.push_back(change);
}

template <class FileSystemPolicy>
std::size_t BasicInstallProcessData<FileSystemPolicy>::ReadChanges(std::size_t from,
                                                                   std::vector<PassChange>* out) const {
    std::lock_guard<std::mutex> hold(lock);
    // When `from` is at or beyond the end, nothing is appended. Entries are added to `out` and
    // never cleared from it, so a reader can pass the count returned last time as the next `from`.
    for (std::size_t i = from; i < changes.size(); ++i) {
        out->push_back(changes[i]);
    }
    // This is the total count, not the number appended.
    return changes.size();
}

}  // namespace install
