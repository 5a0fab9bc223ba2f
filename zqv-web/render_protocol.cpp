#include "zqv-web/render_protocol.hpp"

#include <array>
#include <map>
#include <set>

#include "zqv-core/json/content.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::web {
namespace {

using json::Content;

// The record's fields by name, after the shape rules: an object without
// repeated keys, or an array of values in field order.
std::optional<std::map<std::string_view, const Content*>> fields_of(const Content& root,
                                                                    std::initializer_list<std::string_view> order) {
  std::map<std::string_view, const Content*> fields;
  if (root.kind == Content::Kind::array) {
    std::size_t i = 0;
    for (std::string_view name : order) {
      if (i < root.elements.size()) fields.emplace(name, &root.elements[i]);
      ++i;
    }
    return fields;
  }
  if (root.kind != Content::Kind::object) return std::nullopt;
  std::set<std::string_view> seen;
  for (const Content::Member& member : root.members) {
    if (!seen.insert(member.key).second) return std::nullopt;
    for (std::string_view name : order)
      if (member.key == name) fields.emplace(name, &member.value);
  }
  return fields;
}

std::optional<Content> parse_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  Result<Content> parsed = json::parse_content(line);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Each reader: absent → default, wrong type → false.
bool read_string(const std::map<std::string_view, const Content*>& f, std::string_view name, std::string& out) {
  const auto it = f.find(name);
  if (it == f.end()) return true;
  if (it->second->kind != Content::Kind::string) return false;
  out = it->second->string;
  return true;
}
bool read_u64(const std::map<std::string_view, const Content*>& f, std::string_view name, std::uint64_t& out) {
  const auto it = f.find(name);
  if (it == f.end()) return true;
  if (it->second->kind != Content::Kind::u64) return false;
  out = it->second->u64;
  return true;
}
bool read_bool(const std::map<std::string_view, const Content*>& f, std::string_view name, bool& out) {
  const auto it = f.find(name);
  if (it == f.end()) return true;
  if (it->second->kind != Content::Kind::boolean) return false;
  out = it->second->boolean;
  return true;
}
bool read_strings(const std::map<std::string_view, const Content*>& f, std::string_view name,
                  std::vector<std::string>& out) {
  const auto it = f.find(name);
  if (it == f.end()) return true;
  if (it->second->kind != Content::Kind::array) return false;
  for (const Content& element : it->second->elements) {
    if (element.kind != Content::Kind::string) return false;
    out.push_back(element.string);
  }
  return true;
}

}  // namespace

std::string serialize_request(const RenderRequest& request) {
  // Written by hand to keep the key order.
  return "{\"id\":" + std::to_string(request.id) + ",\"url\":" + json::to_compact(json::Value(request.url)) +
         ",\"timeout_ms\":" + std::to_string(request.timeout_ms) + "}";
}

std::string serialize_hello(const RenderHello& hello) {
  json::Value out = json::Value::object();
  if (hello.ready) out["engine"] = hello.engine;
  out["error"] = hello.error;
  out["ready"] = hello.ready;
  return json::to_compact(out);
}

std::string serialize_response(const RenderResponse& response) {
  json::Value out = json::Value::object();
  out["blocked"] = response.blocked;
  out["error"] = response.error;
  out["final_url"] = response.final_url;
  out["html"] = response.html;
  out["id"] = response.id;
  out["ok"] = response.ok;
  out["settle_ms"] = response.settle_ms;
  out["title"] = response.title;
  out["why"] = response.why;
  return json::to_compact(out);
}

std::optional<RenderHello> parse_hello_line(std::string_view line) {
  const std::optional<Content> root = parse_line(line);
  if (!root) return std::nullopt;
  const auto fields = fields_of(*root, {"ready", "engine", "error"});
  if (!fields || !fields->contains("ready")) return std::nullopt;
  RenderHello hello;
  if (!read_bool(*fields, "ready", hello.ready) || !read_string(*fields, "engine", hello.engine) ||
      !read_string(*fields, "error", hello.error))
    return std::nullopt;
  return hello;
}

std::optional<RenderRequest> parse_request_line(std::string_view line) {
  const std::optional<Content> root = parse_line(line);
  if (!root) return std::nullopt;
  const auto fields = fields_of(*root, {"id", "url", "timeout_ms"});
  if (!fields || !fields->contains("id") || !fields->contains("url") || !fields->contains("timeout_ms"))
    return std::nullopt;
  RenderRequest request;
  if (!read_u64(*fields, "id", request.id) || !read_string(*fields, "url", request.url) ||
      !read_u64(*fields, "timeout_ms", request.timeout_ms))
    return std::nullopt;
  return request;
}

std::optional<RenderResponse> parse_response_line(std::string_view line) {
  const std::optional<Content> root = parse_line(line);
  if (!root) return std::nullopt;
  const auto fields =
      fields_of(*root, {"id", "ok", "error", "final_url", "title", "html", "settle_ms", "why", "blocked"});
  if (!fields || !fields->contains("id") || !fields->contains("ok")) return std::nullopt;
  RenderResponse r;
  if (!read_u64(*fields, "id", r.id) || !read_bool(*fields, "ok", r.ok) || !read_string(*fields, "error", r.error) ||
      !read_string(*fields, "final_url", r.final_url) || !read_string(*fields, "title", r.title) ||
      !read_string(*fields, "html", r.html) || !read_u64(*fields, "settle_ms", r.settle_ms) ||
      !read_string(*fields, "why", r.why) || !read_strings(*fields, "blocked", r.blocked))
    return std::nullopt;
  return r;
}

}  // namespace zqv::web
