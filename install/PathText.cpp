#include "install/PathText.h"

#include <algorithm>

namespace install {

std::vector<stdx::ustring> Components(const stdx::ustring& path) {
    std::vector<stdx::ustring> parts;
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
    return slash == stdx::ustring::npos ? path : path.substr(slash + 1);
}

stdx::ustring JoinPath(const stdx::ustring& directory, const stdx::ustring& name) {
    return directory.empty() ? name : directory + u'/' + name;
}

stdx::ustring TextBeforeLastSlash(const stdx::ustring& path) {
    const stdx::ustring::size_type slash = path.rfind(u'/');
    return slash == stdx::ustring::npos ? stdx::ustring() : path.substr(0, slash);
}

bool ParentDirectory(const stdx::ustring& path, stdx::ustring* parent) {
    stdx::ustring::size_type end = path.size();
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
