#pragma once
// Texts about kits for the terminal, and the paths of the command line as
// the file layer takes them, shared by the commands.
#include "kit/InstallData.h"
#include "stdx/Convert.h"
#include "stdx/String.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dpk {

// "1 file", "2 files": `count` with the singular or the plural.
std::string Counted(std::size_t count, std::string_view singular, std::string_view plural);

using stdx::Printable;
using stdx::PrintableLines;

// A path from the command line exactly as the file layer takes it, or
// nothing when it cannot be represented in the locale's encoding (UTF-8 in
// the C locale); the caller then fails with a message and status 2.
std::optional<stdx::ustring> ExactPath(const std::string& argument);
// Bytes from the command line for a message: printable ASCII as it is,
// every other byte as \xNN.
std::string PrintableBytes(const std::string& bytes);
// ExactPath, or a report of the name that cannot be used (status 2) thrown
// as the message of a UsageError.
stdx::ustring ExactPathOrFail(const std::string& argument);
// A template directory from the command line in the one spelling every
// command uses and records: absolute, with "." and ".." parts and doubled
// separators taken out as the words read (ExactPathOrFail otherwise);
// *spelled, when given, receives it in the command line's bytes.
stdx::ustring TemplateDirectoryOrFail(const std::string& argument, std::string* spelled = nullptr);

// Why the installer's loader refused a kit, from its result code.
std::string KitLoadFailure(std::uint32_t code);

// What makes a sound kit greet or finish badly: no product at all (the
// welcome page then shows its default texts), or a description that names
// no file of the kit (Finish would open nothing). Empty for a good kit.
std::vector<std::string> KitWarnings(const std::vector<config::ProductInfo>& products,
                                     const std::vector<stdx::ustring>& fileNames);

}  // namespace dpk
