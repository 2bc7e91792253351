#pragma once
// Starting a program directly, without a shell, so that every argument reaches
// it unchanged; the document opener uses it. No file operation starts one.
#include <initializer_list>

namespace files {

enum class ErrorOutput { Keep, Discard };  // Discard sends the error output to /dev/null

struct ToolOutcome {
    bool started = false;  // false where a shell's `system` would have returned -1
    bool exited = false;   // false when a signal ended the tool
    int exitStatus = 0;
};

// Runs `arguments` (the program's name first, looked up in PATH) with no
// signal blocked and every signal at its default, and waits for it to end.
ToolOutcome RunTool(std::initializer_list<const char*> arguments, ErrorOutput errors);

}  // namespace files
