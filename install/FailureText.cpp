/*
 * Maps file-layer result codes to localized reasons, and joins a reason with the file it concerns
 * under the installation error heading.
 */
#include "install/FailureText.h"

#include "fs/FileSystem.h"
#include "l10n/MessageTable.h"
#include "stdx/Utf8.h"

#include <string>

namespace install {

stdx::ustring ReasonFor(std::uint32_t code) {
    switch (code) {
    // A missing entry and a missing parent both read as not found.
    case files::kNotFound:
    case files::kNoParent:
        return l10n::GetMessage("IDS_REASON_NOTFOUND");
    case files::kNotADirectory:
        return l10n::GetMessage("IDS_REASON_INTHEWAY");
    case files::kDiskFull:
        return l10n::GetMessage("IDS_REASON_DISKFULL");
    case files::kLocked:
        return l10n::GetMessage("IDS_REASON_LOCKED");
    case files::kNotEnoughMemory:
        return l10n::GetMessage("IDS_REASON_NOMEMORY");
    case files::kLinkRefused:
        return l10n::GetMessage("IDS_REASON_LINK");
    case files::kNotSameDevice:
        return l10n::GetMessage("IDS_REASON_OTHERDISK");
    case files::kAccessDenied:
        return l10n::GetMessage("IDS_REASON_FOREIGN");
    // Every other code, for example 5, is named by number: the code placeholder gets the decimal
    // text "5".
    default:
        return l10n::FillPlaceholders(l10n::GetMessage("IDS_REASON_OTHER"),
                                      {{u"code", stdx::FromUtf8(std::to_string(code).c_str())}});
    }
}

stdx::ustring FailureMessage(const stdx::ustring& file, const stdx::ustring& reason) {
    const stdx::ustring detail =
        file.empty() ? reason
                     : l10n::FillPlaceholders(l10n::GetMessage("IDS_ERROR_DETAIL"), {{u"file", file}, {u"reason", reason}});
    // The heading always comes first, on a line of its own, whatever the detail.
    return l10n::GetMessage("IDS_INSTALL_ERROR") + u"\n" + detail;
}

}  // namespace install
