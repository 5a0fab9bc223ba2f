#pragma once
// Whether a text names a model-hub repository: "owner/name".

#include <cstddef>
#include <string_view>

namespace zqv::runtime {

// The longest name taken. The hub keeps an owner and a repository name to 96
// characters each; anything much longer is pasted by mistake.
inline constexpr std::size_t kMaxHubRepoBytes = 256;

// True for an owner and a name joined by one "/": ASCII letters, digits,
// "_", "." and "-", the owner starting with a letter or digit, neither part
// empty, at most `kMaxHubRepoBytes` in all.
bool is_hub_repo(std::string_view name);

}  // namespace zqv::runtime
