/*
 * Replays a recorded log of file-system operations on an in-memory tree and then builds that tree
 * on the real disk. FirstCover uses Covers to decide which flush makes each operation durable.
 * OrderedStates and WeakStates turn that answer into the crash states to test. Apply replays the
 * kept operations of one state through ApplyOne, and a torn write copies only its chosen sectors.
 * Materialise then builds the result through Maker. An operation whose entry or directory is
 * missing is skipped, so any subset of the log still gives a consistent tree.
 */
#include "DiskModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace diskmodel {
namespace fs = std::filesystem;

namespace {

// Only these kinds are made durable by a flush of the file itself. Creating or naming an entry
// waits for a flush of its directory.
bool ChangesData(OpKind kind) { return kind == OpKind::Write || kind == OpKind::Truncate || kind == OpKind::SetTime; }

// A FlushAll covers every operation, other flushes included. A rename counts as covered once
// either its source or its destination directory is flushed.
bool Covers(const Op& flush, const Op& op) {
    switch (flush.kind) {
    case OpKind::FlushAll:
        return true;
    case OpKind::FlushFile:
        return ChangesData(op.kind) && op.id == flush.id;
    case OpKind::FlushDirectory:
        return (op.kind == OpKind::Create || op.kind == OpKind::MakeDirectory || op.kind == OpKind::Remove ||
                op.kind == OpKind::Rename) &&
               (op.directory == flush.id || (op.kind == OpKind::Rename && op.toDirectory == flush.id));
    default:
        return false;
    }
}

// Counts the 512-byte sectors a write touches, and 0 when it has no bytes. For example, 30 bytes
// at offset 500 run from byte 500 to byte 529, which is sectors 0 and 1, so the count is 2.
std::size_t SectorsOf(const Op& op) {
    if (op.bytes.empty()) {
        return 0;
    }
    const std::uint64_t first = op.offset / kSector;
    const std::uint64_t last = (op.offset + op.bytes.size() - 1) / kSector;
    return static_cast<std::size_t>(last - first + 1);
}

const char* KindName(OpKind kind) {
    switch (kind) {
    case OpKind::Create: return "create";
    case OpKind::MakeDirectory: return "mkdir";
    case OpKind::Rename: return "rename";
    case OpKind::Remove: return "remove";
    case OpKind::Write: return "write";
    case OpKind::Truncate: return "truncate";
    case OpKind::SetTime: return "set time";
    case OpKind::FlushFile: return "flush file";
    case OpKind::FlushDirectory: return "flush directory";
    case OpKind::FlushAll: return "flush all";
    }
    return "?";
}

// Gives text such as "#3 rename 7 2/a -> 5/b" or "#4 write 7 10 bytes at 0". The directory and
// name part appears only when the operation has a name.
std::string DescribeOp(std::size_t index, const Op& op) {
    std::string text = "#" + std::to_string(index) + " " + KindName(op.kind) + " " + std::to_string(op.id);
    if (!op.name.empty()) {
        text += " " + std::to_string(op.directory) + "/" + op.name;
    }
    if (op.kind == OpKind::Rename) {
        text += " -> " + std::to_string(op.toDirectory) + "/" + op.toName;
    }
    if (op.kind == OpKind::Write) {
        text += " " + std::to_string(op.bytes.size()) + " bytes at " + std::to_string(op.offset);
    }
    return text;
}

bool IsEmptyDirectory(const Tree& tree, Id id) {
    const auto node = tree.nodes.find(id);
    return node != tree.nodes.end() && node->second.kind == Node::Kind::Directory && node->second.entries.empty();
}

// Returns null both for an identity that is not in the tree and for one that is not a directory,
// so callers treat the two cases the same way.
Node* DirectoryNode(Tree& tree, Id id) {
    const auto node = tree.nodes.find(id);
    return node != tree.nodes.end() && node->second.kind == Node::Kind::Directory ? &node->second : nullptr;
}

// The entry `name` of `directory` when it is `id`.
bool Holds(Tree& tree, Id directory, const std::string& name, Id id) {
    Node* parent = DirectoryNode(tree, directory);
    if (parent == nullptr) {
        return false;
    }
    const auto entry = parent->entries.find(name);
    return entry != parent->entries.end() && entry->second == id;
}

// Does nothing when the parent directory is missing or already has the name. Otherwise it sets the
// node's kind, mode and time but keeps any bytes the node already has.
void MakeEntry(Tree& tree, const Op& op, Node::Kind kind) {
    Node* parent = DirectoryNode(tree, op.directory);
    if (parent == nullptr || parent->entries.count(op.name) != 0) {
        return;
    }
    parent->entries[op.name] = op.id;
    Node& node = tree.nodes[op.id];
    node.kind = kind;
    node.mode = op.mode;
    node.mtime = op.mtime;
}

// Skipped when the source entry no longer holds `id`, when the target directory is missing, or
// when the rename would replace a non-empty directory. A replaced entry's node stays in `nodes`
// but can no longer be reached.
void Rename(Tree& tree, const Op& op) {
    Node* to = DirectoryNode(tree, op.toDirectory);
    if (!Holds(tree, op.directory, op.name, op.id) || to == nullptr) {
        return;
    }
    const auto replaced = to->entries.find(op.toName);
    if (replaced != to->entries.end()) {
        const Node& old = tree.nodes.at(replaced->second);
        if (old.kind == Node::Kind::Directory && !old.entries.empty()) {
            return;
        }
    }
    tree.nodes.at(op.directory).entries.erase(op.name);
    tree.nodes.at(op.toDirectory).entries[op.toName] = op.id;
}

// A directory that still has entries stays where it is. The removed node is left in `nodes`, where
// a hard link or a later write can still reach it.
void Remove(Tree& tree, const Op& op) {
    if (!Holds(tree, op.directory, op.name, op.id)) {
        return;
    }
    const Node& node = tree.nodes.at(op.id);
    if (node.kind == Node::Kind::Directory && !IsEmptyDirectory(tree, op.id)) {
        return;
    }
    tree.nodes.at(op.directory).entries.erase(op.name);
}

// A file's contents, also one whose entry never reached the disk: a later
// rename of it may have.
Node& FileNode(Tree& tree, Id id) { return tree.nodes[id]; }

// Grows the file with zero bytes up to the write's end even when some sectors are dropped, so a
// dropped sector keeps its old bytes or reads as zeros. Sector flags count from the write's first
// sector. For example, 100 bytes at offset 1000 copy bytes 1000–1023 under flag 0 and bytes
// 1024–1099 under flag 1. The time and mode are set even when every sector is dropped.
void Write(Tree& tree, const Op& op, const std::vector<bool>* sectors) {
    Node& node = FileNode(tree, op.id);
    const std::uint64_t end = op.offset + op.bytes.size();
    if (node.bytes.size() < end) {
        node.bytes.resize(static_cast<std::size_t>(end), '\0');
    }
    const std::uint64_t firstSector = op.offset / kSector;
    for (std::uint64_t at = op.offset; at < end;) {
        const std::uint64_t sector = at / kSector;
        const std::uint64_t next = std::min<std::uint64_t>((sector + 1) * kSector, end);
        if (sectors == nullptr || (*sectors)[static_cast<std::size_t>(sector - firstSector)]) {
            std::copy_n(op.bytes.begin() + static_cast<std::ptrdiff_t>(at - op.offset), next - at,
                        node.bytes.begin() + static_cast<std::ptrdiff_t>(at));
        }
        at = next;
    }
    node.mtime = op.mtime;
    node.mode = op.mode;
}

void ApplyOne(Tree& tree, const Op& op, const std::vector<bool>* sectors) {
    switch (op.kind) {
    case OpKind::Create:
        MakeEntry(tree, op, Node::Kind::File);
        break;
    case OpKind::MakeDirectory:
        MakeEntry(tree, op, Node::Kind::Directory);
        break;
    case OpKind::Rename:
        Rename(tree, op);
        break;
    case OpKind::Remove:
        Remove(tree, op);
        break;
    case OpKind::Write:
        Write(tree, op, sectors);
        break;
    // `offset` holds the new size here, and growing the file fills it with zeros.
    case OpKind::Truncate: {
        Node& node = FileNode(tree, op.id);
        node.bytes.resize(static_cast<std::size_t>(op.offset), '\0');
        node.mtime = op.mtime;
        break;
    }
    case OpKind::SetTime:
        FileNode(tree, op.id).mtime = op.mtime;
        break;
    // Flushes change nothing in the tree; they matter only for which operations are kept.
    default:
        break;
    }
}

void Check(bool ok, const fs::path& path, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("cannot ") + what + " " + path.string());
    }
}

// Sets the access time and the modification time to the same value. AT_SYMLINK_NOFOLLOW stamps a
// link itself rather than its target.
void SetTime(const fs::path& path, const timespec& mtime) {
    const timespec times[2] = {mtime, mtime};
    Check(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0, path, "set the time of");
}

// `made` maps each identity to its device and inode. `firstName` maps it to the first path made
// for it.
struct Maker {
    const Tree& tree;
    std::map<Id, std::pair<std::uint64_t, std::uint64_t>> made;
    std::map<Id, fs::path> firstName;

    void Make(Id id, const fs::path& path) {
        const Node& node = tree.nodes.at(id);
        // A second entry with the same identity becomes a hard link and returns early, so it keeps
        // the first path's mode and time.
        if (node.kind != Node::Kind::Directory && firstName.count(id) != 0) {
            Check(link(firstName[id].c_str(), path.c_str()) == 0, path, "link");
            return;
        }
        switch (node.kind) {
        case Node::Kind::Directory:
            // Made as 0700 and given its real mode only after its children exist, so a read-only
            // mode cannot block making them.
            Check(mkdir(path.c_str(), 0700) == 0, path, "make");
            for (const auto& [name, child] : node.entries) {
                Make(child, path / name);
            }
            break;
        case Node::Kind::File: {
            // O_EXCL makes this fail, and Check throw, if the path already exists.
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            Check(fd >= 0, path, "create");
            const bool written =
                write(fd, node.bytes.data(), node.bytes.size()) == static_cast<ssize_t>(node.bytes.size());
            close(fd);
            Check(written, path, "write");
            break;
        }
        case Node::Kind::Link:
            Check(symlink(node.bytes.c_str(), path.c_str()) == 0, path, "make the link");
            break;
        }
        // Links are not chmod-ed, because chmod would change the link's target.
        if (node.kind != Node::Kind::Link) {
            Check(chmod(path.c_str(), node.mode & 07777) == 0, path, "set the mode of");
        }
        // Set last, because making the children changes a directory's time.
        SetTime(path, node.mtime);
        struct stat status {};
        Check(lstat(path.c_str(), &status) == 0, path, "examine");
        made[id] = {status.st_dev, status.st_ino};
        firstName[id] = path;
    }
};

}  // namespace

bool IsFlush(const Op& op) {
    return op.kind == OpKind::FlushFile || op.kind == OpKind::FlushDirectory || op.kind == OpKind::FlushAll;
}

// Flushes are left out. A state's output lists each lost operation and each torn write with its
// sector flags, then the last operation performed.
std::string CrashState::Describe(const std::vector<Op>& log) const {
    std::string text = "power cut after " + std::to_string(performed) + " of " + std::to_string(log.size()) +
                       " operations";
    for (std::size_t i = 0; i < performed; ++i) {
        if (IsFlush(log[i])) {
            continue;
        }
        if (!kept[i]) {
            text += "\n  lost: " + DescribeOp(i, log[i]);
        } else if (sectors.count(i) != 0) {
            text += "\n  torn: " + DescribeOp(i, log[i]) + ", sectors kept:";
            for (const bool sector : sectors.at(i)) {
                text += sector ? " 1" : " 0";
            }
        }
    }
    if (performed > 0) {
        text += "\n  last performed: " + DescribeOp(performed - 1, log[performed - 1]);
    }
    return text;
}

// For each operation it scans forward for the first later flush that covers it. For example, for
// [write 3, create 3 in 1, flush file 3] the result is [2, 3, 2]: the create is not covered by a
// file flush, so it gets the log's size.
std::vector<std::size_t> FirstCover(const std::vector<Op>& log) {
    std::vector<std::size_t> first(log.size(), log.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (IsFlush(log[i])) {
            first[i] = i;
            continue;
        }
        for (std::size_t f = i + 1; f < log.size(); ++f) {
            if (Covers(log[f], log[i])) {
                first[i] = f;
                break;
            }
        }
    }
    return first;
}

std::vector<CrashState> OrderedStates(const std::vector<Op>& log) {
    std::vector<CrashState> states;
    // A prefix that ends in a flush has the same contents as the prefix before it, so it is
    // skipped. For example, [create, write, flush file] gives three states, for prefixes of length
    // 0, 1 and 2.
    for (std::size_t performed = 0; performed <= log.size(); ++performed) {
        if (performed > 0 && IsFlush(log[performed - 1])) {
            continue;
        }
        CrashState state;
        state.performed = performed;
        state.kept.assign(performed, true);
        states.push_back(std::move(state));
    }
    return states;
}

std::vector<CrashState> WeakStates(const std::vector<Op>& log, std::size_t perPoint, std::mt19937_64& random) {
    const std::vector<std::size_t> cover = FirstCover(log);
    std::vector<CrashState> states;
    for (std::size_t performed = 1; performed <= log.size(); ++performed) {
        if (IsFlush(log[performed - 1])) {
            continue;
        }
        // Draw 0 keeps only the durable operations, and draw 1 keeps them all. Each further draw
        // keeps every durable operation and each other operation with even odds.
        for (std::size_t draw = 0; draw < perPoint + 2; ++draw) {
            CrashState state;
            state.performed = performed;
            state.kept.resize(performed);
            for (std::size_t i = 0; i < performed; ++i) {
                // An operation is durable when the flush that covers it falls within the performed
                // prefix. Flushes themselves always count as kept.
                const bool durable = cover[i] < performed;
                state.kept[i] = durable || draw == 1 || (draw > 1 && random() % 2 == 0);
                const std::size_t sectors = SectorsOf(log[i]);
                // A write is torn only in a random draw, and only when it is not durable, is kept
                // and spans more than one sector. A durable write always reaches the disk whole.
                if (!durable && state.kept[i] && draw > 1 && log[i].kind == OpKind::Write && sectors > 1 &&
                    random() % 2 == 0) {
                    std::vector<bool> torn(sectors);
                    for (std::size_t s = 0; s < sectors; ++s) {
                        torn[s] = random() % 2 == 0;
                    }
                    state.sectors[i] = std::move(torn);
                }
            }
            states.push_back(std::move(state));
        }
    }
    return states;
}

// Works on a copy, so one `before` tree can serve every state.
Tree Apply(const Tree& before, const std::vector<Op>& log, const CrashState& state) {
    Tree tree = before;
    for (std::size_t i = 0; i < state.performed; ++i) {
        if (!state.kept[i]) {
            continue;
        }
        const auto torn = state.sectors.find(i);
        ApplyOne(tree, log[i], torn != state.sectors.end() ? &torn->second : nullptr);
    }
    return tree;
}

// Throws std::runtime_error on the first step that fails, leaving whatever was already made at
// `path`.
std::map<Id, std::pair<std::uint64_t, std::uint64_t>> Materialise(const Tree& tree, const fs::path& path) {
    Maker maker{tree, {}, {}};
    maker.Make(tree.root, path);
    return maker.made;
}

}  // namespace diskmodel
