#pragma once
// Programs run through sh the way a user types them, with their outputs
// collected: for tests of the command-line tools.
#include <filesystem>
#include <string>
#include <vector>

namespace zqtest {

struct Outcome {
    int status = -1;  // -1 when a signal ended the program
    std::string out;
    std::string err;
};

// `text` as one word for sh, whatever it holds.
std::string ShellQuote(const std::string& text);

// Runs `prefix` (shell text as given, such as "ulimit -v 200000; " or
// settings of variables) followed by the arguments, each quoted, with `input`
// on standard input. The input and both outputs pass through files in
// `folder`.
Outcome RunShell(const std::string& prefix, const std::vector<std::string>& arguments,
                 const std::filesystem::path& folder, const std::string& input = {});

}  // namespace zqtest
