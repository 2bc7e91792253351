#pragma once
// The subcommands of dpk, each in its own file, and what they share.
#include "CommandLine.h"
#include "core/KitLoading.h"
#include "stdx/Convert.h"
#include "stdx/String.h"
#include "trust/KitCheck.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dpk {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;     // the work could not be done, or the kit is damaged
inline constexpr int kUsageError = 2;  // the command line is wrong

// The option every command that reports takes: one JSON document on the
// standard output instead of text.
inline constexpr OptionSpec kJsonOption{"--json", {}, false};

struct Command {
    std::string_view name;
    std::string_view synopsis;  // the arguments, after "dpk NAME"
    std::string_view help;      // what the command does, its options and its exit status
    std::span<const OptionSpec> options;
    // Runs on the parsed arguments after the command's name; may throw
    // UsageError.
    int (*run)(const CommandLine& line);
};

extern const Command kPackCommand;
extern const Command kListCommand;
extern const Command kInstallCommand;
extern const Command kVerifyCommand;
extern const Command kRecoverCommand;
extern const Command kKeygenCommand;

// "1 file", "2 files": `count` with the singular or the plural.
std::string Counted(std::size_t count, std::string_view singular, std::string_view plural);

// The operands of a command that takes exactly `names` (for the message:
// "a kit and a directory"); throws UsageError otherwise, or for an empty one.
std::vector<std::string> TakeOperands(const CommandLine& line, std::size_t count, const std::string& command,
                                      const std::string& names);

// Writes "dpk: MESSAGE" to the standard error, each line of a message of
// several marked so, and returns `status`.
int Report(const std::string& message, int status);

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

using Kit = core::Kit;

// The kit checked by the files beside it and the trusted keys
// (trust/KitCheck.h) and, unless they refuse it at once, loaded into `data`
// with the check watching its bytes: 0, or the refusal code. `verdict` says
// what the check found.
std::uint32_t LoadChecked(Kit& data, const stdx::ustring& kitPath, kit::LoadProgress<files::FileSystem>* progress,
                          trust::KitVerdict* verdict);
// Why a kit was refused: the check's reason when the check refused it, else
// KitLoadFailure. `kit` is the kit as the command line named it.
std::string KitRefusal(std::uint32_t code, const trust::KitVerdict& verdict, const std::string& kit);
// The states of that check: "absent", "malformed", "unchecked" (the kit was
// refused before its bytes were seen), "matches", "differs"; for the
// signature also "required", "legacy", "untrusted" and "verified".
std::string ChecksumWord(trust::ChecksumState state);
std::string SignatureWord(trust::SignatureState state);
// "checksum: STATE (KIT.sha256)" and "signature: STATE (key ID, trusted in
// FILE:LINE); signed by SIGNER", as far as there is each.
std::vector<std::string> CheckLines(const trust::KitVerdict& verdict, const std::string& kit);

// The environment variable that holds the password of an encrypted secret
// key, for scripts; without it the password is asked on the terminal.
inline constexpr const char* kPasswordVariable = "ZQP8_KEY_PASSWORD";
// The password from kPasswordVariable, or typed on the terminal without echo
// after `prompt` (twice when `confirm`). Throws std::runtime_error when there
// is neither, or the two typed differ.
std::string KeyPassword(const std::string& prompt, bool confirm);

// What makes a sound kit greet or finish badly: no product at all (the
// welcome page then shows its default texts), or a description that names
// no file of the kit (Finish would open nothing). Empty for a good kit.
std::vector<std::string> KitWarnings(const std::vector<config::ProductInfo>& products,
                                     const std::vector<stdx::ustring>& fileNames);

}  // namespace dpk
