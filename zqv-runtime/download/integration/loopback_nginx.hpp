#pragma once
// The shared loopback nginx, under the name the download tests use.

#include "zqv-core/testing/loopback_nginx.hpp"

namespace zqv::runtime::download::testing {

using LoopbackNginx = zqv::test::LoopbackNginx;

}  // namespace zqv::runtime::download::testing
