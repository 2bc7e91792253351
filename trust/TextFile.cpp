#include "trust/TextFile.h"

#include "fs/FileSystem.h"

namespace trust::detail {

FileRead ReadSmallFile(const stdx::ustring& path, std::size_t limit, std::string* text) {
    using files::FileSystem;
    files::Handle handle = files::kNoHandle;
    if (const std::uint32_t code =
            FileSystem::Open(path, files::kGenericRead, 0, files::kOpenExisting, &handle, files::kAttributeNormal)) {
        return code == files::kNotFound ? FileRead::Absent : FileRead::Unreadable;
    }
    // One byte more than the limit tells a file that is too large from one
    // that fills it exactly.
    std::string bytes(limit + 1, '\0');
    std::uint32_t got = 0;
    const std::uint32_t code =
        FileSystem::Read(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &got, nullptr);
    FileSystem::Close(handle);
    if (code != 0) {
        return FileRead::Unreadable;
    }
    if (got > limit) {
        return FileRead::TooLarge;
    }
    bytes.resize(got);
    *text = std::move(bytes);
    return FileRead::Read;
}

}  // namespace trust::detail
