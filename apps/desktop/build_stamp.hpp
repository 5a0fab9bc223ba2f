#pragma once
// The build's stamp, written at configure time into a generated source of
// its own (apps/desktop/build_stamp.cpp.in).

#include <string_view>

namespace zqv::desktop::stamp {
extern const std::string_view kGitSha;
// The release tag on the commit; empty when it carries none.
extern const std::string_view kGitTag;
// "YYYY-MM-DDTHH:MM:SSZ", the commit's time; empty when it isn't known.
extern const std::string_view kBuiltAt;
}  // namespace zqv::desktop::stamp
