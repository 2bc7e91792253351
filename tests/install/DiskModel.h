#pragma once
// What a power cut may leave on the disk. A run's changes to a directory tree
// are recorded as a log of operations on entries known by identity (a number
// per file, directory or link, never given twice in one recording). The
// states a power cut may leave are subsets of that log, replayed in order on
// the tree as it was before the run; each state is made real in a directory
// of its own, so that the programs can be run on it.
//
// Two models of what reaches the disk:
//  - Ordered (a journalling file system that keeps its operations in order,
//    as ext4 with data=ordered does for the metadata a pass changes): a power
//    cut keeps a prefix of the log.
//  - Weak: an operation is on the disk once a later flush that covers it has
//    returned (fsync of the file for its data, size and times; fsync of a
//    directory for the names made, renamed or removed in it; syncfs for
//    everything); any other operation may be kept or lost, independently of
//    its neighbours, and a kept write may be torn at 512-byte sectors. A
//    rename stays atomic, and the file system stays consistent: an operation
//    whose entry or directory is not there does nothing.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace diskmodel {

// An entry's identity in the model; 0 is none.
using Id = std::uint32_t;

enum class OpKind {
    Create,          // an empty file `id` named `name` in `directory`
    MakeDirectory,   // an empty directory `id` named `name` in `directory`
    Rename,          // entry `id` from `name` in `directory` to `toName` in `toDirectory`, replacing
    Remove,          // entry `id` named `name` in `directory` (a directory only when empty)
    Write,           // `bytes` at `offset` of file `id`
    Truncate,        // file `id` cut or grown to `offset` bytes
    SetTime,         // file `id`'s modification time set
    FlushFile,       // file `id`'s contents, size and times made durable
    FlushDirectory,  // the names in directory `id` made durable
    FlushAll,        // everything made durable
};

struct Op {
    OpKind kind = OpKind::FlushAll;
    Id id = 0;
    Id directory = 0;
    std::string name;
    Id toDirectory = 0;
    std::string toName;
    std::uint64_t offset = 0;
    std::string bytes;
    std::uint32_t mode = 0;  // the entry's type and permission bits after the operation
    timespec mtime{};        // the entry's modification time after the operation
};

bool IsFlush(const Op& op);

struct Node {
    enum class Kind { File, Directory, Link } kind = Kind::File;
    std::string bytes;  // a file's contents, a link's target
    std::uint32_t mode = 0;
    timespec mtime{};
    std::map<std::string, Id> entries;
};

struct Tree {
    Id root = 0;
    std::map<Id, Node> nodes;
};

inline constexpr std::size_t kSector = 512;

// One state a power cut may leave: of the first `performed` operations, those
// `kept`; a kept write found in `sectors` reached the disk only in the
// sectors marked there (counted from the sector that holds its first byte).
struct CrashState {
    std::size_t performed = 0;
    std::vector<bool> kept;
    std::map<std::size_t, std::vector<bool>> sectors;
    // Which operations were lost and which writes torn, for a failure message.
    std::string Describe(const std::vector<Op>& log) const;
};

// For each operation, the index of the first later flush that covers it;
// the log's size when none does (flushes cover themselves).
std::vector<std::size_t> FirstCover(const std::vector<Op>& log);

// The ordered model's states: every prefix of the log that ends after an
// operation that changes something, the empty one and the whole log included.
std::vector<CrashState> OrderedStates(const std::vector<Op>& log);

// The weak model's states: after each operation that changes something,
// `perPoint` draws from `random`, besides the state that keeps only what is
// durable and the one that keeps everything.
std::vector<CrashState> WeakStates(const std::vector<Op>& log, std::size_t perPoint, std::mt19937_64& random);

// The tree `before` with the kept operations of `state` replayed in order.
Tree Apply(const Tree& before, const std::vector<Op>& log, const CrashState& state);

// Makes `tree` real at `path` (which must not exist): directories, files with
// their bytes, links, modes and modification times; entries that share an
// identity become hard links. Returns what each identity became on the disk.
std::map<Id, std::pair<std::uint64_t, std::uint64_t>> Materialise(const Tree& tree,
                                                                   const std::filesystem::path& path);

}  // namespace diskmodel
