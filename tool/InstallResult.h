#pragma once
// What a run of `dpk install` came to, for its last line or its document.
#include "core/PassFollowing.h"
#include "install/InstallProcessData.h"
#include "stdx/String.h"
#include "tool/InstallOptions.h"
#include "tool/Report.h"
#include "trust/KitCheck.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dpk {

struct InstallResult {
    enum class Kind { Ok, Failed, Cancelled };
    Kind kind = Kind::Ok;
    int status = kSuccess;
    std::uint32_t code = 0;
    std::string message;  // why it failed or was cancelled, or a note on success
    int signal = 0;       // the stop signal that cancelled it, or came too late
    std::vector<install::PassChange> changes;  // what stands: none after a failed or cancelled pass
    std::optional<bool> recorded;              // with --record: whether the launcher configuration changed
    trust::KitVerdict check;                   // what the files beside the kit said of it
};

// "SIGINT", "SIGTERM" or "SIGHUP".
std::string SignalName(int signal);

InstallResult FailedInstall(std::uint32_t code, std::string message, int status = kFailure);
// Cancelled by `signal`: the status is 128 + the signal, as shells report a
// command it ended.
InstallResult CancelledInstall(int signal, std::string message);

// What the pass ended with, and whether a stop signal came in time to
// cancel it; after success, with --record, the directory recorded as the
// installer records it (a dry run only tells whether it would change).
InstallResult Conclude(const core::PassOutcome& outcome, int signal, const InstallOptions& options,
                       const stdx::ustring& directory);

// The paths of the changes of one kind, in the order of the pass.
std::vector<const stdx::ustring*> PathsOf(const std::vector<install::PassChange>& changes,
                                        install::PassChange::Kind kind);
// Whether the run changed anything: a file, a directory or the record.
bool ChangedAnything(const InstallResult& result);
// "2 files installed, 1 replaced, 5 left as they were; 1 directory made".
std::string Summary(const InstallResult& result, bool dryRun);

}  // namespace dpk
