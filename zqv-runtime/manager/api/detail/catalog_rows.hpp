#pragma once
// The model page's rows and the fit of one model under given runtime
// settings. Works on copies of the settings and a hardware report; looks at
// the file system only to see which files are there.

#include <optional>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-records/folders/folders.hpp"
#include "zqv-records/settings/settings.hpp"
#include "zqv-records/state/hardware.hpp"
#include "zqv-records/state/status.hpp"

namespace zqv::runtime {

// How the model would run: "deviceUnavailable" when the settings name a
// device the report doesn't list.
Result<SlotsInfo> assess_model_fit(const ModelEntry& model, const Hardware& hardware, const RuntimeSettings& runtime);

// One row per model of the model list, in its order; without a hardware
// report every row's fit is none.
std::vector<ModelRow> catalog_rows(const Settings& settings, const RuntimeFolders& folders,
                                   const std::optional<Hardware>& hardware);

}  // namespace zqv::runtime
