#pragma once
// After a successful installation the launcher learns the directory: it is
// put first among the template directories of the launcher files, by one
// rule for every program (launcher::RecordInstalledDirectory). Files that
// already read so are not written again.
#include "launcher/TemplateLocations.h"
#include "stdx/String.h"

#include <cstdint>

namespace core {

struct DirectoryRecord {
    bool changed = false;      // a file was (or, in a dry run, would be) rewritten
    std::uint32_t code = 0;    // why a file could not be written; 0 when none failed
    stdx::ustring failedFile;  // the file that could not be written
};

// `files` as the program read them before it installed. A dry run only
// tells whether the record would change anything.
DirectoryRecord RecordDirectory(const launcher::LauncherFiles& files, const stdx::ustring& directory, bool dryRun);

}  // namespace core
