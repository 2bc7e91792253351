#pragma once
// The loaded distribution kit: the kit is inflated into a temporary file, its
// product texts and file table are read into memory, and the temporary file is
// kept open so that the installation can copy each file's bytes straight out
// of it through the copy buffer.
//
// The kit is untrusted input. It is refused as damaged (kDamagedKit, 13) when
// it is not a raw deflate stream or a window of it cannot be mapped, when its
// container is truncated or inconsistent (a short read, a record size below 4
// or beyond the file, a string that runs past its record, a count of records
// the file cannot hold, a file whose contents lie beyond the end of the
// inflated data or beyond the format's 32-bit offsets), or when a file name
// has no canonical form (CanonicalFileName); every name is kept in its
// canonical form.
#include "fs/FileSystem.h"
#include "fs/PrivateTempDirectory.h"
#include "fs/TempFileHold.h"
#include "kit/ContainerFile.h"
#include "kit/KitFormat.h"
#include "kit/ReadWitness.h"
#include "platform/Platform.h"
#include "stdx/Convert.h"
#include "stdx/String.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace config {

// One product description, for one user-interface language.
struct ProductInfo {
    stdx::ustring language;     // compared without regard to letter case
    stdx::ustring name;
    stdx::ustring vendor;
    stdx::ustring description;  // path relative to the template directory, '\' or '/'
};

// One file of the kit. After a successful load `dataOffset` is absolute in
// the inflated file; in the container it is relative to the data area.
template <class FileSystem>
struct FileData {
    stdx::ustring name;         // relative to the template directory: canonical once loaded (kit/KitFormat.h)
    std::uint32_t timeLow = 0;  // last-write time, 100 ns ticks since 1601-01-01 UTC
    std::uint32_t timeHigh = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t dataSize = 0;

    // The two halves as one file time.
    files::FileTime LastWriteTime() const { return static_cast<files::FileTime>(timeHigh) << 32 | timeLow; }
};

}  // namespace config

namespace kit {

// How far a load got, for tools that show damaged kits as far as they go.
template <class FileSystem>
struct LoadProgress {
    std::uint32_t layout = 0;        // the layout flag, once read
    std::uint64_t inflatedSize = 0;  // bytes of the inflated container
    std::uint64_t position = 0;      // where reading stopped: the data area after success
    // After a failure: the file records read before it, their offsets still
    // relative to the data area. After success: empty (see InstallData::files).
    std::vector<config::FileData<FileSystem>> files;
};

// The policies are used through their static operations: LZCompressor's
// Decompress, and FileSystem's file layer (a test can substitute either).
// Not copyable: it owns the open temporary file and the copy buffer.
template <class LZCompressor, class FileSystem>
class InstallData {
public:
    static constexpr std::uint32_t kBufferSize = 1048576;
    static constexpr const char16_t* kTempPrefix = u"edf";
    // New temporary files made in a row, each swept by another run before it
    // could be held, before the load gives up.
    static constexpr int kTempFileAttempts = 16;

    std::vector<config::ProductInfo> products;
    std::vector<config::FileData<FileSystem>> files;
    files::PrivateTempDirectory tempDirectory;  // where the inflated kit lives (fs/PrivateTempDirectory.h)
    stdx::ustring tempPath;                     // the inflated kit, in tempDirectory; empty until made
    files::Handle handle = files::kNoHandle;    // open read and write on tempPath after a successful load
    files::Handle hold = files::kNoHandle;      // holds tempPath for this run while it exists (fs/TempFileHold.h)
    std::uint32_t bufferSize = 0;               // kBufferSize once allocated
    std::unique_ptr<unsigned char[]> buffer;    // the copy buffer of the installation

    // Allocates the copy buffer of kBufferSize bytes; done once by the owner.
    void AllocateBuffer() {
        buffer = std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
        bufferSize = kBufferSize;
    }

    // Inflates the kit at `kitPath` into a new temporary file ("edf" prefix)
    // in the program's private directory in the temporary directory, held
    // for as long as it exists and reached only through that directory's
    // descriptor, and reads its products and file table. First removes the
    // inflated kits there that nobody holds any more: those of runs that
    // were killed. Nothing outside that directory is ever removed.
    // Returns 0, the code of the file layer (1013 when no private directory
    // or temporary file can be had; opening the kit; a failed read), kDamagedKit
    // (also for a container of 4 GiB or more), files::kDiskFull when the
    // inflated kit does not fit in the temporary directory, or
    // files::kNotEnoughMemory when an allocation failed (then `products` is
    // empty too).
    // On success `handle` stays open and the temporary file stays on disk. On
    // failure `files` is empty, `handle` is closed and the temporary file
    // removed; `products` may hold what was read. Call once.
    // A `witness` sees every byte of the kit as it is inflated and has the
    // first word (kit/ReadWitness.h): nothing of the inflated kit is read
    // before it has let the kit pass, and its refusal code is returned.
    std::uint32_t Load(const stdx::ustring& kitPath, LoadProgress<FileSystem>* progress = nullptr,
                       ReadWitness* witness = nullptr) {
        if (progress != nullptr) {
            *progress = {};
        }
        std::optional<ContainerFile<FileSystem>> container;
        try {
            MakeTempFile();
            OpenInflated();
            Inflate(kitPath, witness);
            container.emplace(handle);
            ReadTables(*container, progress);
            Report(progress, *container);
            return 0;
        } catch (std::uint32_t code) {
            if (progress != nullptr) {
                progress->files = std::move(files);
                if (container) {
                    Report(progress, *container);
                }
            }
            Unload();
            return code != 0 ? code : kDamagedKit;
        } catch (const std::bad_alloc&) {
            return OutOfMemory();
        } catch (const std::length_error&) {
            // What the string type throws for a size no allocation can have.
            return OutOfMemory();
        }
    }

    // Forgets the file table, closes `handle`, removes the temporary file
    // (the very file held, nothing else that may stand at its name) and then
    // lets go of it and of the private directory.
    void Unload() {
        files.clear();
        if (handle != files::kNoHandle) {
            FileSystem::Close(handle);
            handle = files::kNoHandle;
        }
        if (!tempPath.empty()) {
            files::RemoveHeldTempFile(tempDirectory, tempPath, hold);
            tempPath.clear();
        }
        // Only now: a file let go of before it is removed could be swept, and
        // its name given to another run's new file.
        if (hold != files::kNoHandle) {
            FileSystem::Close(hold);
            hold = files::kNoHandle;
        }
        tempDirectory.Close();
    }

    // Writes file `index` of `files` to `out`, a destination the caller has
    // created (and so knows to be its own), after one seek, copied by the
    // system or through the copy buffer; cuts it after its contents and
    // gives it the kit's time. Returns 0, the file layer's code of a failed
    // seek, copy, read or write, or kDamagedKit when the inflated data end
    // before the file's size has been copied. `out` stays open.
    std::uint32_t ExtractFile(std::size_t index, files::Handle out) {
        const config::FileData<FileSystem>& file = files[index];
        const std::uint32_t code = CopyContents(file, out);
        if (code == 0) {
            const files::FileTime time = file.LastWriteTime();
            FileSystem::SetEnd(out);
            FileSystem::SetTimes(out, nullptr, nullptr, &time);
        }
        return code;
    }

    // The name and vendor of the first product for `language`; both empty
    // when there is none (no fallback to English here).
    void GetProductTexts(const stdx::ustring& language, stdx::ustring& name, stdx::ustring& vendor) const {
        const config::ProductInfo* product = Find(language);
        name = product != nullptr ? product->name : stdx::ustring();
        vendor = product != nullptr ? product->vendor : stdx::ustring();
    }

    // The description of the first product for `language` when it is not
    // empty, else that of the first English product, else empty.
    stdx::ustring GetDescription(const stdx::ustring& language) const {
        const config::ProductInfo* product = Find(language);
        if (product != nullptr && !product->description.empty()) {
            return product->description;
        }
        const config::ProductInfo* english = Find(u"en");
        return english != nullptr ? english->description : stdx::ustring();
    }

private:
    // The system copies the contents itself where it can; otherwise they go
    // through the copy buffer.
    std::uint32_t CopyContents(const config::FileData<FileSystem>& file, files::Handle out) {
        if (FileSystem::Seek(handle, file.dataOffset, 0) == -1) {
            // A failure must never pass for success, whatever the last error says.
            const std::uint32_t code = FileSystem::GetLastError();
            return code != 0 ? code : files::kInvalidParameter;
        }
        for (std::uint32_t remaining = file.dataSize; remaining != 0;) {
            std::uint32_t copied = 0;
            const std::uint32_t code = FileSystem::CopyRange(handle, out, remaining, &copied);
            if (code == files::kNotSupported) {
                return CopyThroughBuffer(out, remaining);
            }
            if (code != 0) {
                return code;
            }
            if (copied == 0) {
                return kDamagedKit;  // the inflated data end early: waiting for more would never end
            }
            remaining -= copied;
        }
        return 0;
    }

    // `remaining` bytes from the kit's position to `out`.
    std::uint32_t CopyThroughBuffer(files::Handle out, std::uint32_t remaining) {
        while (remaining != 0) {
            // Asking for more than the file still needs would read the next
            // file's bytes for nothing.
            const std::uint32_t wanted = std::min(bufferSize, remaining);
            std::uint32_t got = 0;
            if (const std::uint32_t code = FileSystem::Read(handle, buffer.get(), wanted, &got, nullptr)) {
                return code;
            }
            if (got == 0) {
                return kDamagedKit;
            }
            const std::uint32_t n = std::min(got, remaining);
            std::uint32_t written = 0;
            if (const std::uint32_t code = FileSystem::Write(out, buffer.get(), n, &written, nullptr)) {
                return code;
            }
            remaining -= n;
        }
        return 0;
    }

    // Whatever was read goes: the tables may be the very thing that did not
    // fit, and the inflated file may be large.
    std::uint32_t OutOfMemory() {
        products.clear();
        Unload();
        return files::kNotEnoughMemory;
    }

    const config::ProductInfo* Find(const stdx::ustring& language) const {
        const auto found = std::find_if(products.begin(), products.end(), [&](const config::ProductInfo& product) {
            return stdx::CompareNoCase(product.language, language) == 0;
        });
        return found != products.end() ? &*found : nullptr;
    }

    void MakeTempFile() {
        stdx::ustring temporary;
        FileSystem::GetTempDirectory(&temporary);
        if (const std::uint32_t code = tempDirectory.Open(temporary)) {
            throw code;
        }
        files::RemoveAbandonedTempFiles(tempDirectory, kTempPrefix);
        for (int attempt = 0; attempt < kTempFileAttempts; ++attempt) {
            if (const std::uint32_t code = FileSystem::CreateTempFile(tempDirectory.Path(), kTempPrefix, &tempPath)) {
                // The name was not made by us: it must not be removed.
                tempPath.clear();
                throw code;
            }
            if (files::HoldTempFile(tempDirectory, tempPath, &hold)) {
                return;
            }
            // Swept by another run before it could be held: the name is not
            // ours to remove any more.
            tempPath.clear();
        }
        throw std::uint32_t{files::kCannotMakeTemp};
    }

    // The kit is written and read through the descriptor of the very file
    // held, never through its name again.
    void OpenInflated() {
        if (!files::OpenHeldTempFile(tempDirectory, tempPath, hold, &handle)) {
            throw std::uint32_t{files::kCannotMakeTemp};
        }
    }

    void Inflate(const stdx::ustring& kitPath, ReadWitness* witness) {
        if (const std::uint32_t code = LZCompressor::Decompress(kitPath, handle, witness)) {
            throw code;
        }
    }

    void ReadTables(ContainerFile<FileSystem>& container, LoadProgress<FileSystem>* progress) {
        const std::uint32_t layout = container.U32();
        if (progress != nullptr) {
            progress->layout = layout;
        }
        if (layout != kSingleProductLayout) {
            ReadProductTable(container);
        } else {
            ReadSingleProduct(container);
        }
        ReadFileTable(container);
        PlaceContents(container.Position(), container.Size());
    }

    void ReadProductTable(ContainerFile<FileSystem>& container) {
        const std::uint32_t count = container.Count(kMinProductRecord);
        for (std::uint32_t i = 0; i < count; ++i) {
            RecordCursor fields = container.Record();
            config::ProductInfo product;
            product.language = fields.String();
            product.name = fields.String();
            product.vendor = fields.String();
            product.description = fields.String();
            products.push_back(std::move(product));
        }
    }

    void ReadSingleProduct(ContainerFile<FileSystem>& container) {
        config::ProductInfo product;
        product.language = u"en";
        product.name = container.String();
        product.vendor = container.String();
        product.description = container.String();
        products.push_back(std::move(product));
    }

    void ReadFileTable(ContainerFile<FileSystem>& container) {
        files.clear();
        const std::uint32_t count = container.Count(kMinFileRecord);
        // Room for the records up front, but never more memory than the rest
        // of the file takes: the count is only a claim until they are read.
        const std::uint64_t left = container.Size() - container.Position();
        files.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, left / sizeof(config::FileData<FileSystem>))));
        // The records fill that room from end to end: a table of tens of
        // thousands of files would otherwise take a page fault every 93 records.
        platform::PrefaultForWriting(files.data(), files.capacity() * sizeof(config::FileData<FileSystem>));
        for (std::uint32_t i = 0; i < count; ++i) {
            RecordCursor fields = container.Record();
            config::FileData<FileSystem> file;
            if (!CanonicalFileName(fields.String(), &file.name)) {
                throw kDamagedKit;
            }
            file.timeLow = fields.U32();
            file.timeHigh = fields.U32();
            file.dataOffset = fields.U32();
            file.dataSize = fields.U32();
            files.push_back(std::move(file));
        }
    }

    // Makes the offsets absolute once every file's contents are known to lie
    // inside the inflated file and within reach of a 32-bit offset.
    void PlaceContents(std::uint64_t dataStart, std::uint64_t fileSize) {
        const std::uint64_t end = std::min<std::uint64_t>(fileSize, UINT32_MAX);
        for (const config::FileData<FileSystem>& file : files) {
            if (dataStart + file.dataOffset + file.dataSize > end) {
                throw kDamagedKit;
            }
        }
        for (config::FileData<FileSystem>& file : files) {
            file.dataOffset += static_cast<std::uint32_t>(dataStart);
        }
    }

    static void Report(LoadProgress<FileSystem>* progress, const ContainerFile<FileSystem>& container) {
        if (progress != nullptr) {
            progress->inflatedSize = container.Size();
            progress->position = container.Position();
        }
    }
};

}  // namespace kit
