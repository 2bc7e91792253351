// dpk install: a kit installed into a directory without a window, for
// scripted installs: the installer's own loader, then its transactional pass
// on its worker thread.
#include "Commands.h"
#include "fs/FileSystem.h"
#include "install/InstallProcessData.h"
#include "install/InstallThread.h"
#include "install/StopSignals.h"
#include "kit/InstallData.h"
#include "kit/LZCompressor.h"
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

using Kit = kit::InstallData<kit::LZCompressor, files::FileSystem>;

// How often the report is read while the pass runs.
constexpr std::chrono::milliseconds kPollInterval{20};

// "SIGINT", "SIGTERM" or "SIGHUP".
std::string SignalName(int signal) { return std::string("SIG") + sigabbrev_np(signal); }

// The exit status after a stop signal, as shells report a command it ended.
int SignalStatus(int signal) { return 128 + signal; }

struct Options {
    std::string kit;
    std::string directory;
    std::optional<stdx::nstring> language;
    bool record = false;
};

// An empty text when the command line is sound, else what is wrong with it.
std::string Parse(const Arguments& arguments, Options* options) {
    std::vector<std::string> operands;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--record") {
            options->record = true;
        } else if (argument == "-L") {
            if (++i == arguments.size()) {
                return "-L needs a language code";
            }
            options->language = stdx::nstring(arguments[i].c_str());
        } else if (argument.rfind("-L", 0) == 0) {
            options->language = stdx::nstring(argument.c_str() + 2);
        } else if (argument.size() > 1 && argument[0] == '-') {
            return "unknown option " + argument;
        } else {
            operands.push_back(argument);
        }
    }
    if (operands.size() != 2) {
        return "install needs a kit and a directory";
    }
    if (operands[1].empty()) {
        return "the directory must not be empty";
    }
    options->kit = operands[0];
    options->directory = operands[1];
    return {};
}

// Progress as a bar redrawn in place on a terminal, else as plain lines
// "NN% text", one for each report seen.
class ProgressDisplay {
public:
    explicit ProgressDisplay(bool terminal) : terminal_(terminal) {}

    void Show(std::int32_t progress, const stdx::ustring& message) {
        if (progress == progress_ && message == message_) {
            return;
        }
        progress_ = progress;
        message_ = message;
        const std::string text = Printable(message);
        if (!terminal_) {
            std::cout << progress << "% " << text << std::endl;
            return;
        }
        constexpr int kWidth = 30;
        const int filled = std::clamp(progress, 0, 100) * kWidth / 100;
        // "\r" returns to the start of the line, ESC [ K clears the rest.
        std::cout << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                  << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] " << progress << "% "
                  << Tail(text) << "\x1b[K" << std::flush;
        drawn_ = true;
    }

    // A line of its own, below the bar.
    void Note(const std::string& text) {
        End();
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
    bool drawn_ = false;
    std::int32_t progress_ = -1;
    stdx::ustring message_;
};

struct Outcome {
    std::uint32_t state = 0;
    stdx::ustring message;
};

// Follows the reports until the final one. A stop signal cancels the pass,
// which then rolls back before it reports.
Outcome Watch(install::InstallThread& worker, const install::InstallProcessData& channel,
              const install::StopSignals& stop) {
    ProgressDisplay display(isatty(STDOUT_FILENO) != 0);
    bool cancelled = false;
    Outcome outcome;
    for (;;) {
        if (const int signal = stop.Received(); signal != 0 && !cancelled) {
            cancelled = true;
            worker.Cancel();
            // Said at once, as the rollback of a large installation takes a
            // while; whether it comes to one only the final report tells.
            display.Note("dpk: " + SignalName(signal) + " received; cancelling the installation");
        }
        std::int32_t progress = 0;
        channel.ReadReport(&outcome.state, &outcome.message, &progress);
        if (outcome.state != 0) {
            break;
        }
        display.Show(progress, outcome.message);
        if (progress >= 100) {
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    display.End();
    worker.Wait();
    return outcome;
}

// As the installer does after success, for the main launcher configuration:
// the directory, without its last separator, first in the list it names.
int Record(const stdx::ustring& directory) {
    std::vector<stdx::ustring> locations;
    launcher::LoadTemplateLocations(locations, false);
    stdx::ustring recorded = directory;
    if (!recorded.empty() && (recorded.back() == u'/' || recorded.back() == u'\\')) {
        recorded.erase(recorded.size() - 1);
    }
    locations.insert(locations.begin(), recorded);
    try {
        launcher::RecordTemplateLocations(locations, false);
    } catch (int code) {
        return Report("installed, but the launcher configuration could not be written (code " +
                          std::to_string(code) + ")",
                      kFailure);
    }
    return kSuccess;
}

// The failure's text: its second line (the file and the reason) goes on a
// line of its own, marked like the first.
std::string Lines(const stdx::ustring& message) {
    std::string text;
    std::size_t start = 0;
    for (std::size_t end; (end = message.find(u'\n', start)) != stdx::ustring::npos; start = end + 1) {
        text += Printable(message.substr(start, end - start)) + "\ndpk: ";
    }
    return text + Printable(message.substr(start));
}

// The exit status and the last word: what the pass ended with, and whether a
// stop signal came in time to cancel it.
int Conclude(const Outcome& outcome, int signal, const Options& options, const stdx::ustring& directory) {
    if (signal != 0 && outcome.state == files::kCancelled) {
        return Report("interrupted by " + SignalName(signal) + "; the installation was rolled back",
                      SignalStatus(signal));
    }
    if (outcome.state == files::kLocked) {
        return Report("another installation is writing to " + Printable(directory), kFailure);
    }
    if (outcome.state != 0) {
        return Report("installation failed with code " + std::to_string(outcome.state) + ": " +
                          Lines(outcome.message),
                      kFailure);
    }
    if (signal != 0) {
        Report(SignalName(signal) + " came too late to cancel: the installation was already complete", kSuccess);
    }
    return options.record ? Record(directory) : kSuccess;
}

int Install(const Arguments& arguments) {
    Options options;
    if (const std::string wrong = Parse(arguments, &options); !wrong.empty()) {
        return Report(wrong + " (try 'dpk install --help')", kUsageError);
    }
    l10n::ChooseLanguage(options.language);
    const std::string absolute = std::filesystem::absolute(options.directory).string();
    const std::optional<stdx::ustring> kitPath = ExactPath(options.kit);
    const std::optional<stdx::ustring> target = ExactPath(absolute);
    if (!kitPath || !target) {
        return Report(PrintableBytes(kitPath ? absolute : options.kit) +
                          ": this name cannot be represented exactly in the locale's encoding",
                      kUsageError);
    }
    const stdx::ustring& directory = *target;

    // Taken before the kit is loaded: the inflated kit must go also when the
    // signal comes while it is being made.
    install::StopSignals stop({SIGINT, SIGTERM, SIGHUP});
    Kit data;
    data.AllocateBuffer();
    const std::uint32_t loaded = data.Load(*kitPath);
    if (const int signal = stop.Received()) {
        data.Unload();
        return Report("interrupted by " + SignalName(signal) + " while loading the kit; nothing was installed",
                      SignalStatus(signal));
    }
    if (loaded != 0) {
        return Report(options.kit + ": " + KitLoadFailure(loaded), kFailure);
    }
    install::InstallProcessData channel;
    channel.PostReport(0, l10n::GetMessage("IDS_PREPARECOPY"), 0);
    channel.PostRequest(&data, directory);
    install::InstallThread worker;
    worker.Start(&channel);
    const Outcome outcome = Watch(worker, channel, stop);
    data.Unload();
    // Once the outcome is known a signal ends dpk as it would any program.
    stop.Restore();
    return Conclude(outcome, stop.Received(), options, directory);
}

}  // namespace

const Command kInstallCommand{
    "install", "KIT DIR [-L CODE] [--record]",
    "Installs the kit KIT into the template directory DIR as the installer does,\n"
    "without a window: files as new as the kit's are left alone, replaced files are\n"
    "staged in DIR/.p8stpN with a journal, and on failure, Ctrl-C, SIGTERM or SIGHUP\n"
    "everything is put back, so that DIR is either fully updated or exactly as it\n"
    "was. Missing directories are created. An installation interrupted earlier in\n"
    "DIR is first ended as 'dpk recover' does; while another installation writes to\n"
    "DIR, this one fails at once.\n\n"
    "Progress goes to the standard output: a bar on a terminal, else lines\n"
    "\"NN% PATH\" for the reports seen (at most one every 20 ms, so a fast run may\n"
    "skip some files).\n\n"
    "  -L CODE    the language of the installer's texts (default: from the locale)\n"
    "  --record   after success, put DIR first among the template directories of\n"
    "             the launcher configuration (~/.Zq/zqlaunch/zqlaunch.cfg); without\n"
    "             it nothing is recorded\n\n"
    "Exit status: 0 on success, 1 on failure (with the reason on the standard\n"
    "error), 2 for a wrong command line or a path that cannot be represented exactly\n"
    "in the locale's encoding (UTF-8 in the C locale), 128+N when signal N (SIGINT\n"
    "130, SIGTERM 143, SIGHUP 129) cancelled the installation or came while the kit\n"
    "was loading. A signal that comes after the last file has been installed does\n"
    "not undo the installation: dpk says so, and the status stays 0.\n",
    Install};

}  // namespace dpk
