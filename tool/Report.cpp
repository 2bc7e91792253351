/*
 * Prints a message on standard error with "dpk: " before each of its lines, and returns the status
 * given, so a command can end with return Report(...).
 */
#include "tool/Report.h"

#include <iostream>
#include <string_view>

namespace dpk {

int Report(const std::string& message, int status) {
    std::size_t start = 0;
    for (std::size_t end; (end = message.find('\n', start)) != std::string::npos; start = end + 1) {
        std::cerr << "dpk: " << std::string_view(message).substr(start, end - start) << '\n';
    }
    std::cerr << "dpk: " << std::string_view(message).substr(start) << '\n';
    return status;
}

}  // namespace dpk
