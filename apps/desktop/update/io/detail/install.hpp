#pragma once
// Runs an install plan (apps/desktop/update/install_plan.hpp) on disk. The
// package is a gzip-compressed tar whose one top folder holds exactly the
// app's files; it has been checked (size, digest, signature) as a whole
// before it gets here. Blocking; run it on the blocking pool.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "apps/desktop/update/install_plan.hpp"
#include "zqv-core/base/result.hpp"

namespace zqv::update {

// Called after each step that ran, with its index (tests stop the process there).
using AfterStep = std::function<void(std::size_t)>;

// Runs `steps` in order. The first failing step before the switch ends the
// run with its error, and the app is still the old version, whole; tidy
// steps after it only log their failures.
Result<void> run_install(const std::vector<InstallStep>& steps, const AppFiles& files, std::string_view package,
                         const AfterStep& after_step = {});

}  // namespace zqv::update
