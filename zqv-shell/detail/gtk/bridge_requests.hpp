#pragma once
// The WebKit side of the page bridge: the page's calls and its events
// request, posted to the app's own origin (see zqv-shell/bridge.hpp). All on
// the main thread.

#include <string_view>
#include <vector>

#include "zqv-shell/bridge.hpp"
#include "zqv-shell/detail/gtk/app_impl.hpp"

namespace zqv::shell::gtk {

// True for the POSTs the bridge serves: a call or the events request.
bool is_bridge_request(std::string_view method, std::string_view path);

// Serves one bridge request: answers a call once the app's reply comes, and
// holds the events request until there is an event for the page.
void serve_bridge_request(App::Impl& app, WebKitURISchemeRequest* request, std::string_view path);

// Hands events to the window's page, in order: in one answer at once when
// its events request waits, else with the next one.
void send_page_events(Window::Impl& w, std::vector<PageEvent> events);

// The page is gone or replaced: its waiting events request is answered
// empty and the events not yet collected are dropped.
void end_page_events(Window::Impl& w);

}  // namespace zqv::shell::gtk
