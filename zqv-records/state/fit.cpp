/*
 * Keeps two JSON files, the placement cache and the last benchmark result. Nothing stays in memory
 * between calls: a lookup reads the cache file afresh, and storing or forgetting reads it, edits
 * the map and writes all of it back, so changes to one file must run one at a time. Reading treats
 * a bad file as no data, while writing reports its errors.
 */
#include "zqv-records/state/fit.hpp"

#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/os_error.hpp"

namespace zqv::runtime {

// Each described field enters the hash, so slots 1 and 2 give different names. Renaming or adding
// a field in PlacementKey's describe changes the names too, and entries already on disk are no
// longer found.
std::string placement_cache_key(const PlacementKey& key) {
  // The key's compact text can't fail: it holds no paths.
  const std::string text = json::write_compact(key).value_or(std::string());
  const crypto::Sha256Digest digest = crypto::sha256(text);
  return crypto::hex_encode(crypto::digest_bytes(digest));
}

PlacementCache load_placements(const std::filesystem::path& file) {
  Result<std::string> bytes = fs::read_file(file);
  if (!bytes) return {};
  return json::read<PlacementCache>(*bytes).value_or(PlacementCache{});
}

Result<void> save_placements(const std::filesystem::path& file, const PlacementCache& cache) {
  ZQV_TRY(const std::string text, json::write_indented(cache));
  fs::WriteOptions options;
  options.temp = fs::TempName::json_tmp;
  options.create_folders = true;
  return fs::write_atomic(file, text, options);
}

std::optional<Placement> lookup_placement(const std::filesystem::path& file, const PlacementKey& key) {
  PlacementCache cache = load_placements(file);
  const auto found = cache.find(placement_cache_key(key));
  if (found == cache.end()) return std::nullopt;
  return std::move(found->second.placement);
}

Result<void> store_placement(const std::filesystem::path& file, const PlacementKey& key, const Placement& placement) {
  PlacementCache cache = load_placements(file);
  // The key is stored beside the placement because the entry name is a hash, from which
  // forget_model_placements couldn't tell the model.
  cache.insert_or_assign(placement_cache_key(key), Cached{key, placement});
  return save_placements(file, cache);
}

Result<void> forget_model_placements(const std::filesystem::path& file, std::string_view model_sha256) {
  PlacementCache cache = load_placements(file);
  const std::size_t dropped =
      std::erase_if(cache, [&](const auto& entry) { return entry.second.key.model_sha256 == model_sha256; });
  if (dropped == 0) return {};
  return save_placements(file, cache);
}

std::optional<BenchResult> read_bench_file(const std::filesystem::path& file) {
  Result<std::string> bytes = fs::read_file(file);
  if (!bytes) return std::nullopt;
  Result<BenchResult> result = json::read<BenchResult>(*bytes);
  if (!result) return std::nullopt;
  return std::move(result).value();
}

Result<void> write_bench_file(const std::filesystem::path& file, const BenchResult& result) {
  // The text is made before the file is opened, so a failure here leaves the old result in place.
  ZQV_TRY(const std::string text, json::write_indented(result));
  // A bare file name has an empty parent, which create_directories would reject.
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(fs::os_error("create", file.parent_path(), ec.value()));
  }
  ZQV_TRY(fs::File out, fs::open_file(file, fs::Open::create_or_replace));
  ZQV_CHECK(out.write_all(text));
  return out.close();
}

}  // namespace zqv::runtime
