#pragma once
// The template directory, opened once, and the directories below it, each
// reached from it one component at a time: what a name means is settled
// when its directory is first opened, and a link switched afterwards
// changes nothing for the installation.
//
// A link to a directory inside the template directory is the user's layout
// and is followed, but only when the link and the directory it leads to have
// one owner and that owner is the installing user (or the installing user is
// the superuser): a link can otherwise lead the installation into a
// directory its maker could not write to. A directory on another file system
// than the template directory is refused: nothing could be moved aside there
// by a rename and put back exactly.
#include "fs/FileSystem.h"
#include "install/PathText.h"
#include "stdx/String.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace install {

template <class FileSystemPolicy>
class TargetTree {
public:
    // At most this many directories are kept open between two lookups.
    static constexpr std::size_t kMaxOpen = 64;

    struct Lookup {
        std::uint32_t code = 0;              // 0, or why the directory cannot be used
        files::Handle handle = files::kNoHandle;  // the deepest level that exists; valid until the next lookup
        std::size_t existing = 0;            // how many components exist, from the top
        stdx::ustring where;                 // the level a failure concerns, relative
    };

    TargetTree() = default;
    ~TargetTree() { Close(); }
    TargetTree(const TargetTree&) = delete;
    TargetTree& operator=(const TargetTree&) = delete;

    // Opens the template directory at `directory` (links on the way to it
    // followed: that is the path the user chose). 0, 2 when it is missing
    // or no directory, else the code of the open.
    std::uint32_t Open(const stdx::ustring& directory) {
        Close();
        if (const std::uint32_t code = FileSystemPolicy::OpenDirectory(directory, &root_)) {
            return code;
        }
        files::EntryInfo info;
        if (const std::uint32_t code = FileSystemPolicy::QueryHandle(root_, &info)) {
            Close();
            return code;
        }
        rootId_ = info.id;
        path_ = directory;
        if (path_.empty() || path_.back() != u'/') {
            path_ += u'/';
        }
        return 0;
    }

    void Close() {
        Forget();
        if (root_ != files::kNoHandle) {
            FileSystemPolicy::Close(root_);
            root_ = files::kNoHandle;
        }
        seen_.clear();
    }

    bool IsOpen() const { return root_ != files::kNoHandle; }
    files::Handle Root() const { return root_; }
    files::FileId RootId() const { return rootId_; }

    // Follows the canonical relative directory `path` ("" for the template
    // directory) as far as it exists. Failures: kNotADirectory where
    // something other than a directory stands at a level (a link to a file
    // included), 2 for a link that leads nowhere, kLinkRefused for a link
    // the rule above does not follow, kNotSameDevice for a level on another
    // file system, 87 for a level that is another directory than when it
    // was first seen (or cannot be examined).
    Lookup Resolve(const stdx::ustring& path) {
        Lookup lookup;
        if (const auto found = open_.find(path); found != open_.end()) {
            lookup.handle = found->second;
            lookup.existing = Components(path).size();
            return lookup;
        }
        const std::vector<stdx::ustring> parts = Components(path);
        stdx::ustring walked;
        files::Handle current = root_;
        for (const stdx::ustring& part : parts) {
            const stdx::ustring next = JoinPath(walked, part);
            const auto cached = open_.find(next);
            files::Handle level = cached != open_.end() ? cached->second : files::kNoHandle;
            if (level == files::kNoHandle) {
                bool missing = false;
                lookup.code = OpenLevel(current, part, next, &level, &missing);
                if (lookup.code != 0) {
                    lookup.where = next;
                    return lookup;
                }
                if (missing) {
                    break;
                }
                Keep(next, level);
            }
            current = level;
            walked = next;
            ++lookup.existing;
        }
        lookup.handle = current;
        return lookup;
    }

    // What stands at the canonical relative `path`: Missing also when a
    // directory on the way is. The code of a lookup that fails.
    std::uint32_t QueryEntry(const stdx::ustring& path, files::EntryInfo* info) {
        const stdx::ustring directory = DirectoryOf(path);
        const Lookup lookup = Resolve(directory);
        if (lookup.code != 0) {
            return lookup.code;
        }
        if (lookup.existing != Components(directory).size()) {
            *info = files::EntryInfo{};
            return 0;
        }
        return FileSystemPolicy::QueryEntryAt(lookup.handle, NameOf(path), info);
    }

    // Takes over `handle`, a directory that now stands at the canonical
    // relative `path` (one the installation has just put there).
    void Adopt(const stdx::ustring& path, files::Handle handle, files::FileId id) {
        seen_[path] = id;
        Keep(path, handle);
    }

    // Forgets every directory below the template directory, and what it
    // was: after an undo, the next pass may make them anew.
    void Refresh() {
        Forget();
        seen_.clear();
    }

    // The template directory as given to Open, ending in '/': for messages.
    const stdx::ustring& Path() const { return path_; }

    // Closes every directory below the template directory; they are opened
    // again, and checked to be the same directories, when next needed.
    void Forget() {
        for (const auto& [path, handle] : open_) {
            FileSystemPolicy::Close(handle);
        }
        open_.clear();
    }

private:
    // Opens the level `name` of `parent` (at relative `path`), or finds it
    // missing.
    std::uint32_t OpenLevel(files::Handle parent, const stdx::ustring& name, const stdx::ustring& path,
                            files::Handle* level, bool* missing) {
        files::EntryInfo entry;
        if (const std::uint32_t code = FileSystemPolicy::QueryEntryAt(parent, name, &entry)) {
            return code;
        }
        if (entry.kind == files::EntryKind::Missing) {
            *missing = true;
            return 0;
        }
        if (entry.kind != files::EntryKind::Directory && entry.kind != files::EntryKind::Link) {
            return files::kNotADirectory;
        }
        const bool link = entry.kind == files::EntryKind::Link;
        if (const std::uint32_t code = FileSystemPolicy::OpenDirectoryAt(parent, name, link, level)) {
            return code == files::kNotFound || code == files::kNotADirectory ? code : files::kInvalidParameter;
        }
        files::EntryInfo reached;
        std::uint32_t code = FileSystemPolicy::QueryHandle(*level, &reached);
        if (code == 0) {
            code = Acceptable(entry, reached, path);
        }
        if (code != 0) {
            FileSystemPolicy::Close(*level);
            *level = files::kNoHandle;
        }
        return code;
    }

    // Whether the directory `reached` through the entry `named` may be used.
    std::uint32_t Acceptable(const files::EntryInfo& named, const files::EntryInfo& reached,
                             const stdx::ustring& path) {
        if (named.kind == files::EntryKind::Link) {
            const bool sameOwner = named.owner == reached.owner;
            const std::uint32_t user = FileSystemPolicy::CurrentUser();
            if (!sameOwner || (user != 0 && user != reached.owner)) {
                return files::kLinkRefused;
            }
        } else if (named.id != reached.id) {
            return files::kInvalidParameter;  // replaced between the look and the open
        }
        if (reached.id.device != rootId_.device) {
            return files::kNotSameDevice;
        }
        const auto [known, added] = seen_.emplace(path, reached.id);
        return added || known->second == reached.id ? 0u : std::uint32_t{files::kInvalidParameter};
    }

    void Keep(const stdx::ustring& path, files::Handle handle) {
        if (const auto kept = open_.find(path); kept != open_.end()) {
            FileSystemPolicy::Close(kept->second);
            open_.erase(kept);
        }
        if (open_.size() >= kMaxOpen) {
            Forget();
        }
        open_[path] = handle;
    }

    files::Handle root_ = files::kNoHandle;
    files::FileId rootId_;
    stdx::ustring path_;
    std::map<stdx::ustring, files::Handle> open_;  // relative path -> open directory
    std::map<stdx::ustring, files::FileId> seen_;  // every directory opened, as it was first seen
};

}  // namespace install
