#pragma once
// The progress channel between the user-interface thread and the install
// thread: the request (which kit, which template directory), the cancel flag
// and the latest report. Every operation holds the channel's lock only while
// it copies fields in or out, so a report is always written and read whole and
// no operation can block another for long.
#include "fs/FileSystem.h"
#include "kit/InstallData.h"
#include "kit/LZCompressor.h"
#include "stdx/String.h"

#include <cstdint>
#include <mutex>

namespace install {

// Templated on the file-system policy of the kit it hands over, so that tests
// can run the whole installation over a fault-injecting file layer.
template <class FileSystemPolicy>
class BasicInstallProcessData {
public:
    using Kit = kit::InstallData<kit::LZCompressor, FileSystemPolicy>;

    // A new request: clears the cancel flag, the state and the progress; the
    // last message stays until the first report of the new pass. The kit is
    // not owned and must outlive the pass. The directory gets a '/' unless it
    // is empty or already ends in '/' or '\'.
    void PostRequest(Kit* kitData, const stdx::ustring& directory);
    void ReadRequest(Kit** kitData, stdx::ustring* directory) const;

    // When set, the running pass stops after the file it is working on, rolls
    // back and reports state 1223.
    void SetCancel(bool cancel);
    bool IsCancelled() const;

    // state: 0 while nothing has gone wrong, else the pass's result code;
    // progress: percent, 100 only in the report that ends a successful pass.
    void PostReport(std::uint32_t newState, const stdx::ustring& newMessage, std::int32_t newProgress);
    void ReadReport(std::uint32_t* outState, stdx::ustring* outMessage, std::int32_t* outProgress) const;

private:
    mutable std::mutex lock;
    Kit* installData = nullptr;
    stdx::ustring targetDir;
    bool cancelRequested = false;
    std::uint32_t state = 0;
    stdx::ustring message;
    std::int32_t progress = 0;
};

using InstallProcessData = BasicInstallProcessData<files::FileSystem>;

template <class FileSystemPolicy>
void BasicInstallProcessData<FileSystemPolicy>::PostRequest(Kit* kitData, const stdx::ustring& directory) {
    stdx::ustring normalised = directory;
    if (!normalised.empty() && normalised.back() != u'/' && normalised.back() != u'\\') {
        normalised += u'/';
    }
    std::lock_guard<std::mutex> hold(lock);
    cancelRequested = false;
    state = 0;
    progress = 0;
    installData = kitData;
    targetDir = normalised;
}

template <class FileSystemPolicy>
void BasicInstallProcessData<FileSystemPolicy>::ReadRequest(Kit** kitData, stdx::ustring* directory) const {
    std::lock_guard<std::mutex> hold(lock);
    *kitData = installData;
    *directory = targetDir;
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

extern template class BasicInstallProcessData<files::FileSystem>;

}  // namespace install
