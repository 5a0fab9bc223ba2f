#pragma once
// wasi:http (types and outgoing-handler) for a tool whose manifest grants
// addresses. Every outgoing request passes the run's NetworkGuard before
// anything touches the network; an allowed one goes out on a fresh
// connection over HTTP/1.1, redirects handed back unfollowed, its request
// and response bodies streamed through wasi:io as the tool writes and reads
// them. A refused one is a pending response that fails at once with
// HTTP-request-denied.

#include <functional>
#include <memory>
#include <string>

#include "zqv-tools/component/wasi.hpp"
#include "zqv-tools/detail/guard.hpp"

namespace zqv::tools {

struct SenderSettings {
  // The roots server certificates are checked against, as PEM; empty: the
  // public roots built into the program.
  std::string roots_pem;
  // https connections reach only public addresses: a granted name that
  // resolves to this machine or its network is refused
  // (destination-IP-prohibited).
  bool https_public_only = true;
};

// The interfaces' names as components import them (without version).
inline constexpr std::string_view kHttpTypes = "wasi:http/types";
inline constexpr std::string_view kHttpOutgoingHandler = "wasi:http/outgoing-handler";

class HttpRun;

// Offers wasi:http in `host` for one run and makes `host` wait through the
// run's event loop. The guard must outlive the run; the returned state must
// live as long as the host. `admitted` runs after each request the guard
// looked at, allowed or not.
std::shared_ptr<HttpRun> serve_http(component::WasiHost& host, NetworkGuard& guard, const SenderSettings& settings,
                                    std::function<void()> admitted = {});

// The public roots built into the program (Debian's ca-certificates list).
std::string_view public_roots_pem();

}  // namespace zqv::tools
