/*
 * Path helpers that split, join and fold text only. FoldedCase maps each UTF-16 unit on its own,
 * so a key is exactly as long as its name and never merges two units into one.
 */
#include "install/PathText.h"

#include <algorithm>

namespace install {

std::vector<stdx::ustring> Components(const stdx::ustring& path) {
    std::vector<stdx::ustring> parts;
    // The loop stops at the end, so a trailing slash adds no empty part, but "a//b" gives "a", "",
    // "b".
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t end = std::min(path.find(u'/', start), path.size());
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

stdx::ustring DirectoryOf(const stdx::ustring& path) { return TextBeforeLastSlash(path); }

stdx::ustring NameOf(const stdx::ustring& path) {
    const stdx::ustring::size_type slash = path.rfind(u'/');
    // With no slash the whole path is the name.
    return slash == stdx::ustring::npos ? path : path.substr(slash + 1);
}

stdx::ustring JoinPath(const stdx::ustring& directory, const stdx::ustring& name) {
    return directory.empty() ? name : directory + u'/' + name;
}

namespace {

bool Within(char16_t unit, char16_t first, char16_t last) { return unit >= first && unit <= last; }

// Upper-case letters of the pairs that differ by one, upper-case even
// (Latin Extended-A, most of it; Cyrillic's extensions) or odd.
bool EvenUpper(char16_t unit) {
    return Within(unit, 0x0100, 0x012F) || Within(unit, 0x0132, 0x0137) || Within(unit, 0x014A, 0x0177) ||
           Within(unit, 0x0460, 0x0481) || Within(unit, 0x048A, 0x04BF);
}
bool OddUpper(char16_t unit) { return Within(unit, 0x0139, 0x0148) || Within(unit, 0x0179, 0x017E); }

// The ASCII letters fold under both Ascii and Letters; everything else folds under Letters only.
char16_t Folded(char16_t unit, NameFolding folding) {
    if (Within(unit, u'A', u'Z')) {
        return static_cast<char16_t>(unit + 0x20);
    }
    if (folding != NameFolding::Letters) {
        return unit;
    }
    if ((Within(unit, 0x00C0, 0x00DE) && unit != 0x00D7) ||
        (Within(unit, 0x0391, 0x03A9) && unit != 0x03A2) || Within(unit, 0x0410, 0x042F)) {
        return static_cast<char16_t>(unit + 0x20);
    }
    if (Within(unit, 0x0400, 0x040F)) {
        return static_cast<char16_t>(unit + 0x50);
    }
    // Pairs differ by one: 0x0100 becomes 0x0101 (even upper), 0x0139 becomes 0x013A (odd upper).
    if ((EvenUpper(unit) && unit % 2 == 0) || (OddUpper(unit) && unit % 2 == 1)) {
        return static_cast<char16_t>(unit + 1);
    }
    // The one mapping that leaves its block.
    return unit == 0x0178 ? char16_t{0x00FF} : unit;
}

}  // namespace

stdx::ustring FoldedCase(const stdx::ustring& path, NameFolding folding) {
    if (folding == NameFolding::None) {
        return path;
    }
    stdx::ustring folded;
    folded.reserve(path.size());
    for (const char16_t unit : path) {
        folded.push_back(Folded(unit, folding));
    }
    return folded;
}

stdx::ustring TextBeforeLastSlash(const stdx::ustring& path) {
    const stdx::ustring::size_type slash = path.rfind(u'/');
    // "/a" gives "" here, whereas ParentDirectory gives "/".
    return slash == stdx::ustring::npos ? stdx::ustring() : path.substr(0, slash);
}

bool ParentDirectory(const stdx::ustring& path, stdx::ustring* parent) {
    stdx::ustring::size_type end = path.size();
    // Only one trailing slash is dropped, so "/a/b/" looks up from "/a/b".
    if (end > 0 && path[end - 1] == u'/') {
        --end;
    }
    const stdx::ustring::size_type slash = path.substr(0, end).rfind(u'/');
    if (slash == stdx::ustring::npos) {
        return false;
    }
    *parent = slash == 0 ? stdx::ustring(u"/") : path.substr(0, slash);
    return true;
}

}  // namespace install
