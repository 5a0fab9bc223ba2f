#pragma once
// The models an outside service or a server offers, fetched live with the
// person's key. The list logic is pure over a fetch function; `probe_endpoint`
// is the one request the fetch makes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/http/headers.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-records/state/offered_models.hpp"
#include "zqv-runtime/manager/detail/endpoints.hpp"

namespace zqv::http {
class Client;
}

namespace zqv::runtime {

// One GET of a list address with the key headers; the JSON answer or the
// endpoint problem.
using ListFetch = std::function<async::Task<Result<json::Value>>(const std::string& url, const http::Headers& headers)>;

// `service` none: an OpenAI-compatible server at `address`. A key of only
// white space counts as none. `service` and `address` must outlive the task.
async::Task<Result<std::vector<OfferedModel>>> list_offered_models(const ModelService* service,
                                                                   std::string_view address,
                                                                   std::optional<std::string> key, Purpose purpose,
                                                                   ListFetch fetch);

// The image-model list address of a service, or none.
std::optional<std::string> image_models_url(std::string_view service_id, std::string_view base_url);

// One GET of the list address `url` with a 30-second limit, redirects as
// the client follows them (the key headers only within the address's own
// origin): "endpointUnreachable", "endpointKeyRejected" or "endpointNoModels"
// with "url" the address the person knows, `shown` (and "status").
async::Task<Result<json::Value>> probe_endpoint(http::Client& client, std::string url, std::string shown,
                                                http::Headers headers);

// The live list through `probe_endpoint` with the manager's client: what a
// service (or, without one, the server at `address`) offers.
async::Task<Result<std::vector<OfferedModel>>> offered_models(const ModelService* service, std::string address,
                                                              std::optional<std::string> key, Purpose purpose);

}  // namespace zqv::runtime
