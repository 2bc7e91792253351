#pragma once
// Where the platform launcher keeps its per-user configuration, the template
// directories it lists there under ConfigurationTemplatesLocation, and the
// installer's default place for templates. Every path starts at the user's
// home directory (files::ExpandHome).
#include "stdx/String.h"

#include <vector>

namespace launcher {

// ~/.zqp8/ : the per-user product folder, ending in '/'.
stdx::ustring UserProductFolder();

// ~/.zqp8/Zq/zqp8/ : the default template root, ending in '/'.
stdx::ustring DefaultTemplateRoot();

// ~/.Zq/zqlaunch/zqlaunch.cfg : the launcher's own per-user configuration.
stdx::ustring MainConfigPath();

// ~/.Zq/zqlauncht/zqlaunch.cfg : a second per-user configuration, read and
// updated alongside the main one.
stdx::ustring AlternateConfigPath();

// Appends to `list` the template directories named in the first file (the
// alternate file when `useAltFile`, else the main file), then those of the
// second file (the main file, else the read-only companion file below the
// product folder) not named already. Then every '\' in `list` becomes '/',
// and of the entries that name the same directory (letter case and one
// trailing separator aside) only the first stays. Files that are missing or
// cannot be read contribute nothing.
void LoadTemplateLocations(std::vector<stdx::ustring>& list, bool useAltFile);

// Rewrites the first file (see above) so that `list`, less its duplicates,
// heads its list of template directories, followed by the directories the
// file names that `list` does not (with '/' separators), and keeping every
// other line. So a directory that another program recorded after `list`
// was read is never lost: the file is read, changed and replaced under its
// lock (files::FileLock), which concurrent records take in turn. A missing
// file is created with its folder. Throws the int code of
// LauncherConfig::Save when the file still cannot be written after its
// folder was made again, kCannotOpen when the path stands for something
// other than a regular file or the lock cannot be had; the file is then
// unchanged.
void RecordTemplateLocations(const std::vector<stdx::ustring>& list, bool useAltFile);

// True when the first file (see above) already reads as recording `list`
// would leave it, text for text: recording it would change nothing.
bool TemplateLocationsRecorded(const std::vector<stdx::ustring>& list, bool useAltFile);

// The launcher files as a program finds them before it installs: the
// directories they list (read from the main file when it exists, else from
// the alternate one) and which files a record of the installed directory
// goes to: the main file unless only the alternate one lists directories,
// and the alternate file too whenever it exists.
struct LauncherFiles {
    std::vector<stdx::ustring> locations;
    bool recordMain = true;
    bool recordAlternate = false;
};
LauncherFiles ReadLauncherFiles();

// `files.locations` with `directory` (less one trailing separator) in front:
// the list a record of an installation into `directory` writes.
std::vector<stdx::ustring> WithDirectoryFirst(const LauncherFiles& files, const stdx::ustring& directory);

// Records an installation into `directory` in the files `files` names, the
// main file first. Throws as RecordTemplateLocations does, with *failed (when
// given) naming the file that could not be written; the next file is then
// left unwritten.
void RecordInstalledDirectory(const LauncherFiles& files, const stdx::ustring& directory,
                              stdx::ustring* failed = nullptr);

// True when RecordInstalledDirectory would change no file.
bool InstalledDirectoryRecorded(const LauncherFiles& files, const stdx::ustring& directory);

}  // namespace launcher
