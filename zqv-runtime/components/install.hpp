#pragma once
// Installing one component: its archives are fetched (resumable, digest
// checked) into the downloads folder, the component's folder is emptied,
// every archive is unpacked into it in order, and the ".installed" marker
// is written last, so a half-done install never counts as installed.

#include <filesystem>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/cancel.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-records/catalog/components.hpp"
#include "zqv-runtime/download/downloader.hpp"

namespace zqv::runtime::components {

struct InstallContext {
  download::DownloadContext download;  // its blocking pool also runs the unpacking
  std::filesystem::path backends;      // one folder per component
  std::filesystem::path downloads;     // the archives while they are fetched
};

// The sum of the archives' sizes: the total every progress report carries.
std::uint64_t component_total_bytes(const Component& component);

// Progress spans all archives: done counts the archives already fetched
// plus the current one's bytes. Errors carry a Problem: the download's own
// ("cancelled", "checksumMismatch", ...), "io" for an archive that doesn't
// unpack; a failed folder removal, marker write or unpacking job is a plain
// error (the caller reports it as "internal"). The downloads stay for a
// resume unless the install succeeded.
async::Task<Result<void>> install_component(InstallContext context, Component component, async::CancelToken token,
                                            download::ProgressSink progress);

}  // namespace zqv::runtime::components
