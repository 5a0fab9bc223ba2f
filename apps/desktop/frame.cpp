/*
 * Answers requests on the frame scheme with one of two built-in pages and a content security
 * policy. frame_scheme_response picks the page by path, the page's own function builds the policy,
 * and respond turns both into status, body and headers. The mail page's policy can name its script
 * by hash, so the hash and the served body must come from the same text with the same line
 * endings.
 */
#include "apps/desktop/frame.hpp"

#include <cstdio>
#include <cstdlib>

#include "apps/desktop/frame_pages.hpp"
#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/text/replace.hpp"

namespace zqv::desktop {
namespace {

constexpr std::string_view kHtmlFramePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
    "base-uri 'none'; form-action 'none'";

// The mail page as served: CR LF made LF, the policy placeholder removed.
const std::string& mail_page_body() {
  // Built once on first use. Line endings are changed just as in frame_script_hash; otherwise the
  // browser's hash of the served script could differ from the one in the policy.
  static const std::string body = text::replace_all(text::replace_all(kMailFramePage, "\r\n", "\n"), "<!--csp-->", "");
  return body;
}

[[noreturn]] void broken_page(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// A refused request gets a 404 without the page, but still carries the policy and the other
// headers.
shell::SchemeResponse respond(bool found, std::string_view body, std::string_view policy) {
  shell::SchemeResponse response;
  response.status = found ? 200 : 404;
  if (found) response.body = std::string(body);
  response.headers = {
      {"Content-Type", "text/html; charset=utf-8"},
      {"Content-Security-Policy", std::string(policy)},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
  };
  return response;
}

struct MailPath {
  bool known;
  bool hashed;  // only the page's own script may run
  bool remote;  // images may load over https
};

// Paths match exactly, so "/mail-remote" is known while "/mail/" or "/mailbox" is refused.
MailPath classify_mail_path(std::string_view path) {
  if (path == "/mail") return {true, true, false};
  if (path == "/mail-remote") return {true, true, true};
  if (path == "/mail-compat") return {true, false, false};
  if (path == "/mail-compat-remote") return {true, false, true};
  return {false, true, false};  // refused, under the strictest policy
}

}  // namespace

// Hashes exactly what lies between the tags, as a browser does for a script hash. In
// "a<script>x</script>" open is 1, start is 9 and close is 10, so only "x" is hashed.
std::optional<std::string> frame_script_hash(std::string_view page_text) {
  const std::string page = text::replace_all(page_text, "\r\n", "\n");
  const std::size_t open = page.find("<script>");
  const std::size_t close = page.find("</script>");
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  const std::size_t start = open + std::string_view("<script>").size();
  const std::string_view script = std::string_view(page).substr(start, close - start);
  return crypto::base64_encode(crypto::digest_bytes(crypto::sha256(script)));
}

const std::string& mail_frame_script_hash() {
  static const std::string hash = [] {
    // The built-in page always has its script; a change that broke it must
    // not ship a policy that blocks every script.
    if (kMailFramePage.find("<script>") == std::string_view::npos) broken_page("the frame has a script");
    if (kMailFramePage.find("</script>") == std::string_view::npos) broken_page("the frame's script ends");
    // The checks above make sure both tags are there before the optional is dereferenced.
    return *frame_script_hash(kMailFramePage);
  }();
  return hash;
}

shell::SchemeResponse html_frame_response(std::string_view method, std::string_view path) {
  return respond(method == "GET" && path == "/", kHtmlFramePage, kHtmlFramePolicy);
}

shell::SchemeResponse mail_frame_response(std::string_view method, std::string_view path) {
  const MailPath kind = classify_mail_path(path);
  // A hash source is written in single quotes with the "sha256-" prefix. The compat paths allow
  // any inline script instead.
  const std::string scripts =
      kind.hashed ? "'sha256-" + mail_frame_script_hash() + "'" : std::string("'unsafe-inline'");
  const std::string policy = "default-src 'none'; script-src " + scripts + "; style-src 'unsafe-inline'; img-src " +
                             (kind.remote ? "data: https:" : "data:") + "; base-uri 'none'; form-action 'none'";
  return respond(method == "GET" && kind.known, mail_page_body(), policy);
}

shell::SchemeResponse frame_scheme_response(const shell::SchemeRequest& request) {
  // An empty path is treated as "/", so it gets the HTML page.
  const std::string_view path = request.path.empty() ? std::string_view("/") : std::string_view(request.path);
  // Only the first five characters are compared, so "/mailbox" also lands on the mail side and is
  // refused there.
  if (path.substr(0, 5) == "/mail") return mail_frame_response(request.method, path);
  return html_frame_response(request.method, path);
}

}  // namespace zqv::desktop
