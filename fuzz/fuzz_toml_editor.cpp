// The TOML editor: any bytes give a document or an error; a document
// prints back byte for byte, and an edited one still reads.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zqv-core/toml/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zqv::Result<zqv::toml::Document> doc = zqv::toml::Document::parse(text);
  if (!doc) return 0;
  if (doc->to_string() != text) std::abort();
  doc->root().insert("model", "gpt-5");
  doc->root().remove("model_provider");
  if (!zqv::toml::Document::parse(doc->to_string())) std::abort();
  return 0;
}
