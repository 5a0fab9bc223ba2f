// The "--web" role in "ZQV_APP_DIR" with a credential store in memory; a key
// given as the first argument is stored as the Tavily key.

#include <cstdlib>
#include <memory>

#include "zqv-core/secrets/memory_store.hpp"
#include "zqv-web/detail/settings.hpp"
#include "zqv-web/lib.hpp"

int main(int argc, char** argv) {
  auto store = std::make_shared<zqv::secrets::MemoryCredentialStore>();
  if (argc > 1 && !store->set(zqv::web::kTavilyKeyEntry, argv[1])) return 3;
  const char* dir = std::getenv("ZQV_APP_DIR");
  zqv::Result<std::filesystem::path> folder =
      dir ? zqv::Result<std::filesystem::path>(std::filesystem::path(dir)) : zqv::fail("no home directory");
  return zqv::web::web_main(folder, store);
}
