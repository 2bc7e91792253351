#pragma once
// The definitions of BasicInstallThread (install/InstallThread.h): included
// where the worker is instantiated for a file layer.
#include "install/FailureText.h"
#include "install/FileInstallerImpl.h"
#include "install/InstallThread.h"
#include "install/StopSignals.h"
#include "l10n/MessageTable.h"

#include <system_error>

namespace install {

template <class FileSystemPolicy>
void BasicInstallThread<FileSystemPolicy>::Start(Channel* channel) {
    Wait();
    stopRequested.store(false);
    processData = channel;
    startStatus = -1;
    running.store(true);
    try {
        // The stop signals are the user-interface thread's: its handler wakes
        // the wait loop there, and no system call of the pass is interrupted.
        const StopSignalsBlocked blocked;
        thread = std::thread(&BasicInstallThread::ThreadMain, this);
        startStatus = 0;
    } catch (const std::system_error& error) {
        running.store(false);
        startStatus = error.code().value() != 0 ? error.code().value() : -1;
        typename Channel::Kit* kitData = nullptr;
        stdx::ustring directory;
        processData->ReadRequest(&kitData, &directory);
        processData->PostReport(files::kInvalidParameter,
                                FailureMessage(directory, ReasonFor(files::kInvalidParameter)), 0);
    }
}

template <class FileSystemPolicy>
void BasicInstallThread<FileSystemPolicy>::Cancel() {
    if (processData != nullptr) {
        processData->SetCancel(true);
    }
    RequestStop();
}

template <class FileSystemPolicy>
void BasicInstallThread<FileSystemPolicy>::Wait() {
    if (thread.joinable()) {
        thread.join();
    }
}

template <class FileSystemPolicy>
void BasicInstallThread<FileSystemPolicy>::ThreadMain() {
    if (stopRequested.load()) {
        processData->PostReport(files::kCancelled, l10n::GetMessage("IDS_CANCEL_FINISH"), 0);
    } else {
        FileInstaller<FileSystemPolicy> installer(*processData);
        installer.RunPass();
    }
    running.store(false);
}

}  // namespace install
