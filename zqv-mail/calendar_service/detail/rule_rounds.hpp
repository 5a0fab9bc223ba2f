#pragma once
// How an account's repeat rules share its rule time. One looping rule must
// not starve the rules after it: every object first gets a short share, an
// even part of what is left for the objects still to come (within a floor
// and a ceiling), and the objects that ran out of it get a second round
// with a whole object's budget, from what is left then. Only the objects
// that ran out in the end are named for the person.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::mail::calendar {

// The first share of one object's rule work: `left` of the account's rule
// time split evenly between the `objects_left` (this one included), no more
// than `most` and no less than `least`.
std::chrono::milliseconds first_share(std::chrono::steady_clock::duration left, std::size_t objects_left,
                                      std::chrono::milliseconds least, std::chrono::milliseconds most);

// What names an object for the person: the title of its first event, or
// the last part of its address when that has none.
std::string object_name(std::string_view data, std::string_view href);

// The technical text of the objects whose rules weren't worked out.
std::string stopped_rules_text(std::string_view reason, const std::vector<std::string>& names);

}  // namespace zqv::mail::calendar
