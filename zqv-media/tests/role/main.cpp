// The "--media" role with keys from a JSON file of entry names to texts
// (the product reads the system's credential store):
//   ZQV_MEDIA_TEST_KEYS=keys.json zqv_media_test_role

#include <cstdlib>
#include <filesystem>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-media/lib.hpp"

int main() {
  const char* app = std::getenv("ZQV_APP_DIR");
  const char* keys = std::getenv("ZQV_MEDIA_TEST_KEYS");
  zqv::json::Value table = zqv::json::Value::object();
  if (keys != nullptr) {
    if (auto text = zqv::fs::read_file(keys)) table = zqv::json::parse(*text).value_or(table);
  }
  zqv::Result<std::filesystem::path> folder =
      app != nullptr ? zqv::Result<std::filesystem::path>(std::filesystem::path(app))
                     : zqv::Result<std::filesystem::path>(zqv::fail(zqv::Error("ZQV_APP_DIR isn't set")));
  return zqv::media::media_main(folder, [table](const std::string& name) -> std::optional<std::string> {
    auto it = table.find(name);
    if (it == table.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  });
}
