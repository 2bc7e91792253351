/*
 * Supports the install tests: a ScriptedFileSystem that passes each file-system call through a
 * process-wide script before making the real files::FileSystem call, plus helpers that build kits,
 * record calls and compare trees. Each wrapper builds a CallInfo with the call's kind and, where
 * it has one, its path. Names relative to a directory handle are resolved through /proc. The
 * wrapper then asks Decide, and returns the script's nonzero code instead of calling through.
 * GetLastError reports that scripted code ahead of the real one. CallLog wraps a script to record
 * calls, Gate holds a pass at a chosen call, and TakeSnapshot records a tree without following
 * links.
 */
#include "InstallTestSupport.h"

#include "install/FailureText.h"
#include "kit/KitWriter.h"
#include "l10n/MessageTable.h"
#include "stdx/Convert.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace installtest {
namespace fs = std::filesystem;

namespace {

// Large contents are kept as their size and a digest, so that a failing
// comparison stays readable.
std::string Summary(std::string bytes) {
    // At 64 bytes or fewer the contents are returned as they are; a 65-byte file already becomes
    // its size and digest.
    constexpr std::size_t kShown = 64;
    if (bytes.size() <= kShown) {
        return bytes;
    }
    // A 64-bit xor-then-multiply over every byte, so equal contents give equal text and a change
    // almost surely differs.
    std::uint64_t digest = 14695981039346656037ull;
    for (const char byte : bytes) {
        digest = (digest ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    }
    return std::to_string(bytes.size()) + " bytes, digest " + std::to_string(digest);
}

// Function-local static, so the script is shared by every thread and every test in the process
// until SetScript replaces it.
Script& CurrentScript() {
    static Script script;
    return script;
}

// The last error of a scripted failure; the real layer keeps its own.
std::atomic<std::uint32_t> scriptedError{0};

// 0: go on to the real call; otherwise the call fails with this code.
std::uint32_t Decide(const CallInfo& info) {
    // Cleared first so that a call the script lets through leaves no earlier scripted code for
    // GetLastError to report.
    scriptedError.store(0);
    const Script& script = CurrentScript();
    const std::uint32_t code = script ? script(info) : 0;
    scriptedError.store(code);
    return code;
}

// Calls on a handle have no path, so only their kind (and a count where set) reaches the script.
CallInfo On(Call call, const stdx::ustring& path = {}, const stdx::ustring& destination = {},
            std::uint32_t access = 0) {
    return CallInfo{call, Narrow(path), Narrow(destination), access};
}

// The path the system gives the open directory `handle`.
std::string PathOf(files::Handle handle) {
    // On Linux the link /proc/self/fd/N names the file behind descriptor N; if it cannot be read,
    // the path is empty and the script sees only "/" plus the name.
    std::error_code error;
    const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(handle), error);
    return error ? std::string() : path.string();
}

// A name in an open directory, as a path.
CallInfo At(Call call, files::Handle directory, const stdx::ustring& name, std::uint32_t access = 0) {
    // The path is the directory's current path joined with the name, so a script can match full
    // paths such as Target()/"z.cf".
    CallInfo info{call, PathOf(directory) + "/" + Narrow(name), {}, access};
    return info;
}

}  // namespace

// An empty Script makes Decide return 0 for every call, which lets all calls through.
void ScriptedFileSystem::SetScript(Script script) { CurrentScript() = std::move(script); }

std::uint32_t ScriptedFileSystem::Read(files::Handle handle, void* buffer, std::uint32_t count,
                                       std::uint32_t* bytesRead, const void* reserved) {
    // The count is recorded so a script can fail only reads of a given size.
    CallInfo info = On(Call::Read);
    info.count = count;
    if (const std::uint32_t code = Decide(info)) {
        return code;
    }
    return files::FileSystem::Read(handle, buffer, count, bytesRead, reserved);
}

std::uint32_t ScriptedFileSystem::Write(files::Handle handle, const void* buffer, std::uint32_t count,
                                        std::uint32_t* bytesWritten, const void* reserved) {
    if (const std::uint32_t code = Decide(On(Call::Write))) {
        return code;
    }
    return files::FileSystem::Write(handle, buffer, count, bytesWritten, reserved);
}

std::uint32_t ScriptedFileSystem::CopyRange(files::Handle from, files::Handle to, std::uint32_t count,
                                            std::uint32_t* bytesCopied) {
    CallInfo info = On(Call::CopyRange);
    info.count = count;
    // Zeroed so the caller sees no bytes copied alongside the scripted failure.
    if (const std::uint32_t code = Decide(info)) {
        *bytesCopied = 0;
        return code;
    }
    return files::FileSystem::CopyRange(from, to, count, bytesCopied);
}

std::int64_t ScriptedFileSystem::Seek(files::Handle handle, std::int64_t distance, std::uint32_t origin) {
    // Seek returns a position rather than a code, so a scripted failure shows as -1 and its code
    // is left for GetLastError.
    if (Decide(On(Call::Seek)) != 0) {
        return -1;
    }
    return files::FileSystem::Seek(handle, distance, origin);
}

std::uint32_t ScriptedFileSystem::Close(files::Handle handle) {
    if (const std::uint32_t code = Decide(On(Call::Close))) {
        files::FileSystem::Close(handle);  // a failed close still releases the descriptor
        return code;
    }
    return files::FileSystem::Close(handle);
}

std::uint32_t ScriptedFileSystem::SetTimes(files::Handle handle, const files::FileTime* creation,
                                           const files::FileTime* lastAccess, const files::FileTime* lastWrite) {
    if (const std::uint32_t code = Decide(On(Call::SetTimes))) {
        return code;
    }
    return files::FileSystem::SetTimes(handle, creation, lastAccess, lastWrite);
}

std::uint32_t ScriptedFileSystem::SetEnd(files::Handle handle) {
    if (const std::uint32_t code = Decide(On(Call::SetEnd))) {
        return code;
    }
    return files::FileSystem::SetEnd(handle);
}

std::uint32_t ScriptedFileSystem::Flush(files::Handle handle) {
    if (const std::uint32_t code = Decide(On(Call::Flush))) {
        return code;
    }
    return files::FileSystem::Flush(handle);
}

std::uint32_t ScriptedFileSystem::FlushFileSystem(files::Handle handle) {
    if (const std::uint32_t code = Decide(On(Call::FlushFileSystem))) {
        return code;
    }
    return files::FileSystem::FlushFileSystem(handle);
}

std::uint32_t ScriptedFileSystem::OpenDirectory(const stdx::ustring& path, files::Handle* handle) {
    if (const std::uint32_t code = Decide(On(Call::OpenDirectory, path))) {
        return code;
    }
    return files::FileSystem::OpenDirectory(path, handle);
}

std::uint32_t ScriptedFileSystem::LockExclusive(files::Handle handle) {
    if (const std::uint32_t code = Decide(On(Call::LockExclusive))) {
        return code;
    }
    return files::FileSystem::LockExclusive(handle);
}

// A scripted failure's code takes precedence; only when the last decision let the call through
// does the real layer's last error show.
std::uint32_t ScriptedFileSystem::GetLastError() {
    const std::uint32_t code = scriptedError.load();
    return code != 0 ? code : files::FileSystem::GetLastError();
}

std::uint32_t ScriptedFileSystem::QueryEntryAt(files::Handle directory, const stdx::ustring& name,
                                               files::EntryInfo* info) {
    if (const std::uint32_t code = Decide(At(Call::QueryEntry, directory, name))) {
        return code;
    }
    return files::FileSystem::QueryEntryAt(directory, name, info);
}

std::uint32_t ScriptedFileSystem::QueryTargetAt(files::Handle directory, const stdx::ustring& name,
                                                files::EntryInfo* info) {
    if (const std::uint32_t code = Decide(At(Call::QueryTarget, directory, name))) {
        return code;
    }
    return files::FileSystem::QueryTargetAt(directory, name, info);
}

std::uint32_t ScriptedFileSystem::QueryHandle(files::Handle handle, files::EntryInfo* info) {
    if (const std::uint32_t code = Decide(On(Call::QueryHandle))) {
        return code;
    }
    return files::FileSystem::QueryHandle(handle, info);
}

std::uint32_t ScriptedFileSystem::OpenAt(files::Handle directory, const stdx::ustring& name, std::uint32_t access,
                                         std::uint32_t disposition, files::Handle* handle) {
    if (const std::uint32_t code = Decide(At(Call::Open, directory, name, access))) {
        return code;
    }
    return files::FileSystem::OpenAt(directory, name, access, disposition, handle);
}

std::uint32_t ScriptedFileSystem::OpenDirectoryAt(files::Handle directory, const stdx::ustring& name,
                                                  bool followLink, files::Handle* handle) {
    if (const std::uint32_t code = Decide(At(Call::OpenDirectory, directory, name))) {
        return code;
    }
    return files::FileSystem::OpenDirectoryAt(directory, name, followLink, handle);
}

std::uint32_t ScriptedFileSystem::MakeDirectoryAt(files::Handle directory, const stdx::ustring& name,
                                                  bool ownerOnly) {
    if (const std::uint32_t code = Decide(At(Call::MakeDirectory, directory, name))) {
        return code;
    }
    return files::FileSystem::MakeDirectoryAt(directory, name, ownerOnly);
}

std::uint32_t ScriptedFileSystem::RenameAt(files::Handle fromDirectory, const stdx::ustring& fromName,
                                           files::Handle toDirectory, const stdx::ustring& toName,
                                           files::Replacing replacing) {
    // Both ends are resolved, so a script can match a rename by its destination, as the race tests
    // do with Call::Move.
    CallInfo info = At(Call::Move, fromDirectory, fromName);
    info.destination = At(Call::Move, toDirectory, toName).path;
    if (const std::uint32_t code = Decide(info)) {
        return code;
    }
    return files::FileSystem::RenameAt(fromDirectory, fromName, toDirectory, toName, replacing);
}

std::uint32_t ScriptedFileSystem::RemoveAt(files::Handle directory, const stdx::ustring& name, bool isDirectory) {
    // Files and directories are reported as different calls, so a script can fail one kind of
    // removal only.
    if (const std::uint32_t code =
            Decide(At(isDirectory ? Call::RemoveDirectory : Call::RemoveFile, directory, name))) {
        return code;
    }
    return files::FileSystem::RemoveAt(directory, name, isDirectory);
}

std::uint32_t ScriptedFileSystem::RemoveTreeAt(files::Handle directory, const stdx::ustring& name) {
    if (const std::uint32_t code = Decide(At(Call::RemoveTree, directory, name))) {
        return code;
    }
    return files::FileSystem::RemoveTreeAt(directory, name);
}

std::uint32_t ScriptedFileSystem::ReopenDirectory(files::Handle directory, files::Handle* handle) {
    // Reported as an OpenDirectory on the handle's own path, so a script failing that directory's
    // opening also fails its reopening.
    if (const std::uint32_t code = Decide(CallInfo{Call::OpenDirectory, PathOf(directory), {}, 0})) {
        return code;
    }
    return files::FileSystem::ReopenDirectory(directory, handle);
}

std::uint32_t ScriptedFileSystem::OpenParentDirectory(files::Handle directory, files::Handle* handle) {
    // Reported as opening the parent's path, derived from the handle's path; e.g. a handle on
    // /t/tmplts is seen as opening /t.
    const fs::path parent = fs::path(PathOf(directory)).parent_path();
    if (const std::uint32_t code = Decide(CallInfo{Call::OpenDirectory, parent.string(), {}, 0})) {
        return code;
    }
    return files::FileSystem::OpenParentDirectory(directory, handle);
}

std::uint32_t ScriptedFileSystem::LockShared(files::Handle handle) {
    if (const std::uint32_t code = Decide(On(Call::LockShared))) {
        return code;
    }
    return files::FileSystem::LockShared(handle);
}

std::uint32_t ScriptedFileSystem::ListDirectory(files::Handle directory,
                                                std::vector<files::DirectoryEntry>* entries) {
    if (const std::uint32_t code = Decide(CallInfo{Call::List, PathOf(directory), {}, 0})) {
        // Emptied so that a scripted failure never leaves entries from an earlier listing for the
        // caller to use.
        entries->clear();
        return code;
    }
    return files::FileSystem::ListDirectory(directory, entries);
}

std::uint32_t ScriptedFileSystem::QueryEntry(const stdx::ustring& path, files::EntryInfo* info) {
    if (const std::uint32_t code = Decide(On(Call::QueryEntry, path))) {
        return code;
    }
    return files::FileSystem::QueryEntry(path, info);
}

std::uint32_t ScriptedFileSystem::QueryTarget(const stdx::ustring& path, files::EntryInfo* info) {
    if (const std::uint32_t code = Decide(On(Call::QueryTarget, path))) {
        return code;
    }
    return files::FileSystem::QueryTarget(path, info);
}

std::uint32_t ScriptedFileSystem::RemoveDirectory(const stdx::ustring& path) {
    if (const std::uint32_t code = Decide(On(Call::RemoveDirectory, path))) {
        return code;
    }
    return files::FileSystem::RemoveDirectory(path);
}

std::uint32_t ScriptedFileSystem::CurrentUser() {
    // The script sees the call but cannot fail it: its result is ignored and scriptedError is not
    // touched, so the real user is always returned.
    const Script& script = CurrentScript();
    if (script) {
        script(On(Call::CurrentUser));
    }
    return files::FileSystem::CurrentUser();
}

std::uint32_t ScriptedFileSystem::GetTempDirectory(stdx::ustring* path) {
    // Cleared so a caller never takes a stale path from a failed call.
    if (const std::uint32_t code = Decide(On(Call::TempDirectory))) {
        path->clear();
        return code;
    }
    return files::FileSystem::GetTempDirectory(path);
}

std::uint32_t ScriptedFileSystem::CreateTempFile(const stdx::ustring& directory, const stdx::ustring& prefix,
                                                 stdx::ustring* path) {
    if (const std::uint32_t code = Decide(On(Call::CreateTempFile, directory))) {
        path->clear();
        return code;
    }
    return files::FileSystem::CreateTempFile(directory, prefix, path);
}

// True only for a write-access Open whose parent directory starts with ".p8stp" and whose own name
// is all digits, e.g. ".p8stpA/12" opened for writing; ".p8stpA/a" or a read-only open gives
// false.
bool WritesKitFile(const CallInfo& call) {
    if (call.call != Call::Open || (call.access & files::kGenericWrite) == 0) {
        return false;
    }
    const fs::path path(call.path);
    const std::string slot = path.filename().string();
    return path.parent_path().filename().string().rfind(".p8stp", 0) == 0 && !slot.empty() &&
           std::all_of(slot.begin(), slot.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The child sets the killing script on its own copy of the static, so the parent's script is
// untouched; the result is true only if the child died by SIGKILL, and false if work finished and
// the child reached _exit(0).
bool KilledInChild(const std::function<void()>& work, const std::function<bool(const CallInfo&)>& at) {
    const pid_t child = fork();
    if (child == 0) {
        // The child runs work with this script; at the first call for which `at` returns true it
        // raises SIGKILL, and every other call goes through.
        ScriptedFileSystem::SetScript([&](const CallInfo& call) {
            if (at(call)) {
                raise(SIGKILL);
            }
            return 0u;
        });
        work();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The lock is held only while appending, so the inner script runs unlocked and may itself take
// time or block, for example on a Gate.
Script CallLog::Recorder(Script inner) {
    return [this, inner = std::move(inner)](const CallInfo& info) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            calls_.push_back(info);
        }
        return inner ? inner(info) : 0u;
    };
}

// Returns a copy taken under the lock, so the queries below can scan it while the pass keeps
// recording.
std::vector<CallInfo> CallLog::Calls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
}

bool CallLog::Saw(Call call, const std::string& path) const {
    const std::vector<CallInfo> calls = Calls();
    return std::any_of(calls.begin(), calls.end(),
                       [&](const CallInfo& info) { return info.call == call && info.path == path; });
}

// Counts only opens with write access; a read of the same path does not count as a write.
bool CallLog::Wrote(const std::string& path) const {
    const std::vector<CallInfo> calls = Calls();
    return std::any_of(calls.begin(), calls.end(), [&](const CallInfo& info) {
        return info.call == Call::Open && info.path == path && (info.access & files::kGenericWrite) != 0;
    });
}

bool CallLog::MovedTo(const std::string& path) const {
    const std::vector<CallInfo> calls = Calls();
    return std::any_of(calls.begin(), calls.end(),
                       [&](const CallInfo& info) { return info.call == Call::Move && info.destination == path; });
}

// Counts calls that WritesKitFile accepts, i.e. write opens of numbered slots inside a staging
// directory.
std::size_t CallLog::KitFilesWritten() const {
    const std::vector<CallInfo> calls = Calls();
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), WritesKitFile));
}

std::size_t CallLog::Count(Call call) const {
    const std::vector<CallInfo> calls = Calls();
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const CallInfo& info) { return info.call == call; }));
}

// Clears released_ before waiting, so a Release from an earlier round does not let this arrival
// through; the caller blocks until Release is called after it arrived.
void Gate::Arrive() {
    std::unique_lock<std::mutex> hold(mutex_);
    arrived_ = true;
    released_ = false;
    changed_.notify_all();
    changed_.wait(hold, [this] { return released_; });
}

// Clears arrived_ once seen, so the next AwaitArrival waits for a new Arrive rather than returning
// on the old one.
void Gate::AwaitArrival() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return arrived_; });
    arrived_ = false;
}

// Must come after the arrival it answers, since Arrive resets released_ on entry.
void Gate::Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    changed_.notify_all();
}

files::FileTime TimeOf(std::int64_t seconds) { return files::FileTimeFromSeconds(seconds); }

// Each file's bytes go to contents/<index>, so kit names with backslashes or pattern characters
// never need to be valid paths here; the kit is written to scratch/zqp8.dpk, and later calls with
// the same scratch write over it.
fs::path MakeKit(const fs::path& scratch, const std::vector<KitFile>& files) {
    fs::create_directories(scratch / "contents");
    kit::KitPlan plan;
    plan.products.push_back(config::ProductInfo{u"en", u"Templates", u"Team", u"readme.txt"});
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path source = scratch / "contents" / std::to_string(i);
        zqtest::WriteFile(source, files[i].bytes);
        plan.files.push_back(kit::PackedFile{Wide(files[i].name), files[i].time,
                                             static_cast<std::uint32_t>(files[i].bytes.size()), source});
    }
    const fs::path kitPath = scratch / "zqp8.dpk";
    kit::WriteKit(plan, kitPath, 6);
    return kitPath;
}

// Names in passedOver are skipped only at the top level, and recursion into them is turned off, so
// nothing below them is recorded.
Snapshot TakeSnapshot(const fs::path& root, const std::set<std::string>& passedOver) {
    Snapshot snapshot;
    for (auto items = fs::recursive_directory_iterator(root); items != fs::recursive_directory_iterator(); ++items) {
        const fs::directory_entry& item = *items;
        const std::string name = item.path().lexically_relative(root).generic_string();
        if (items.depth() == 0 && passedOver.count(name) != 0) {
            items.disable_recursion_pending();
            continue;
        }
        Entry entry;
        struct stat status {};
        // lstat, so a link is recorded as a link and never followed; the iterator itself does not
        // descend into directory links under its default options.
        lstat(item.path().c_str(), &status);
        entry.directory = S_ISDIR(status.st_mode);
        entry.mode = static_cast<std::uint32_t>(status.st_mode);
        entry.owner = static_cast<std::uint32_t>(status.st_uid);
        if (!entry.directory) {
            // Only a regular file is read: a FIFO would block, a link is its target's text.
            if (S_ISREG(status.st_mode)) {
                entry.bytes = Summary(zqtest::ReadFile(item.path()));
            } else if (S_ISLNK(status.st_mode)) {
                entry.bytes = "link:" + fs::read_symlink(item.path()).string();
            }
            // Only non-directories get a time, so entries added or removed inside a directory do
            // not change the directory's own entry.
            entry.mtimeNs = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        }
        snapshot[name] = entry;
    }
    return snapshot;
}

// Each entry's inode and link count, taken without following links, so a test can tell a file
// renamed back into place from one that was rewritten.
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> Identities(const fs::path& root) {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> identities;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        lstat(item.path().c_str(), &status);
        identities[item.path().lexically_relative(root).generic_string()] = {status.st_ino, status.st_nlink};
    }
    return identities;
}

// Directories show as "<dir>"; files and links keep the snapshot's text, so large files are
// compared by size and digest.
std::map<std::string, std::string> Contents(const fs::path& root) {
    std::map<std::string, std::string> contents;
    for (const auto& [name, entry] : TakeSnapshot(root)) {
        contents[name] = entry.directory ? "<dir>" : entry.bytes;
    }
    return contents;
}

// symlink_status, so a missing directory yields an empty list rather than an iterator error; names
// with either prefix are returned sorted for stable comparison.
std::vector<std::string> StagingDirectories(const fs::path& directory) {
    std::vector<std::string> names;
    if (!fs::exists(fs::symlink_status(directory))) {
        return names;
    }
    for (const fs::directory_entry& item : fs::directory_iterator(directory)) {
        const std::string name = item.path().filename().string();
        if (name.rfind("p8stp", 0) == 0 || name.rfind(".p8stp", 0) == 0) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Tries the path conversion first and falls back to the general one when it refuses the text.
std::string Narrow(const stdx::ustring& text) {
    stdx::nstring narrow;
    if (!stdx::ToNarrowPath(text, &narrow)) {
        narrow = stdx::ToNarrow(text);
    }
    return std::string(narrow.c_str(), narrow.size());
}

// The same order as Narrow: path conversion first, general conversion when that fails.
stdx::ustring Wide(const std::string& text) {
    stdx::ustring wide;
    const stdx::nstring narrow(text.c_str(), text.size());
    if (!stdx::ToUtf16Path(narrow, &wide)) {
        wide = stdx::ToUtf16(narrow);
    }
    return wide;
}

std::string Message(const char* key) { return Narrow(l10n::GetMessage(key)); }

// Built through the same install functions the product uses, so tests compare against its exact
// wording for a given code.
std::string FailureText(const std::string& file, std::uint32_t code) {
    return Narrow(install::FailureMessage(Wide(file), install::ReasonFor(code)));
}

// The script is a process-wide static, so it is cleared before the base teardown to keep one
// test's script from reaching the next.
void InstallTest::TearDown() {
    ScriptedFileSystem::SetScript({});
    zqtest::TempDirTest::TearDown();
}

// Builds the kit in this test's scratch directory and loads it.
std::unique_ptr<Kit> InstallTest::KitOf(const std::vector<KitFile>& files) {
    return LoadKit(MakeKit(Scratch(), files));
}

// old.cf is dated 100 seconds before the kit's files.
void OlderFileTest::SetUp() {
    InstallTest::SetUp();
    zqtest::WriteFile(Target() / "old.cf", "old");
    zqtest::SetMtime(Target() / "old.cf", kKitSeconds - 100);
}

}  // namespace installtest
