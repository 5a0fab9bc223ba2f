/*
 * Resolves a repository name and a file pattern to a CustomModel with a fixed revision, size and
 * checksum. find_hub_model cleans the name, fetches the model record for its revision, then
 * fetches the file listing at that revision and picks one file from it. Both answers go through
 * hub_json, which turns transport failures, statuses and oversized bodies into problems before any
 * field is read. The network is reached only through the `get` passed in.
 */
#include "zqv-runtime/manager/model_settings/detail/hub_lookup.hpp"

#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/home/custom_models.hpp"
#include "zqv-runtime/manager/downloads/detail/model_download.hpp"
#include "zqv-runtime/manager/model_settings/detail/hub_repo.hpp"

namespace zqv::runtime {
namespace {

// Accepts null and non-objects, so lookups can be chained without a check between them. The result
// points into the given object and is valid only as long as that is.
const json::Value* member(const json::Value* object, const char* name) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(name);
  return it == object->end() ? nullptr : &*it;
}

// Fractions, strings and negative numbers give nothing, so a malformed size counts as a missing
// one.
std::optional<std::uint64_t> non_negative(const json::Value* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace

Result<std::string> clean_hub_repo(std::string_view repo) {
  // Spaces go first, then slashes: " /owner/name/ " becomes "owner/name". Spaces uncovered by
  // cutting a slash stay and make the name invalid.
  std::string_view cleaned = text::trim(repo);
  while (!cleaned.empty() && cleaned.front() == '/') cleaned.remove_prefix(1);
  while (!cleaned.empty() && cleaned.back() == '/') cleaned.remove_suffix(1);
  if (!is_hub_repo(cleaned)) {
    return fail(Problem("hubBadRepo").with_string_param("repo", text::quoted_input(cleaned)).into_error());
  }
  return std::string(cleaned);
}

// The two layers mean different things: an error is a transport failure, an empty optional a body
// past the limit. Both must be ruled out before the response is dereferenced.
Result<json::Value> hub_json(Result<std::optional<http::Response>> answer, std::string_view repo) {
  // A lookup downloads nothing yet: its failures are the hub's, in words of their own.
  if (!answer) return fail(Problem("hubUnreachable").with_detail(answer.error().message()).into_error());
  if (!*answer) {
    return fail(Problem("hubTooLarge")
                    .with_str_param("repo", repo)
                    .with_u64_param("maxMib", kMaxHubAnswerBytes >> 20)
                    .into_error());
  }
  const http::Response& response = **answer;
  const int status = response.status;
  if (status == 401 || status == 403) return fail(Problem("hubGated").with_str_param("repo", repo).into_error());
  if (status == 404) return fail(Problem("hubNotFound").with_str_param("repo", repo).into_error());
  if (status != 200) {
    return fail(Problem("hubFailed").with_u16_param("status", static_cast<std::uint16_t>(status)).into_error());
  }
  Result<json::Value> body = json::parse(response.body);
  if (!body) return fail(body.error().context("reading Hugging Face's answer"));
  return body;
}

// Repeated endings all go, so "sub/model.gguf.gguf" shows as "model"; the match is case-sensitive.
std::string hub_display_name(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  while (name.ends_with(".gguf")) name.remove_suffix(5);
  return std::string(name);
}

// The strings are taken by value so that they live in the coroutine frame across each co_await;
// `wanted` is a view into one of them.
async::Task<Result<CustomModel>> find_hub_model(std::string hub_address, std::string repo_text, std::string pattern,
                                                HubGet get) {
  ZQV_CO_TRY(const std::string repo, clean_hub_repo(repo_text));
  const std::string_view wanted = text::trim(pattern);
  std::string api(hub_address);
  while (!api.empty() && api.back() == '/') api.pop_back();
  api += "/api/models/" + repo;

  ZQV_CO_TRY(json::Value model, hub_json(co_await get(api), repo));
  const json::Value* sha = member(&model, "sha");
  // Without a revision there is nothing to pin the listing and the download to, so the lookup ends
  // here.
  if (!sha || !sha->is_string()) co_return fail(Problem("hubNotFound").with_str_param("repo", repo).into_error());
  const std::string revision = sha->get<std::string>();

  // Asking for the listing by revision, not by branch, keeps path, size and checksum from one
  // commit even if the repository changes between the two requests. The recursive form also lists
  // files in subfolders.
  std::string tree_url = api + "/tree/" + revision + "?recursive=true";
  ZQV_CO_TRY(json::Value listing, hub_json(co_await get(std::move(tree_url)), repo));
  ZQV_CO_TRY(const json::Value chosen, home::pick_hub_file(listing, repo, wanted));

  const json::Value* path_value = member(&chosen, "path");
  const std::string path = path_value && path_value->is_string() ? path_value->get<std::string>() : "";
  const json::Value* lfs = member(&chosen, "lfs");
  // Read from the LFS record, where the id is the SHA-256 of the content. A file without that
  // record has no usable checksum and is refused below, even if its size is known.
  const json::Value* oid = member(lfs, "oid");
  std::optional<std::uint64_t> size = non_negative(member(lfs, "size"));
  if (!size) size = non_negative(member(&chosen, "size"));
  if (!size || !oid || !oid->is_string()) {
    co_return fail(Problem("hubNoChecksum").with_string_param("file", path).into_error());
  }
  // The path becomes a file name under the models folder: the hub's list,
  // not the person's request, holds a name that can't be one.
  if (!safe_model_file_name(path)) {
    co_return fail(Problem("hubBadFileName")
                       .with_str_param("repo", repo)
                       .with_string_param("file", text::clean_display_text(path))
                       .into_error());
  }

  CustomModel custom;
  // Built without the revision, so looking the same file up after an update gives the same id, and
  // adding it replaces the older entry.
  custom.id = "hub:" + repo + "/" + path;
  custom.display_name = hub_display_name(path);
  custom.source = CustomHub{FileSource{repo, revision, path, *size, oid->get<std::string>()}};
  co_return custom;
}

}  // namespace zqv::runtime
