// Test helper: renders one raw message file as the Mail page would and
// prints the result as one JSON line {"text", "html", "remoteHtml",
// "blockedImages"}; exit 1 when the message can't be read.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "zqv-core/json/record.hpp"
#include "zqv-mail/render.hpp"

namespace {

struct Out {
  std::string text;
  std::optional<std::string> html;
  std::optional<std::string> remote_html;
  std::uint64_t blocked_images = 0;
};

zqv::json::Fields<Out> describe(zqv::json::Tag<Out>) {
  return zqv::json::Fields<Out>("Rendered")
      .req("text", &Out::text)
      .opt("html", &Out::html)
      .opt("remoteHtml", &Out::remote_html)
      .req("blockedImages", &Out::blocked_images);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string raw{std::istreambuf_iterator<char>(in), {}};
  auto rendered = zqv::mail::render_fetched_message(raw);
  if (!rendered) return 1;
  Out out{rendered->text, rendered->html, rendered->remote_html, rendered->blocked_images};
  auto text = zqv::json::write_compact(out);
  if (!text) return 1;
  std::fwrite(text->data(), 1, text->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
