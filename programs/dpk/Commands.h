#pragma once
// The subcommands of dpk, each in its own file, and what they share.
#include "kit/InstallData.h"
#include "stdx/String.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dpk {

using Arguments = std::vector<std::string>;

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;     // the work could not be done, or the kit is damaged
inline constexpr int kUsageError = 2;  // the command line is wrong

struct Command {
    std::string_view name;
    std::string_view synopsis;  // the arguments, after "dpk NAME"
    std::string_view help;      // what the command does, its options and its exit status
    int (*run)(const Arguments& arguments);  // the arguments after the command's name
};

extern const Command kPackCommand;
extern const Command kListCommand;
extern const Command kInstallCommand;
extern const Command kRecoverCommand;

// Writes "dpk: MESSAGE" to the standard error and returns `status`.
int Report(const std::string& message, int status);

// Kit texts are untrusted: control characters (a terminal's escape sequences
// among them) and characters the locale cannot show come out escaped.
std::string Printable(const stdx::ustring& text);

// A path from the command line exactly as the file layer takes it, or
// nothing when it cannot be represented in the locale's encoding (UTF-8 in
// the C locale); the caller then fails with a message and status 2.
std::optional<stdx::ustring> ExactPath(const std::string& argument);
// Bytes from the command line for a message: printable ASCII as it is,
// every other byte as \xNN.
std::string PrintableBytes(const std::string& bytes);

// Why the installer's loader refused a kit, from its result code.
std::string KitLoadFailure(std::uint32_t code);

// What makes a sound kit greet or finish badly: no product at all (the
// welcome page then shows its default texts), or a description that names
// no file of the kit (Finish would open nothing). Empty for a good kit.
std::vector<std::string> KitWarnings(const std::vector<config::ProductInfo>& products,
                                     const std::vector<stdx::ustring>& fileNames);

}  // namespace dpk
