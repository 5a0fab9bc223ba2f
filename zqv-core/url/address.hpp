#pragma once
// Addresses as browsers write them: the path with its dot segments removed
// and the path, query and fragment percent-encoded; relative references
// (redirect targets, links) resolved against a base address.

#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/url/url.hpp"

namespace zqv::url {

// `url` with its path, query and fragment in browser form. Other schemes
// than the special ones keep theirs as written.
Url normalized(Url url);

// An absolute address in browser form.
Result<Url> parse_address(std::string_view text);

// `reference` read against `base`: a whole address, "//host/x", "/x", "x",
// "../x", "?q" or "#f".
Result<Url> resolve(const Url& base, std::string_view reference);

// The address as text: "https://example.com/a?b#c".
std::string serialize(const Url& url);

// The path alone: from the rest up to "?" or "#".
std::string_view path_of(const Url& url);

}  // namespace zqv::url
