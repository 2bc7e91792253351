/*
 * Wraps the scripted file system so that, between Start and Stop, every change made inside a
 * scanned tree is appended to a log of diskmodel operations. Start scans the tree into numbered
 * nodes and maps each device and inode pair to its number. Each wrapped call runs the scripted
 * call, then, under one process-wide mutex, looks up the numbers of the entries involved and
 * pushes an Op only when they are known; entries outside the scanned tree map to 0 and leave no
 * op. Flushes the filter names return success without reaching the scripted call, so the log shows
 * them missing. The explicit instantiations at the end compile the installer's templates over this
 * file system.
 */
#include "RecordingFileSystem.h"

#include "InstallTestSupport.h"
#include "install/FileInstallerImpl.h"
#include "install/InstallProcessDataImpl.h"
#include "install/InstallThreadImpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>

namespace installtest {
namespace fs = std::filesystem;
using diskmodel::Id;
using diskmodel::Node;
using diskmodel::Op;
using diskmodel::OpKind;

namespace {

// Shared by every wrapped call and guarded by mutex; active is true only between Start and Stop,
// held keeps the O_PATH descriptors that Stop closes, and next starts at 1 because 0 means an
// entry outside the recording.
struct State {
    std::mutex mutex;
    bool active = false;
    Recording recording;
    FlushFilter leaveOut;
    std::vector<int> held;
    Id next = 1;
};

// A function-local static, so the state is built on first use whichever call comes first.
State& Current() {
    static State state;
    return state;
}

// The key of recording.ids: device and inode, so two names of one file share one identity.
files::FileId IdentityOf(const struct stat& status) {
    return files::FileId{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::optional<struct stat> StatusOf(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? std::optional<struct stat>(status) : std::nullopt;
}

std::optional<struct stat> StatusAt(int directory, const std::string& name) {
    struct stat status {};
    return fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? std::optional<struct stat>(status)
                                                                               : std::nullopt;
}

// Caller holds the mutex.
Id Known(State& state, const std::optional<struct stat>& status) {
    // A failed stat gives 0, the same as an entry never adopted; callers treat 0 as outside the
    // recording.
    if (!status) {
        return 0;
    }
    const auto found = state.recording.ids.find(IdentityOf(*status));
    return found != state.recording.ids.end() ? found->second : 0;
}

// A new identity for the entry `status` describes, held through `pin` (an
// O_PATH descriptor of it) so that the system cannot give its number to
// another file while the recording lasts.
Id Adopt(State& state, const struct stat& status, int pin) {
    if (pin >= 0) {
        state.held.push_back(pin);
    }
    // Numbers come from next, which only grows, so no two entries of one recording share an
    // identity.
    const Id id = state.next++;
    state.recording.ids[IdentityOf(status)] = id;
    return id;
}

Id Scan(State& state, const fs::path& path) {
    const std::optional<struct stat> status = StatusAt(AT_FDCWD, path.string());
    // A hard link met again returns the identity of its first name, so its node is stored once.
    if (const Id known = Known(state, status)) {
        return known;  // another name of a file already seen
    }
    const Id id = Adopt(state, *status, open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    Node node;
    node.mode = static_cast<std::uint32_t>(status->st_mode);
    node.mtime = status->st_mtim;
    if (S_ISDIR(status->st_mode)) {
        node.kind = Node::Kind::Directory;
        // Children are scanned before this node is stored, so each entry maps its name to an
        // identity that already exists.
        for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
            node.entries[entry.path().filename().string()] = Scan(state, entry.path());
        }
    } else if (S_ISLNK(status->st_mode)) {
        node.kind = Node::Kind::Link;
        node.bytes = fs::read_symlink(path).string();
    } else {
        // Anything neither a directory nor a link is read whole as the node's content.
        node.bytes = zqtest::ReadFile(path);
    }
    state.recording.before.nodes[id] = std::move(node);
    return id;
}

// Stamps the op with the mode and mtime stat saw after the call; renames and removals pass nullopt
// and keep the op's defaults.
void Push(State& state, Op op, const std::optional<struct stat>& after) {
    if (after) {
        op.mode = static_cast<std::uint32_t>(after->st_mode);
        op.mtime = after->st_mtim;
    }
    state.recording.log.push_back(std::move(op));
}

// Records the bytes now at `offset` of the file open as `handle`: what a
// write or a copy inside the system just put there.
void RecordWrite(files::Handle handle, off_t offset, std::string bytes) {
    State& state = Current();
    std::lock_guard<std::mutex> hold(state.mutex);
    // The file is stat-ed after the write, so the op carries the mtime that write left.
    const std::optional<struct stat> status = StatusOf(handle);
    const Id id = state.active ? Known(state, status) : 0;
    // Writes to files outside the recording, writes while inactive and empty writes leave no op.
    if (id == 0 || bytes.empty()) {
        return;
    }
    Op op;
    op.kind = OpKind::Write;
    op.id = id;
    op.offset = static_cast<std::uint64_t>(offset);
    op.bytes = std::move(bytes);
    Push(state, std::move(op), status);
}

// Logs an op carrying only the file's identity and an offset: a truncation, a time change or a
// flush.
void RecordOnFile(files::Handle handle, OpKind kind, std::uint64_t offset = 0) {
    State& state = Current();
    std::lock_guard<std::mutex> hold(state.mutex);
    const std::optional<struct stat> status = StatusOf(handle);
    const Id id = state.active ? Known(state, status) : 0;
    if (id == 0) {
        return;
    }
    Op op;
    op.kind = kind;
    op.id = id;
    op.offset = offset;
    Push(state, std::move(op), status);
}

// Removals below `path` (an entry in the directory `parent`), children first.
void RemovalsBelow(State& state, Id parent, const fs::path& path, std::vector<Op>* ops) {
    const std::optional<struct stat> status = StatusAt(AT_FDCWD, path.string());
    const Id id = Known(state, status);
    if (id == 0) {
        return;
    }
    // Recursion comes before the push, so each child's removal precedes its directory's, the order
    // a real removal needs.
    if (S_ISDIR(status->st_mode)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
            RemovalsBelow(state, id, entry.path(), ops);
        }
    }
    Op op;
    op.kind = OpKind::Remove;
    op.id = id;
    op.directory = parent;
    op.name = path.filename().string();
    ops->push_back(std::move(op));
}

// Records the entry `name` just made in `directory` (a file or a
// directory, as `kind` says) under a new identity.
void RecordMade(OpKind kind, files::Handle directory, const std::string& name) {
    State& state = Current();
    std::lock_guard<std::mutex> hold(state.mutex);
    // The parent must already be known; the new entry is not, so it is adopted below rather than
    // looked up.
    const Id parent = state.active ? Known(state, StatusOf(directory)) : 0;
    const std::optional<struct stat> status = StatusAt(directory, name);
    if (parent == 0 || !status) {
        return;
    }
    Op op;
    op.kind = kind;
    op.directory = parent;
    op.name = name;
    op.id = Adopt(state, *status, openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    Push(state, std::move(op), status);
}

// Resolves a handle to its path through /proc; empty when the link cannot be read.
std::string PathOf(files::Handle handle) {
    std::error_code error;
    const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(handle), error);
    return error ? std::string() : path.string();
}

// True only while recording, when a filter was given and it names this flush; wholeFileSystem
// tells a file-system flush from a single file's.
bool LeftOut(const std::string& path, bool wholeFileSystem) {
    State& state = Current();
    std::lock_guard<std::mutex> hold(state.mutex);
    return state.active && state.leaveOut && state.leaveOut(path, wholeFileSystem);
}

}  // namespace

// Resets the recording and scans root while holding the mutex, so no wrapped call can log against
// a half-built tree; active is set last.
void RecordingFileSystem::Start(const fs::path& root, FlushFilter leaveOut) {
    State& state = Current();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.recording = Recording{};
    state.leaveOut = std::move(leaveOut);
    state.recording.before.root = Scan(state, root);
    state.active = true;
}

// Closes every pinning descriptor and hands back the log; afterwards wrapped calls still run but
// log nothing.
Recording RecordingFileSystem::Stop() {
    State& state = Current();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.active = false;
    for (const int fd : state.held) {
        close(fd);
    }
    state.held.clear();
    state.leaveOut = {};
    return std::move(state.recording);
}

std::uint32_t RecordingFileSystem::Write(files::Handle handle, const void* buffer, std::uint32_t count,
                                         std::uint32_t* bytesWritten, const void* reserved) {
    // The position is read before the call, because the write moves it past the written bytes.
    const off_t at = lseek(handle, 0, SEEK_CUR);
    std::uint32_t written = 0;
    const std::uint32_t code = ScriptedFileSystem::Write(handle, buffer, count, &written, reserved);
    if (bytesWritten != nullptr) {
        *bytesWritten = written;
    }
    // Only the count actually written is recorded; a failed write with nothing written logs no op,
    // since empty bytes are skipped.
    RecordWrite(handle, at, std::string(static_cast<const char*>(buffer), written));
    return code;
}

std::uint32_t RecordingFileSystem::CopyRange(files::Handle from, files::Handle to, std::uint32_t count,
                                             std::uint32_t* bytesCopied) {
    // Read before the copy for the same reason as in Write: the copy advances the destination's
    // position.
    const off_t at = lseek(to, 0, SEEK_CUR);
    const std::uint32_t code = ScriptedFileSystem::CopyRange(from, to, count, bytesCopied);
    if (bytesCopied != nullptr && *bytesCopied > 0) {
        // The destination is open for writing only: its bytes are read
        // back through a description of their own.
        std::string bytes(*bytesCopied, '\0');
        // Reopening through /proc gives a new open file description, so the pread can read and
        // does not move the position the installer shares.
        const int reader = open(("/proc/self/fd/" + std::to_string(to)).c_str(), O_RDONLY | O_CLOEXEC);
        const bool read = reader >= 0 && pread(reader, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
        if (reader >= 0) {
            close(reader);
        }
        // When the read-back fails, the copy is left out of the log.
        if (read) {
            RecordWrite(to, at, std::move(bytes));
        }
    }
    return code;
}

std::uint32_t RecordingFileSystem::SetTimes(files::Handle handle, const files::FileTime* creation,
                                            const files::FileTime* lastAccess, const files::FileTime* lastWrite) {
    const std::uint32_t code = ScriptedFileSystem::SetTimes(handle, creation, lastAccess, lastWrite);
    // Only successful calls are logged, so the log holds only changes that happened.
    if (code == 0) {
        RecordOnFile(handle, OpKind::SetTime);
    }
    return code;
}

std::uint32_t RecordingFileSystem::SetEnd(files::Handle handle) {
    const std::uint32_t code = ScriptedFileSystem::SetEnd(handle);
    if (code == 0) {
        // The current position is logged as the new length of the file.
        RecordOnFile(handle, OpKind::Truncate, static_cast<std::uint64_t>(lseek(handle, 0, SEEK_CUR)));
    }
    return code;
}

std::uint32_t RecordingFileSystem::Flush(files::Handle handle) {
    // A left-out flush returns success without syncing, so the installer goes on as if it had
    // flushed and the log holds no flush op.
    if (LeftOut(PathOf(handle), false)) {
        return 0;
    }
    const std::uint32_t code = ScriptedFileSystem::Flush(handle);
    const std::optional<struct stat> status = StatusOf(handle);
    if (code == 0 && status) {
        // The op kind follows the file type, so the log tells a directory's flush from a file's.
        RecordOnFile(handle, S_ISDIR(status->st_mode) ? OpKind::FlushDirectory : OpKind::FlushFile);
    }
    return code;
}

std::uint32_t RecordingFileSystem::FlushFileSystem(files::Handle handle) {
    if (LeftOut(PathOf(handle), true)) {
        return 0;
    }
    const std::uint32_t code = ScriptedFileSystem::FlushFileSystem(handle);
    State& state = Current();
    std::lock_guard<std::mutex> hold(state.mutex);
    // A file-system flush names no entry, so it is logged whenever recording is active.
    if (code == 0 && state.active) {
        Op op;
        op.kind = OpKind::FlushAll;
        state.recording.log.push_back(std::move(op));
    }
    return code;
}

std::uint32_t RecordingFileSystem::OpenAt(files::Handle directory, const stdx::ustring& name, std::uint32_t access,
                                          std::uint32_t disposition, files::Handle* handle) {
    const std::string narrow = Narrow(name);
    // Existence is checked before the open, since afterwards the name exists either way; only a
    // name that was missing produces a Create.
    const bool existed = StatusAt(directory, narrow).has_value();
    const std::uint32_t code = ScriptedFileSystem::OpenAt(directory, name, access, disposition, handle);
    if (code != 0) {
        return code;
    }
    // For a new file the lookup finds no identity yet and no Truncate is logged; the Create below
    // follows instead.
    if (disposition == files::kTruncateExisting) {
        RecordOnFile(*handle, OpKind::Truncate);
    }
    if (!existed) {
        RecordMade(OpKind::Create, directory, narrow);
    }
    return code;
}

std::uint32_t RecordingFileSystem::MakeDirectoryAt(files::Handle directory, const stdx::ustring& name,
                                                   bool ownerOnly) {
    const std::uint32_t code = ScriptedFileSystem::MakeDirectoryAt(directory, name, ownerOnly);
    if (code == 0) {
        RecordMade(OpKind::MakeDirectory, directory, Narrow(name));
    }
    return code;
}

std::uint32_t RecordingFileSystem::RenameAt(files::Handle fromDirectory, const stdx::ustring& fromName,
                                            files::Handle toDirectory, const stdx::ustring& toName,
                                            files::Replacing replacing) {
    const std::string from = Narrow(fromName);
    // The moved entry is stat-ed by its old name before the rename, while that name still leads to
    // it.
    const std::optional<struct stat> moved = StatusAt(fromDirectory, from);
    const std::uint32_t code = ScriptedFileSystem::RenameAt(fromDirectory, fromName, toDirectory, toName, replacing);
    State& state = Current();
    std::lock_guard<std::mutex> hold(state.mutex);
    if (code != 0 || !state.active) {
        return code;
    }
    Op op;
    op.kind = OpKind::Rename;
    op.id = Known(state, moved);
    op.directory = Known(state, StatusOf(fromDirectory));
    op.name = from;
    op.toDirectory = Known(state, StatusOf(toDirectory));
    op.toName = Narrow(toName);
    // Logged when the entry is known and at least one directory is inside the recording; a side
    // outside it stays 0 in the op.
    if (op.id != 0 && (op.directory != 0 || op.toDirectory != 0)) {
        Push(state, std::move(op), std::nullopt);
    }
    return code;
}

std::uint32_t RecordingFileSystem::RemoveAt(files::Handle directory, const stdx::ustring& name, bool isDirectory) {
    const std::string narrow = Narrow(name);
    // As with a rename, the entry must be stat-ed while its name still exists.
    const std::optional<struct stat> removed = StatusAt(directory, narrow);
    const std::uint32_t code = ScriptedFileSystem::RemoveAt(directory, name, isDirectory);
    State& state = Current();
    std::lock_guard<std::mutex> hold(state.mutex);
    if (code != 0 || !state.active || !removed) {
        return code;
    }
    Op op;
    op.kind = OpKind::Remove;
    op.id = Known(state, removed);
    op.directory = Known(state, StatusOf(directory));
    op.name = narrow;
    if (op.id != 0 && op.directory != 0) {
        Push(state, std::move(op), std::nullopt);
    }
    return code;
}

std::uint32_t RecordingFileSystem::RemoveTreeAt(files::Handle directory, const stdx::ustring& name) {
    std::vector<Op> removals;
    {
        State& state = Current();
        std::lock_guard<std::mutex> hold(state.mutex);
        const Id parent = state.active ? Known(state, StatusOf(directory)) : 0;
        if (parent != 0) {
            RemovalsBelow(state, parent, fs::path(PathOf(directory)) / Narrow(name), &removals);
        }
    }
    const std::uint32_t code = ScriptedFileSystem::RemoveTreeAt(directory, name);
    State& state = Current();
    std::lock_guard<std::mutex> hold(state.mutex);
    // The gathered ops are logged only when the removal call succeeded and recording is still
    // active.
    if (code == 0 && state.active) {
        for (Op& op : removals) {
            state.recording.log.push_back(std::move(op));
        }
    }
    return code;
}

}  // namespace installtest

// Compiles the installer's process data, file installer and thread over this file system, so code
// using them with it links against these definitions.
template class install::BasicInstallProcessData<installtest::RecordingFileSystem>;
template class install::FileInstaller<installtest::RecordingFileSystem>;
template class install::BasicInstallThread<installtest::RecordingFileSystem>;
