/*
 * Remembers the values that chosen variables had when first recorded, in a mutex-guarded map, and
 * lays them over the current `environ` whenever a child's environment is built.
 */
#include "zqv-core/proc/inherited.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

extern char** environ;

namespace zqv::proc {
namespace {

struct Kept {
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>, std::less<>> values;
};

Kept& kept() {
  static Kept k;
  return k;
}

}  // namespace

void keep_for_children(const char* name) {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  // A repeated call keeps the first record, even if the variable has changed since.
  if (k.values.contains(name)) return;
  const char* value = std::getenv(name);
  k.values.emplace(name, value ? std::optional<std::string>(value) : std::nullopt);
}

std::vector<std::string> inherited_environment() {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // Kept names are added from the map below, so a changed value in `environ` never reaches the
    // list.
    if (k.values.contains(text.substr(0, text.find('=')))) continue;
    entries.emplace_back(text);
  }
  for (const auto& [name, value] : k.values)
    if (value) entries.push_back(name + "=" + *value);
  return entries;
}

}  // namespace zqv::proc
