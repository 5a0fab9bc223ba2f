#pragma once
// Registration of the "app:" and "zqvframe:" schemes on the app's web context.

#include "zqv-shell/detail/gtk/app_impl.hpp"
#include "zqv-shell/scheme.hpp"

namespace zqv::shell::gtk {

// Answers a scheme request with the response (main thread).
void respond(WebKitURISchemeRequest* request, SchemeResponse response);

// Registers both schemes (secure; "app:" also CORS-enabled for fetch) on
// app.context. Must run before the first page loads.
void register_schemes(App::Impl& app);

}  // namespace zqv::shell::gtk
