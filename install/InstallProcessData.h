#pragma once
// The progress channel between the user-interface thread and the install
// thread: the request (which kit, which template directory, whether to
// change anything), the cancel flag, the latest report and the list of what
// the pass did to the template directory. Every operation holds the channel's lock only while
// it copies fields in or out, so a report is always written and read whole and
// no operation can block another for long. The member definitions are in
// install/InstallProcessDataImpl.h.
#include "fs/FileSystem.h"
#include "kit/InstallData.h"
#include "kit/LZCompressor.h"
#include "stdx/String.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace install {

// Install: the pass changes the template directory. DryRun: it decides
// every file as an installation would and reports it, changing nothing.
enum class PassMode { Install, DryRun };

// What a pass did (in a dry run: would do) to one entry of the template
// directory. `path` is relative to the template directory with '/'
// separators; a directory made for the template directory itself is named
// by its absolute path, and Recovered has none.
struct PassChange {
    enum class Kind {
        Skipped,           // a kit file left alone: the destination is as new
        Created,           // a kit file written where nothing stood
        Replaced,          // a kit file written in place of an older entry
        MadeDirectory,     // a directory that was missing
        Recovered,         // an installation a killed run left unfinished was ended first
    };
    Kind kind = Kind::Skipped;
    stdx::ustring path;
    bool operator==(const PassChange&) const = default;
};

// Templated on the file-system policy of the kit it hands over, so that tests
// can run the whole installation over a fault-injecting file layer.
template <class FileSystemPolicy>
class BasicInstallProcessData {
public:
    using Kit = kit::InstallData<kit::LZCompressor, FileSystemPolicy>;

    // A new request: clears the cancel flag, the state, the progress and the
    // changes; the last message stays until the first report of the new
    // pass. The kit is not owned and must outlive the pass. The directory
    // gets a '/' unless it is empty or already ends in '/' or '\'.
    void PostRequest(Kit* kitData, const stdx::ustring& directory, PassMode mode = PassMode::Install);
    void ReadRequest(Kit** kitData, stdx::ustring* directory) const;
    PassMode ReadMode() const;

    // When set, the running pass stops after the file it is working on, rolls
    // back and reports state 1223.
    void SetCancel(bool cancel);
    bool IsCancelled() const;

    // state: 0 while nothing has gone wrong, else the pass's result code;
    // progress: percent, 100 only in the report that ends a successful pass.
    void PostReport(std::uint32_t newState, const stdx::ustring& newMessage, std::int32_t newProgress);
    void ReadReport(std::uint32_t* outState, stdx::ustring* outMessage, std::int32_t* outProgress) const;

    // The pass appends each change once it is made (in a dry run, once it is
    // decided). A failed or cancelled pass has undone the changes it
    // reported. ReadChanges appends those from index `from` on to `out` and
    // returns how many there are in all, so that a reader can follow them.
    void PostChange(const PassChange& change);
    std::size_t ReadChanges(std::size_t from, std::vector<PassChange>* out) const;

private:
    mutable std::mutex lock;
    Kit* installData = nullptr;
    stdx::ustring targetDir;
    PassMode passMode = PassMode::Install;
    bool cancelRequested = false;
    std::uint32_t state = 0;
    stdx::ustring message;
    std::int32_t progress = 0;
    std::vector<PassChange> changes;
};

using InstallProcessData = BasicInstallProcessData<files::FileSystem>;

extern template class BasicInstallProcessData<files::FileSystem>;

}  // namespace install
