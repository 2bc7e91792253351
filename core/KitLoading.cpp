/*
 * Runs the trust check on a kit and loads the kit only when the check has not refused it.
 */
#include "core/KitLoading.h"

namespace core {

std::uint32_t LoadCheckedKit(Kit& data, const stdx::ustring& kitPath, const trust::TrustSettings& settings,
                             kit::LoadProgress<files::FileSystem>* progress, trust::KitVerdict* verdict) {
    trust::KitCheck check(kitPath, settings);
    std::uint32_t code = check.Refusal();
    if (code == 0) {
        code = data.Load(kitPath, progress, check.Witness());
    }
    *verdict = check.Verdict();
    return code;
}

}  // namespace core
