// Texts about kits for the terminal, shared by the subcommands.
#include "Commands.h"
#include "fs/FileSystem.h"
#include "kit/KitFormat.h"
#include "stdx/Convert.h"

#include <cstdio>

namespace dpk {
namespace {

std::string Escape(char16_t unit) {
    char text[8];
    std::snprintf(text, sizeof text, unit < 0x100 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(unit));
    return text;
}

}  // namespace

std::string Printable(const stdx::ustring& text) {
    std::string out;
    for (const char16_t unit : text) {
        // Printable ASCII is copied as it is; C0 controls, DEL and the C1 range 0x80 to 0x9F are
        // always escaped.
        if (unit >= 0x20 && unit < 0x7F) {
            out.push_back(static_cast<char>(unit));
            continue;
        }
        // Units from 0xA0 up are converted one at a time to the locale's encoding, and an empty
        // result means the locale cannot show the unit, so it is escaped.
        const stdx::nstring narrow = unit >= 0xA0 ? stdx::ToNarrow(stdx::ustring(&unit, 1)) : stdx::nstring();
        out += narrow.empty() ? Escape(unit) : std::string(narrow.c_str(), narrow.size());
    }
    return out;
}

std::string KitLoadFailure(std::uint32_t code) {
    switch (code) {
    case files::kNotFound:
        return "the kit does not exist";
    case kit::kDamagedKit:
        return "damaged kit";
    case files::kCannotMakeTemp:
        return "no temporary file could be made";
    case files::kDiskFull:
        return "too little temporary space to inflate the kit";
    case files::kNotEnoughMemory:
        return "not enough memory to load the kit";
    // Any code not listed here gets the generic read failure.
    default:
        return "the kit or its inflated copy could not be read";
    }
}

}  // namespace dpk
