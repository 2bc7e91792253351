/*
 * Draws install progress on standard output. Show redraws a one-line bar in place, while Changed
 * and Note print whole lines and wipe the bar first, and End closes the bar's line. progress_ and
 * message_ hold what was last drawn, so a repeated Show writes nothing. drawn_ says whether the
 * cursor sits on a bar that Note must erase and End must finish.
 */
#include "tool/ProgressDisplay.h"

#include "stdx/Convert.h"

#include <algorithm>
#include <iostream>

namespace dpk {
namespace {

using Change = install::PassChange;

std::string ChangeLine(const Change& change, bool dryRun) {
    const std::string path = stdx::Printable(change.path);
    switch (change.kind) {
    case Change::Kind::Created:
        return (dryRun ? "would create " : "created ") + path;
    case Change::Kind::Replaced:
        return (dryRun ? "would replace " : "replaced ") + path;
    case Change::Kind::Skipped:
        // Skipped and MadeDirectory give a line only in a dry run; an empty string tells Changed
        // to print nothing.
        return dryRun ? "would leave " + path + " (up to date)" : std::string();
    case Change::Kind::MadeDirectory:
        return dryRun ? "would make the directory " + path : std::string();
    case Change::Kind::Recovered:
        return "ended an installation that an earlier run left unfinished";
    }
    return {};
}

// The end of a long path says most about it.
std::string Tail(const std::string& text) {
    constexpr std::size_t kShown = 40;
    // A 50-character text gives "..." and its last 37 characters, which is 40 in all.
    return text.size() <= kShown ? text : "..." + text.substr(text.size() - kShown + 3);
}

}  // namespace

void ProgressDisplay::Show(std::int32_t progress, const stdx::ustring& message) {
    // terminal_ is false for a dry run or a non-terminal, so such a display never draws.
    if (!terminal_ || (progress == progress_ && message == message_)) {
        return;
    }
    progress_ = progress;
    message_ = message;
    constexpr int kWidth = 30;
    // The clamp keeps the bar within its 30 cells for any value; 50 gives 15 '#' and 15 spaces,
    // and the percentage shows the raw value.
    const int filled = std::clamp(progress, 0, 100) * kWidth / 100;
    // "\r" returns to the start of the line, ESC [ K clears the rest.
    std::cout << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] " << progress << "% "
              << Tail(stdx::Printable(message)) << "\x1b[K" << std::flush;
    drawn_ = true;
}

void ProgressDisplay::Changed(const Change& change) {
    if (const std::string line = ChangeLine(change, dryRun_); !line.empty()) {
        Note(line);
    }
}

void ProgressDisplay::Note(const std::string& text) {
    if (drawn_) {
        std::cout << "\r\x1b[K";
        drawn_ = false;
        // Resetting progress_ makes the next Show redraw even with unchanged values, putting the
        // bar back below the note.
        progress_ = -1;
    }
    std::cout << text << std::endl;
}

void ProgressDisplay::End() {
    if (drawn_) {
        // Leaves the last bar on screen and moves to a fresh line.
        std::cout << std::endl;
        drawn_ = false;
    }
}

}  // namespace dpk
