#pragma once
// The words that report a failed installation: a first line that names the
// failure and a second that says which file it concerns and why, in the
// language of the run. The installer's error box and dpk show the same text.
#include "stdx/String.h"

#include <cstdint>

namespace install {

// The system's reason for a result code of the file layer: "not found" for
// 2 and 3, "a file in the way" for kNotADirectory, "disk full" for 112, "locked" for 33, "no memory" for 8, a link
// not followed for kLinkRefused, another disk for kNotSameDevice, another
// user's unfinished installation for kAccessDenied, and for every other code
// a sentence that gives its number.
stdx::ustring ReasonFor(std::uint32_t code);

// The text of IDS_INSTALL_ERROR, a line break, and the file with the reason
// (IDS_ERROR_DETAIL); the reason alone when no file is concerned.
stdx::ustring FailureMessage(const stdx::ustring& file, const stdx::ustring& reason);

}  // namespace install
