// dpk install: a kit installed into a directory without a window, for
// scripted installs: the installer's own loader, then its transactional pass
// on its worker thread.
#include "Commands.h"
#include "fs/FileSystem.h"
#include "install/InstallProcessData.h"
#include "install/InstallThread.h"
#include "kit/InstallData.h"
#include "kit/LZCompressor.h"
#include "l10n/MessageTable.h"
#include "launcher/TemplateLocations.h"
#include "stdx/Convert.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dpk {
namespace {

using Kit = kit::InstallData<kit::LZCompressor, files::FileSystem>;

// The exit status of an installation cancelled with Ctrl-C, as shells report
// a command ended by SIGINT.
constexpr int kCancelled = 130;
// How often the report is read while the pass runs.
constexpr std::chrono::milliseconds kPollInterval{20};

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int) { interrupted = 1; }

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

// The worker and the tools it starts (mkdir, mv, rm) inherit a blocked
// SIGINT: Ctrl-C reaches the whole process group at the terminal, and a tool
// killed half-way would turn the cancel into a failure. Only this thread
// takes the signal, and its handler only sets a flag.
void StartWorker(install::InstallThread& worker, install::InstallProcessData& channel) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigset_t interrupt;
    sigset_t previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    worker.Start(&channel);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

struct Outcome {
    std::uint32_t state = 0;
    stdx::ustring message;
};

// Follows the reports until the final one; Ctrl-C cancels the pass, which
// then rolls back before it reports.
Outcome Watch(install::InstallThread& worker, const install::InstallProcessData& channel) {
    ProgressDisplay display(isatty(STDOUT_FILENO) != 0);
    bool cancelled = false;
    Outcome outcome;
    for (;;) {
        if (interrupted != 0 && !cancelled) {
            cancelled = true;
            worker.Cancel();
            display.Note("dpk: interrupted; rolling back the installation");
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

    Kit data;
    data.AllocateBuffer();
    if (const std::uint32_t code = data.Load(*kitPath)) {
        return Report(options.kit + ": " + KitLoadFailure(code), kFailure);
    }
    install::InstallProcessData channel;
    channel.PostReport(0, l10n::GetMessage("IDS_PREPARECOPY"), 0);
    channel.PostRequest(&data, directory);
    // No further pass follows that could overwrite the final report.
    install::InstallThread worker(std::chrono::milliseconds(0));
    StartWorker(worker, channel);
    const Outcome outcome = Watch(worker, channel);
    data.Unload();

    if (outcome.state == files::kCancelled) {
        return Report("installation cancelled: " + Printable(outcome.message), kCancelled);
    }
    if (outcome.state == files::kLocked) {
        return Report("another installation is writing to " + absolute, kFailure);
    }
    if (outcome.state != 0) {
        return Report("installation failed with code " + std::to_string(outcome.state) + ": " +
                          Printable(outcome.message),
                      kFailure);
    }
    return options.record ? Record(directory) : kSuccess;
}

}  // namespace

const Command kInstallCommand{
    "install", "KIT DIR [-L CODE] [--record]",
    "Installs the kit KIT into the template directory DIR as the installer does,\n"
    "without a window: files as new as the kit's are left alone, replaced files are\n"
    "staged in DIR/.p8stpN with a journal, and on failure or Ctrl-C everything is\n"
    "put back, so that DIR is either fully updated or exactly as it was. Missing\n"
    "directories are created. An installation interrupted earlier in DIR is first\n"
    "ended as 'dpk recover' does; while another installation writes to DIR, this\n"
    "one fails at once.\n\n"
    "Progress goes to the standard output: a bar on a terminal, else lines\n"
    "\"NN% PATH\" for the reports seen (at most one every 20 ms, so a fast run may\n"
    "skip some files).\n\n"
    "  -L CODE    the language of the installer's texts (default: from the locale)\n"
    "  --record   after success, put DIR first among the template directories of\n"
    "             the launcher configuration (~/.Zq/zqlaunch/zqlaunch.cfg); without\n"
    "             it nothing is recorded\n\n"
    "Exit status: 0 on success, 1 on failure (with the reason on the standard\n"
    "error), 2 for a wrong command line or a path that cannot be represented exactly\n"
    "in the locale's encoding (UTF-8 in the C locale), 130 when Ctrl-C cancelled the\n"
    "installation.\n",
    Install};

}  // namespace dpk
