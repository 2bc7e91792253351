// dpk install: a kit installed into a directory without a window, for
// scripted installs: the installer's own loader, then its transactional pass
// on its worker thread.
#include "Commands.h"
#include "Json.h"
#include "core/DirectoryRecord.h"
#include "core/PassFollowing.h"
#include "fs/FileSystem.h"
#include "install/FileInstaller.h"
#include "install/InstallProcessData.h"
#include "install/InstallThread.h"
#include "install/StopSignals.h"
#include "l10n/MessageTable.h"
#include "launcher/TemplateLocations.h"
#include "stdx/Convert.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dpk {
namespace {

// How often the report is read while the pass runs.
constexpr std::chrono::milliseconds kPollInterval{20};

// "SIGINT", "SIGTERM" or "SIGHUP".
std::string SignalName(int signal) { return std::string("SIG") + sigabbrev_np(signal); }

// The exit status after a stop signal, as shells report a command it ended.
int SignalStatus(int signal) { return 128 + signal; }

using Change = install::PassChange;

constexpr OptionSpec kInstallOptions[] = {
    {"-L", {}, true}, {"--record", {}, false}, {"--dry-run", {}, false}, kJsonOption};

struct Options {
    std::string kit;
    std::string directory;
    std::optional<stdx::nstring> language;
    bool record = false;
    bool dryRun = false;
    bool json = false;
};

Options Take(const CommandLine& line) {
    const std::vector<std::string> operands = TakeOperands(line, 2, "install", "a kit and a directory");
    Options options;
    options.kit = operands[0];
    options.directory = operands[1];
    if (const auto language = line.Value("-L")) {
        options.language = stdx::nstring(language->c_str());
    }
    options.record = line.Has("--record");
    options.dryRun = line.Has("--dry-run");
    options.json = line.Has(kJsonOption.name);
    return options;
}

// The line of one change, or nothing for a change not worth a line: an
// installation names only what it writes, a dry run everything it decides.
std::string ChangeLine(const Change& change, bool dryRun) {
    const std::string path = Printable(change.path);
    switch (change.kind) {
    case Change::Kind::Created:
        return (dryRun ? "would create " : "created ") + path;
    case Change::Kind::Replaced:
        return (dryRun ? "would replace " : "replaced ") + path;
    case Change::Kind::Skipped:
        return dryRun ? "would leave " + path + " (up to date)" : std::string();
    case Change::Kind::MadeDirectory:
        return dryRun ? "would make the directory " + path : std::string();
    case Change::Kind::Recovered:
        return "ended an installation that an earlier run left unfinished";
    }
    return {};
}

// Progress as a bar redrawn in place on a terminal, with the changes as
// lines above it; elsewhere the lines alone. A dry run draws no bar.
class ProgressDisplay {
public:
    ProgressDisplay(bool terminal, bool dryRun) : terminal_(terminal && !dryRun), dryRun_(dryRun) {}

    void Show(std::int32_t progress, const stdx::ustring& message) {
        if (!terminal_ || (progress == progress_ && message == message_)) {
            return;
        }
        progress_ = progress;
        message_ = message;
        constexpr int kWidth = 30;
        const int filled = std::clamp(progress, 0, 100) * kWidth / 100;
        // "\r" returns to the start of the line, ESC [ K clears the rest.
        std::cout << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                  << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] " << progress << "% "
                  << Tail(Printable(message)) << "\x1b[K" << std::flush;
        drawn_ = true;
    }

    void Changed(const Change& change) {
        if (const std::string line = ChangeLine(change, dryRun_); !line.empty()) {
            Note(line);
        }
    }

    // A line of its own, above the bar; the bar is drawn again below it.
    void Note(const std::string& text) {
        if (drawn_) {
            std::cout << "\r\x1b[K";
            drawn_ = false;
            progress_ = -1;
        }
        std::cout << text << std::endl;
    }

    void End() {
        if (drawn_) {
            std::cout << std::endl;
            drawn_ = false;
        }
    }

private:
    // The end of a long path says most about it.
    static std::string Tail(const std::string& text) {
        constexpr std::size_t kShown = 40;
        return text.size() <= kShown ? text : "..." + text.substr(text.size() - kShown + 3);
    }

    bool terminal_;
    bool dryRun_;
    bool drawn_ = false;
    std::int32_t progress_ = -1;
    stdx::ustring message_;
};

// Follows the pass on the terminal (or, with --json, quietly: the standard
// output is kept for the document), looking at its reports every
// kPollInterval.
class Follower : public core::PassObserver {
public:
    explicit Follower(ProgressDisplay* display) : display_(display) {}

    void Progress(std::int32_t percent, const stdx::ustring& text) override {
        if (display_ != nullptr) {
            display_->Show(percent, text);
        }
    }

    void Changed(const Change& change) override {
        if (display_ != nullptr) {
            display_->Changed(change);
        }
    }

    // Said at once, as the rollback of a large installation takes a while;
    // whether it comes to one only the final report tells.
    void Stopping(int signal) override {
        const std::string note = "dpk: " + SignalName(signal) + " received; cancelling the installation";
        display_ != nullptr ? display_->Note(note) : static_cast<void>(std::cerr << note << std::endl);
    }

    void Wait() override { std::this_thread::sleep_for(kPollInterval); }

private:
    ProgressDisplay* display_;
};

// What the run came to, for the last line or the document.
struct Result {
    enum class Kind { Ok, Failed, Cancelled };
    Kind kind = Kind::Ok;
    int status = kSuccess;
    std::uint32_t code = 0;
    std::string message;  // why it failed or was cancelled, or a note on success
    int signal = 0;       // the stop signal that cancelled it, or came too late
    std::vector<Change> changes;  // what stands: none after a failed or cancelled pass
    std::optional<bool> recorded;  // with --record: whether the launcher configuration changed
    trust::KitVerdict check;       // what the files beside the kit said of it
};

Result Failure(std::uint32_t code, std::string message, int status = kFailure) {
    Result result;
    result.kind = Result::Kind::Failed;
    result.status = status;
    result.code = code;
    result.message = std::move(message);
    return result;
}

Result Cancelled(int signal, std::string message) {
    Result result;
    result.kind = Result::Kind::Cancelled;
    result.status = SignalStatus(signal);
    result.code = files::kCancelled;
    result.signal = signal;
    result.message = std::move(message);
    return result;
}

// What stands at the launcher configuration's path when it is not a file
// that could be written, for the message that says it was not.
std::string NotAFile(const stdx::ustring& file) {
    stdx::nstring narrow;
    std::error_code error;
    if (!stdx::ToNarrowPath(file, &narrow)) {
        return "";
    }
    const std::filesystem::file_status status = std::filesystem::status(narrow.c_str(), error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)
               ? ": it is not a regular file"
               : "";
}

// As the installer does after success: the directory first in the list of
// the launcher files it finds. A dry run only tells whether they would
// change.
void Record(const stdx::ustring& directory, bool dryRun, Result* result) {
    const core::DirectoryRecord record = core::RecordDirectory(launcher::ReadLauncherFiles(), directory, dryRun);
    result->recorded = record.changed;
    if (record.code != 0) {
        result->kind = Result::Kind::Failed;
        result->status = kFailure;
        result->code = record.code;
        result->message = "installed, but the launcher configuration " + Printable(record.failedFile) +
                          " could not be written" + NotAFile(record.failedFile) + " (code " +
                          std::to_string(record.code) + ")";
    }
}

// What the pass ended with, and whether a stop signal came in time to
// cancel it.
Result Conclude(const core::PassOutcome& outcome, int signal, const Options& options, const stdx::ustring& directory) {
    if (signal != 0 && outcome.state == files::kCancelled) {
        return Cancelled(signal, "interrupted by " + SignalName(signal) + "; the installation was rolled back");
    }
    if (outcome.state == files::kLocked) {
        return Failure(outcome.state, "another installation is writing to " + Printable(directory));
    }
    if (outcome.state == install::kUnfinishedInstallation) {
        return Failure(outcome.state,
                       "an installation that an earlier run left unfinished is in " + Printable(directory) +
                           ": an installation ends it before it begins (as 'dpk recover' does at once), so a dry "
                           "run cannot tell what would follow");
    }
    if (outcome.state != 0) {
        return Failure(outcome.state, "installation failed with code " + std::to_string(outcome.state) + ": " +
                                          PrintableLines(outcome.message));
    }
    Result result;
    result.changes = outcome.changes;
    if (signal != 0) {
        result.signal = signal;
        result.message = SignalName(signal) + " came too late to cancel: the installation was already complete";
    }
    if (options.record) {
        Record(directory, options.dryRun, &result);
    }
    return result;
}

std::vector<const stdx::ustring*> Paths(const std::vector<Change>& changes, Change::Kind kind) {
    std::vector<const stdx::ustring*> paths;
    for (const Change& change : changes) {
        if (change.kind == kind) {
            paths.push_back(&change.path);
        }
    }
    return paths;
}

bool Changed(const Result& result) {
    for (const Change& change : result.changes) {
        if (change.kind != Change::Kind::Skipped) {
            return true;
        }
    }
    return result.recorded.value_or(false);
}

// "2 files installed, 1 replaced, 5 left as they were; 1 directory made".
std::string Summary(const Result& result, bool dryRun) {
    const std::size_t created = Paths(result.changes, Change::Kind::Created).size();
    const std::size_t replaced = Paths(result.changes, Change::Kind::Replaced).size();
    const std::size_t skipped = Paths(result.changes, Change::Kind::Skipped).size();
    const std::size_t made = Paths(result.changes, Change::Kind::MadeDirectory).size();
    std::string summary = dryRun ? "dry run: " + Counted(created, "file", "files") + " would be installed, " +
                                       std::to_string(replaced) + " replaced, " + std::to_string(skipped) +
                                       " left as they are"
                                 : Counted(created, "file", "files") + " installed, " + std::to_string(replaced) +
                                       " replaced, " + std::to_string(skipped) + " left as they were";
    if (made != 0) {
        summary += "; " + Counted(made, "directory", "directories") + (dryRun ? " would be made" : " made");
    }
    if (result.recorded) {
        summary += *result.recorded ? (dryRun ? "; the launcher configuration would be updated"
                                              : "; the launcher configuration was updated")
                                    : "; the launcher configuration already names the directory first";
    }
    return summary + (dryRun ? "; nothing was changed" : "");
}

void PrintDocument(const Result& result, const Options& options, const stdx::ustring& kitPath,
                   const stdx::ustring& directory) {
    JsonNames names;
    static constexpr const char* kResults[] = {"ok", "failed", "cancelled"};
    Json document = {{"command", "install"},
                     {"result", kResults[static_cast<int>(result.kind)]},
                     {"changed", Changed(result)},
                     {"dry_run", options.dryRun},
                     {"kit", names.Name(kitPath)},
                     {"directory", names.Name(directory)}};
    static constexpr std::pair<Change::Kind, const char*> kLists[] = {
        {Change::Kind::Created, "created"},
        {Change::Kind::Replaced, "replaced"},
        {Change::Kind::Skipped, "skipped"},
        {Change::Kind::MadeDirectory, "directories"},
    };
    Json counts = Json::object();
    for (const auto& [kind, key] : kLists) {
        Json list = Json::array();
        for (const stdx::ustring* path : Paths(result.changes, kind)) {
            list.push_back(names.Name(*path));
        }
        counts[key] = list.size();
        document[key] = list;
    }
    document["counts"] = counts;
    document["recovered"] = !Paths(result.changes, Change::Kind::Recovered).empty();
    document["kit_check"] = CheckDocument(result.check);
    if (result.recorded) {
        document["recorded"] = *result.recorded;
    }
    if (result.kind != Result::Kind::Ok) {
        document["error"] = {{"code", result.code}, {"message", Utf8FromLocale(result.message)}};
    }
    if (result.signal != 0) {
        document["signal"] = SignalName(result.signal);
    }
    names.AddTo(document);
    PrintJson(document);
}

// Loads the kit, checked by the files beside it (what they said goes to
// `verdict`), and installs it.
Result Run(const Options& options, const stdx::ustring& kitPath, const stdx::ustring& directory,
           trust::KitVerdict* verdict) {
    // Taken before the kit is loaded: the inflated kit must go also when the
    // signal comes while it is being made.
    install::StopSignals stop({SIGINT, SIGTERM, SIGHUP});
    Kit data;
    data.AllocateBuffer();
    const std::uint32_t loaded = LoadChecked(data, kitPath, nullptr, verdict);
    if (const int signal = stop.Received()) {
        data.Unload();
        return Cancelled(signal, "interrupted by " + SignalName(signal) + " while loading the kit; nothing was " +
                                     (options.dryRun ? "looked at" : "installed"));
    }
    if (loaded != 0) {
        return Failure(loaded, options.kit + ": " + KitRefusal(loaded, *verdict, options.kit));
    }
    install::InstallProcessData channel;
    channel.PostReport(0, l10n::GetMessage("IDS_PREPARECOPY"), 0);
    channel.PostRequest(&data, directory, options.dryRun ? install::PassMode::DryRun : install::PassMode::Install);
    install::InstallThread worker;
    ProgressDisplay display(isatty(STDOUT_FILENO) != 0, options.dryRun);
    Follower follower(options.json ? nullptr : &display);
    worker.Start(&channel);
    const core::PassOutcome outcome = core::FollowPass(worker, channel, stop, follower);
    display.End();
    data.Unload();
    // Once the outcome is known a signal ends dpk as it would any program.
    stop.Restore();
    return Conclude(outcome, stop.Received(), options, directory);
}

int Install(const CommandLine& line) {
    const Options options = Take(line);
    l10n::ChooseLanguage(options.language);
    const stdx::ustring kitPath = ExactPathOrFail(options.kit);
    const stdx::ustring directory = TemplateDirectoryOrFail(options.directory);
    trust::KitVerdict verdict;
    Result result = Run(options, kitPath, directory, &verdict);
    result.check = verdict;
    if (options.json) {
        PrintDocument(result, options, kitPath, directory);
    } else if (result.kind == Result::Kind::Ok || !result.changes.empty()) {
        std::cout << Summary(result, options.dryRun) << std::endl;
    }
    if (!result.message.empty()) {
        Report(result.message, result.status);
    }
    return result.status;
}

}  // namespace

const Command kInstallCommand{
    "install", "[--dry-run] [--json] [-L CODE] [--record] KIT DIR",
    "Installs the kit KIT into the template directory DIR as the installer does,\n"
    "without a window: files as new as the kit's are left alone, replaced files are\n"
    "staged in DIR/.p8stpN with a journal, and on failure, Ctrl-C, SIGTERM or SIGHUP\n"
    "everything is put back, so that DIR is either fully updated or exactly as it\n"
    "was. Missing directories are created. An installation interrupted earlier in\n"
    "DIR is first ended as 'dpk recover' does; while another installation writes to\n"
    "DIR, this one fails at once.\n\n"
    "As the installer, it checks the kit against KIT.sha256 and KIT.minisig when they\n"
    "are beside it: a kit whose checksum differs, whose signature does not match or\n"
    "is by a key that is not trusted, or that is not signed while signatures are\n"
    "required, is refused before anything is written.\n\n"
    "The standard output has a line for each file written (\"created PATH\",\n"
    "\"replaced PATH\"), none for the files left alone, a progress bar on a terminal,\n"
    "and a last line that counts the files installed, replaced and left as they were.\n\n"
    "  --dry-run  decide every file as the installation would and print it (\"would\n"
    "             create\", \"would replace\", \"would leave\"), changing nothing: no\n"
    "             directory, staging or journal is made; fails where the\n"
    "             installation would fail before writing, and when an earlier run\n"
    "             left an installation unfinished in DIR\n"
    "  --json     one JSON document on the standard output instead of the text:\n"
    "             \"result\" (ok, failed or cancelled), \"changed\", the lists\n"
    "             \"created\", \"replaced\", \"skipped\" and \"directories\" with their\n"
    "             \"counts\", and \"error\" (code, message); see 'man dpk'\n"
    "  -L CODE    the language of the installer's texts (default: from the locale)\n"
    "  --record   after success, put DIR first among the template directories of\n"
    "             the launcher configuration (~/.Zq/zqlaunch/zqlaunch.cfg, and\n"
    "             ~/.Zq/zqlauncht/zqlaunch.cfg as the installer does), unless it\n"
    "             is so already; without it nothing is recorded\n\n"
    "Exit status: 0 on success, 1 on failure (with the reason on the standard\n"
    "error), 2 for a wrong command line or a path that cannot be represented exactly\n"
    "in the locale's encoding (UTF-8 in the C locale), 128+N when signal N (SIGINT\n"
    "130, SIGTERM 143, SIGHUP 129) cancelled the installation or came while the kit\n"
    "was loading. A signal that comes after the last file has been installed does\n"
    "not undo the installation: dpk says so, and the status stays 0.\n",
    kInstallOptions, Install};

}  // namespace dpk
