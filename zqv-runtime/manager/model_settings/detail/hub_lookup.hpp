#pragma once
// Finding one GGUF file in a model-hub repository and describing it as a
// custom model. The lookup is pure over a GET task, so it runs against any
// hub (a fake one in tests).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/http/request.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-records/settings/models.hpp"

namespace zqv::runtime {

// The most a hub answer (a model record, a file listing) may hold.
inline constexpr std::size_t kMaxHubAnswerBytes = std::size_t{8} << 20;

// One GET of a hub address: the answer, none when its body grew past
// `kMaxHubAnswerBytes`, or the transport's failure.
using HubGet = std::function<async::Task<Result<std::optional<http::Response>>>(std::string url)>;

// The longest repository name taken ("owner/name").
inline constexpr std::size_t kMaxHubRepoBytes = 256;

// The repository name trimmed, with "/" cut from both ends; "hubBadRepo" {repo}
// unless it reads owner "/" name in at most kMaxHubRepoBytes.
Result<std::string> clean_hub_repo(std::string_view repo);

// A hub answer as JSON: "hubUnreachable" for a transport failure,
// "hubGated" for 401 and 403, "hubNotFound" for 404, "hubFailed" {status}
// for any other status but 200, "hubTooLarge" {repo, maxMib} for one past
// the limit; a 200 whose body isn't JSON is a plain error.
Result<json::Value> hub_json(Result<std::optional<http::Response>> answer, std::string_view repo);

// Looks the repository up at `hub_address` and picks the file `pattern` names;
// "hubBadFileName" {repo, file} when the hub lists it under a name that is
// no plain file name (an absolute path, "..").
async::Task<Result<CustomModel>> find_hub_model(std::string hub_address, std::string repo, std::string pattern,
                                                HubGet get);

// The display name of a hub file: its last path part without ".gguf" endings.
std::string hub_display_name(std::string_view path);

}  // namespace zqv::runtime
