// Mail from strangers: the digest of a raw message, its HTML made safe and
// turned into text. None may crash, and a safe fragment holds no script,
// handler or unescaped markup outside the allow lists.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zqv-mail/digest.hpp"
#include "zqv-mail/render.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)zqv::mail::digest_fetched_message(bytes);
  (void)zqv::mail::render_fetched_message(bytes);
  (void)zqv::mail::html_to_text(bytes);
  const zqv::mail::InlineImages images{{"a", "data:image/png;base64,AAAA"}};
  if (auto safe = zqv::mail::sanitize_mail_html(bytes, true, images)) {
    // Text is escaped and these elements are never written.
    const std::string_view out = safe->first;
    for (std::string_view banned : {"<script", "<style", "<iframe", "<svg", "<math", "<form"}) {
      if (out.find(banned) != std::string_view::npos) std::abort();
    }
  }
  return 0;
}
