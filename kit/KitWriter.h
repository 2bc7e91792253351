#pragma once
// Making kits, for the people who make them: the files below a directory and
// the product texts are laid out as the kit container (layout flag, products,
// file table, the contents one after another) and deflated as one raw deflate
// stream. The installer programs never link this.
#include "fs/FileReplacement.h"
#include "fs/FileSystem.h"
#include "kit/InstallData.h"
#include "stdx/String.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kit {

// A kit cannot be made; the message names the reason for the kit's maker.
class PackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PackedFile {
    stdx::ustring name;            // as stored: relative, '/' or '\' separators
    files::FileTime time = 0;      // last-write time
    std::uint32_t size = 0;
    std::filesystem::path source;  // where the contents are read from
};

enum class Layout { ProductTable, SingleProduct };
enum class Separator { Slash, Backslash };

struct KitPlan {
    Layout layout = Layout::ProductTable;
    // SingleProduct: exactly one, whose language is not stored (it loads as "en").
    std::vector<config::ProductInfo> products;
    // In container order; their contents follow the table in the same order.
    std::vector<PackedFile> files;
};

struct CollectedFiles {
    std::vector<PackedFile> files;
    std::vector<std::filesystem::path> skipped;  // entries that are neither regular files nor directories
};

// Text in the locale's narrow encoding (UTF-8 in the C locale), exactly, as
// stored in a kit; throws PackError
// when the locale cannot represent it exactly (`what` names it).
stdx::ustring KitText(const std::string& narrow, const std::string& what);

// Every regular file below `directory` (symbolic links are not followed but
// reported as skipped), named relative to it with `separator`, sorted by the
// name in its '/' form (byte order), with its size and last-write time at full
// precision. Throws PackError.
CollectedFiles CollectFiles(const std::filesystem::path& directory, Separator separator);

// The container up to the data area: layout flag, products and file table,
// with data offsets relative to the data area. Throws PackError for a name
// the installer would refuse, a layout without its product, or a kit beyond
// the format's 32-bit sizes.
std::vector<unsigned char> EncodeTables(const KitPlan& plan);

// A file that packing writes (the kit, or a file beside it), made fresh
// beside the one it replaces (files::FileReplacement, links followed on its
// terms): until Commit the old file stays as it was, and a hard link to it
// keeps the old contents. Each step throws PackError naming the file and
// the system's reason; a file not committed is removed.
class OutputFile {
public:
    explicit OutputFile(const std::filesystem::path& path);
    void Write(const void* bytes, std::size_t count);
    // The contents on the disk: after this only the rename is left.
    void Finish();
    void Commit();

private:
    [[noreturn]] void Fail(const std::string& what) const;

    std::filesystem::path path_;
    files::FileReplacement file_;
};

// Where a kit's bytes go as they are made; it throws PackError when it
// cannot take them.
using KitOutput = std::function<void(const unsigned char* bytes, std::size_t count)>;

// Makes the kit: the tables and the contents of every file as one raw
// deflate stream at `level` (0 to 9), handed to `output`. Throws PackError,
// also when a file's size changed since it was collected.
void WriteKit(const KitPlan& plan, const KitOutput& output, int level);

// Writes the kit at `kit` as an OutputFile: a kit that cannot be made
// leaves the file that was there as it was.
void WriteKit(const KitPlan& plan, const std::filesystem::path& kit, int level);

}  // namespace kit
