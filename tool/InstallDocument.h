#pragma once
// The JSON document of `dpk install --json`.
#include "stdx/String.h"
#include "tool/InstallOptions.h"
#include "tool/InstallResult.h"

namespace dpk {

// Writes the document of `result` to the standard output.
void PrintInstallDocument(const InstallResult& result, const InstallOptions& options, const stdx::ustring& kitPath,
                          const stdx::ustring& directory);

}  // namespace dpk
