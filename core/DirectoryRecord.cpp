/*
 * Works out whether the launcher files would change to put `directory` first, and writes them
 * unless this is a dry run or nothing would change.
 */
#include "core/DirectoryRecord.h"

namespace core {

DirectoryRecord RecordDirectory(const launcher::LauncherFiles& files, const stdx::ustring& directory, bool dryRun) {
    DirectoryRecord record;
    record.changed = !launcher::InstalledDirectoryRecorded(files, directory);
    if (dryRun || !record.changed) {
        return record;
    }
    try {
        launcher::RecordInstalledDirectory(files, directory, &record.failedFile);
    } catch (int code) {
        record.changed = false;
        record.code = static_cast<std::uint32_t>(code);
    }
    return record;
}

}  // namespace core
