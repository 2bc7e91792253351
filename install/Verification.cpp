/*
 * Checks an installed template directory against the loaded kit. VerifyInstalled picks, for each
 * name, the kit entry an installation would install. Verify looks at what stands at that name,
 * following a link to its target. SameBytes streams the installed file and the kit's data side by
 * side through the kit's copy buffer. IsUpToDate then separates Identical from Older. The first
 * failing code stops the pass, and the entries already appended are kept.
 */
#include "install/Verification.h"

#include "install/UpToDate.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace install {
namespace {

using Kit = kit::InstallData<kit::LZCompressor, files::FileSystem>;
using KitFile = config::FileData<files::FileSystem>;

// Falls back to kInvalidParameter so that a failure is never reported as 0.
std::uint32_t LastError() {
    const std::uint32_t code = files::FileSystem::GetLastError();
    return code != 0 ? code : files::kInvalidParameter;
}

// Reads until `count` bytes are in or the file ends; a read may give fewer.
std::uint32_t ReadFull(files::Handle handle, unsigned char* buffer, std::uint32_t count, std::uint32_t* got) {
    *got = 0;
    while (*got < count) {
        std::uint32_t n = 0;
        if (const std::uint32_t code = files::FileSystem::Read(handle, buffer + *got, count - *got, &n, nullptr)) {
            return code;
        }
        // A read of zero bytes is the end of the file, so `got` can come back short without any
        // error.
        if (n == 0) {
            break;
        }
        *got += n;
    }
    return 0;
}

// Whether the installed file at `dest` holds exactly the kit file's bytes.
std::uint32_t SameBytes(Kit& kitData, const KitFile& file, const stdx::ustring& dest, bool* same) {
    files::Handle installed = files::kNoHandle;
    if (const std::uint32_t code = files::FileSystem::Open(dest, files::kGenericRead, 0, files::kOpenExisting,
                                                           &installed, files::kSequentialScan)) {
        return code;
    }
    std::uint32_t code = 0;
    if (files::FileSystem::Seek(kitData.handle, file.dataOffset, 0) == -1) {
        code = LastError();
    }
    // The kit's buffer is split in two halves, the first for kit bytes and the second for
    // installed bytes; it must already be allocated.
    const std::uint32_t chunk = kitData.bufferSize / 2;
    unsigned char* const ours = kitData.buffer.get();
    unsigned char* const theirs = ours + chunk;
    *same = true;
    for (std::uint32_t remaining = file.dataSize; code == 0;) {
        // One byte more than the kit's file still has tells a longer file.
        std::uint32_t got = 0;
        // With remaining 10 and chunk 4096, 11 bytes are asked for; getting all 11 means the
        // installed file is longer, so it is Different.
        code = ReadFull(installed, theirs, std::min(chunk, remaining + 1), &got);
        if (code != 0 || got == 0) {
            *same = *same && remaining == 0;
            break;
        }
        if (got > remaining) {
            *same = false;
            break;
        }
        std::uint32_t kitGot = 0;
        code = ReadFull(kitData.handle, ours, got, &kitGot);
        // The kit's data ending before its recorded size is a damaged kit, not a difference.
        if (code == 0 && kitGot != got) {
            code = kit::kDamagedKit;
        }
        if (code == 0 && std::memcmp(ours, theirs, got) != 0) {
            *same = false;
            break;
        }
        remaining -= got;
    }
    files::FileSystem::Close(installed);
    return code;
}

std::uint32_t Verify(Kit& kitData, const KitFile& file, const stdx::ustring& dest, VerifiedFile::State* state) {
    files::EntryInfo info;
    if (const std::uint32_t code = files::FileSystem::QueryEntry(dest, &info)) {
        return code;
    }
    if (info.kind == files::EntryKind::Missing) {
        *state = VerifiedFile::State::Missing;
        return 0;
    }
    // A link that leads to the kit's file is how the user keeps it: the
    // installation leaves it, so it holds the kit.
    files::EntryInfo target = info;
    if (info.kind == files::EntryKind::Link) {
        if (const std::uint32_t code = files::FileSystem::QueryTarget(dest, &target)) {
            return code;
        }
    }
    bool same = false;
    // A target that is not a regular file (a directory, device, or similar) leaves `same` false,
    // so it counts as Different.
    if (target.kind == files::EntryKind::File) {
        if (const std::uint32_t code = SameBytes(kitData, file, dest, &same)) {
            return code;
        }
    }
    *state = !same                                     ? VerifiedFile::State::Different
             : IsUpToDate(target, file.LastWriteTime()) ? VerifiedFile::State::Identical
                                                        : VerifiedFile::State::Older;
    return 0;
}

}  // namespace

std::uint32_t VerifyInstalled(Kit& kitData, const stdx::ustring& targetDir, std::vector<VerifiedFile>* verified) {
    // Each name with the entry an installation installs: its last.
    std::vector<stdx::ustring> order;
    std::map<stdx::ustring, const KitFile*> chosen;
    for (const KitFile& file : kitData.files) {
        // For names a, b, a, `order` is a, b, and a is compared using its third entry, because a
        // later duplicate replaces the pointer but keeps its first position.
        const auto [place, added] = chosen.insert_or_assign(file.name, &file);
        if (added) {
            order.push_back(file.name);
        }
    }
    for (const stdx::ustring& path : order) {
        VerifiedFile entry{VerifiedFile::State::Identical, path};
        if (const std::uint32_t code = Verify(kitData, *chosen[path], targetDir + path, &entry.state)) {
            return code;
        }
        verified->push_back(std::move(entry));
    }
    return 0;
}

}  // namespace install
