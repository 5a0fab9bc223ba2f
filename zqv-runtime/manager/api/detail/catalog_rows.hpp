#pragma once
// The model page's rows. Works on a copy of the settings; looks at the file
// system only to see which files are there.

#include <vector>

#include "zqv-records/folders/folders.hpp"
#include "zqv-records/settings/settings.hpp"
#include "zqv-records/state/status.hpp"
#include "zqv-runtime/manager/local_server/local_server.hpp"

namespace zqv::runtime {

// One row per model of the model list, in its order, with no fit yet; and
// for each row what its fit is worked out from.
struct CatalogListing {
  std::vector<ModelRow> rows;
  std::vector<FitSubject> subjects;
};

CatalogListing catalog_rows(const Settings& settings, const RuntimeFolders& folders);

}  // namespace zqv::runtime
