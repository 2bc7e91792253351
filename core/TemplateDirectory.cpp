/*
 * Builds the normal spelling of a template directory, from locale bytes directly or from UTF-16 by
 * a round trip through the locale's encoding.
 */
#include "core/TemplateDirectory.h"

#include "stdx/Convert.h"

#include <filesystem>

namespace core {

std::string NormalTemplateDirectory(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

std::optional<stdx::ustring> NormalTemplateDirectory(const stdx::ustring& path) {
    stdx::nstring narrow;
    stdx::ustring normal;
    // Relative paths are refused here, because the narrow overload would resolve them against the
    // working directory.
    if (path.empty() || path[0] != u'/' || !stdx::ToNarrowPath(path, &narrow)) {
        return std::nullopt;
    }
    const std::string spelled = NormalTemplateDirectory(std::string(narrow.c_str(), narrow.size()));
    // The normalised bytes must convert back exactly, else nothing is returned.
    if (!stdx::ToUtf16Path(stdx::nstring(spelled.c_str(), spelled.size()), &normal)) {
        return std::nullopt;
    }
    return normal;
}

}  // namespace core
