#include "install/PathText.h"

namespace install {

stdx::ustring SlashSeparated(const stdx::ustring& name) {
    stdx::ustring path = name;
    path.replace_all(u"\\", u"/");
    return path;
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
