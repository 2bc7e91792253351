#pragma once
// The progress of `dpk install` on its standard output: a bar redrawn in
// place on a terminal, with the changes as lines above it; elsewhere the
// lines alone. A dry run draws no bar.
#include "install/InstallProcessData.h"
#include "stdx/String.h"

#include <cstdint>
#include <string>

namespace dpk {

class ProgressDisplay {
public:
    ProgressDisplay(bool terminal, bool dryRun) : terminal_(terminal && !dryRun), dryRun_(dryRun) {}

    void Show(std::int32_t progress, const stdx::ustring& message);
    // A line for a change worth one: an installation names only what it
    // writes, a dry run everything it decides.
    void Changed(const install::PassChange& change);
    // A line of its own, above the bar; the bar is drawn again below it.
    void Note(const std::string& text);
    // Ends the line of the bar, if one is drawn.
    void End();

private:
    bool terminal_;
    bool dryRun_;
    bool drawn_ = false;
    std::int32_t progress_ = -1;
    stdx::ustring message_;
};

}  // namespace dpk
