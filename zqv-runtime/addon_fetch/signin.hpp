#pragma once
// Registering this app as an OAuth client of a remote add-on server: the
// server is probed, its protected-resource and authorization-server
// metadata found, and a public native client registered for the loopback
// callback the agent will listen on.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/http/client.hpp"

namespace zqv::runtime::addons {

inline constexpr std::chrono::seconds kSignInRequestLimit{15};
inline constexpr std::chrono::seconds kSignInLimit{40};

// The web client of one sign-in: no redirects of its own (they are followed
// hop by hop under the sign-in's rule).
Result<http::Client> sign_in_web_client();

// The client id; none when the server offers no registration this app can
// use (nothing is sent to an address that isn't allowed). Problems:
// "badRequest" (the address doesn't parse), "addonSignInUnreachable" (param
// "host"; the transport's text, or "registering: ..."),
// "addonSignInLocalAddress" (params "host" and "address": the server sent
// the sign-in to this computer or a local network it isn't on itself).
async::Task<Result<std::optional<std::string>>> discover_and_register_oauth_client(http::Client& client,
                                                                                   std::string server,
                                                                                   std::uint16_t port);

// A listening socket on 127.0.0.1 at the port could be made just now.
bool callback_port_is_free(std::uint16_t port);
// The server's first free callback candidate; callback_port_for when all
// 700 are taken.
std::uint16_t choose_callback_port(std::string_view server);

}  // namespace zqv::runtime::addons
