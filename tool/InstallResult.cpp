/*
 * Turns what the install pass reported into an InstallResult, with its kind, exit status, error
 * code, message and the changes made. It also holds helpers that build failed and cancelled
 * results and that count or summarise changes. Conclude is the main path: it weighs the pass
 * outcome against any signal received. Only on success may it update the launcher configuration
 * through Record, which can still turn the result into a failure. PathsOf, ChangedAnything and
 * Summary read the finished result for the text and JSON reports.
 */
#include "tool/InstallResult.h"

#include "core/DirectoryRecord.h"
#include "fs/FileSystem.h"
#include "install/FileInstaller.h"
#include "launcher/TemplateLocations.h"
#include "stdx/Convert.h"
#include "tool/KitText.h"

#include <cstring>
#include <filesystem>

namespace dpk {
namespace {

using Change = install::PassChange;

// What stands at the launcher configuration's path when it is not a file
// that could be written, for the message that says it was not.
std::string NotAFile(const stdx::ustring& file) {
    stdx::nstring narrow;
    std::error_code error;
    if (!stdx::ToNarrowPath(file, &narrow)) {
        return "";
    }
    const std::filesystem::file_status status = std::filesystem::status(narrow.c_str(), error);
    // A path that cannot be narrowed, a failed status or a missing file all give no extra text;
    // only something that exists and is not a regular file, such as a directory, adds the note.
    return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)
               ? ": it is not a regular file"
               : "";
}

// As the installer does after success: the directory first in the list of
// the launcher files it finds.
void Record(const stdx::ustring& directory, bool dryRun, InstallResult* result) {
    const core::DirectoryRecord record = core::RecordDirectory(launcher::ReadLauncherFiles(), directory, dryRun);
    // Set even when writing failed.
    result->recorded = record.changed;
    // A failed write turns an otherwise successful install into a failure with status kFailure,
    // keeping its changes.
    if (record.code != 0) {
        result->kind = InstallResult::Kind::Failed;
        result->status = kFailure;
        result->code = record.code;
        result->message = "installed, but the launcher configuration " + Printable(record.failedFile) +
                          " could not be written" + NotAFile(record.failedFile) + " (code " +
                          std::to_string(record.code) + ")";
    }
}

}  // namespace

std::string SignalName(int signal) { return std::string("SIG") + sigabbrev_np(signal); }

InstallResult FailedInstall(std::uint32_t code, std::string message, int status) {
    InstallResult result;
    result.kind = InstallResult::Kind::Failed;
    result.status = status;
    result.code = code;
    result.message = std::move(message);
    return result;
}

InstallResult CancelledInstall(int signal, std::string message) {
    InstallResult result;
    result.kind = InstallResult::Kind::Cancelled;
    // The exit status follows the shell convention: SIGINT, signal 2, gives 130.
    result.status = 128 + signal;
    result.code = files::kCancelled;
    result.signal = signal;
    result.message = std::move(message);
    return result;
}

InstallResult Conclude(const core::PassOutcome& outcome, int signal, const InstallOptions& options,
                       const stdx::ustring& directory) {
    // A signal counts as a cancel only when the pass itself reports kCancelled. A signal with any
    // other nonzero state falls through to the failures below, and with state 0 it gets the
    // late-signal note.
    if (signal != 0 && outcome.state == files::kCancelled) {
        return CancelledInstall(signal, "interrupted by " + SignalName(signal) + "; the installation was rolled back");
    }
    if (outcome.state == files::kLocked) {
        return FailedInstall(outcome.state, "another installation is writing to " + Printable(directory));
    }
    if (outcome.state == install::kUnfinishedInstallation) {
        return FailedInstall(outcome.state,
                       "an installation that an earlier run left unfinished is in " + Printable(directory) +
                           ": an installation ends it before it begins (as 'dpk recover' does at once), so a dry "
                           "run cannot tell what would follow");
    }
    if (outcome.state != 0) {
        return FailedInstall(outcome.state, "installation failed with code " + std::to_string(outcome.state) + ": " +
                                          PrintableLines(outcome.message));
    }
    InstallResult result;
    result.changes = outcome.changes;
    if (signal != 0) {
        result.signal = signal;
        result.message = SignalName(signal) + " came too late to cancel: the installation was already complete";
    }
    // Reached only when the pass succeeded, so a failed or cancelled install never touches the
    // launcher configuration.
    if (options.record) {
        Record(directory, options.dryRun, &result);
    }
    return result;
}

// The pointers point into `changes`, so they stay usable only while that vector is alive and
// unchanged.
std::vector<const stdx::ustring*> PathsOf(const std::vector<Change>& changes, Change::Kind kind) {
    std::vector<const stdx::ustring*> paths;
    for (const Change& change : changes) {
        if (change.kind == kind) {
            paths.push_back(&change.path);
        }
    }
    return paths;
}

bool ChangedAnything(const InstallResult& result) {
    for (const Change& change : result.changes) {
        if (change.kind != Change::Kind::Skipped) {
            return true;
        }
    }
    // When every change is a skip, the result changed something only if the launcher configuration
    // was recorded as changed; no record counts as false.
    return result.recorded.value_or(false);
}

std::string Summary(const InstallResult& result, bool dryRun) {
    const std::size_t created = PathsOf(result.changes, Change::Kind::Created).size();
    const std::size_t replaced = PathsOf(result.changes, Change::Kind::Replaced).size();
    const std::size_t skipped = PathsOf(result.changes, Change::Kind::Skipped).size();
    const std::size_t made = PathsOf(result.changes, Change::Kind::MadeDirectory).size();
    std::string summary = dryRun ? "dry run: " + Counted(created, "file", "files") + " would be installed, " +
                                       std::to_string(replaced) + " replaced, " + std::to_string(skipped) +
                                       " left as they are"
                                 : Counted(created, "file", "files") + " installed, " + std::to_string(replaced) +
                                       " replaced, " + std::to_string(skipped) + " left as they were";
    if (made != 0) {
        summary += "; " + Counted(made, "directory", "directories") + (dryRun ? " would be made" : " made");
    }
    // Absent unless --record was asked for and the pass succeeded; true and false give different
    // notes.
    if (result.recorded) {
        summary += *result.recorded ? (dryRun ? "; the launcher configuration would be updated"
                                              : "; the launcher configuration was updated")
                                    : "; the launcher configuration already names the directory first";
    }
    return summary + (dryRun ? "; nothing was changed" : "");
}

}  // namespace dpk
