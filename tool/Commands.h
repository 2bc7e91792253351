#pragma once
// The commands of dpk, each in its own file: the options each takes and its
// entry point, which runs on the arguments after the command's name, may
// throw UsageError, and returns the exit status.
#include "tool/CommandLine.h"

namespace dpk {

// The option every command that reports takes: one JSON document on the
// standard output instead of text.
inline constexpr OptionSpec kJsonOption{"--json", {}, false};

inline constexpr OptionSpec kPackOptions[] = {
    {"-o", "--output", true}, {"--product", {}, true}, {"--single", {}, true},
    {"--backslash", {}, false}, {"--level", {}, true}, {"--time", {}, true},
    {"--sign", {}, true}, {"--trusted-comment", {}, true},
};
int Pack(const CommandLine& line);

inline constexpr OptionSpec kListOptions[] = {kJsonOption};
int List(const CommandLine& line);

inline constexpr OptionSpec kInstallOptions[] = {
    {"-L", {}, true}, {"--record", {}, false}, {"--dry-run", {}, false}, kJsonOption};
int Install(const CommandLine& line);

inline constexpr OptionSpec kVerifyOptions[] = {kJsonOption};
int Verify(const CommandLine& line);

// Takes no option.
int Recover(const CommandLine& line);

inline constexpr OptionSpec kKeygenOptions[] = {{"--no-password", {}, false}, {"--force", {}, false}};
int Keygen(const CommandLine& line);

}  // namespace dpk
