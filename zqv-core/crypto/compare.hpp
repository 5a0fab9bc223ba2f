#pragma once
// Comparing a secret someone presents with the one we hold. The time taken
// depends only on the lengths, never on where the texts first differ, so a
// caller who can time the answers learns nothing of the secret's bytes.

#include <string_view>

namespace zqv::crypto {

// True when both texts are the same bytes. Texts of different lengths are
// unequal at once: only the length can be learnt, and our keys have a fixed one.
bool secret_equals(std::string_view given, std::string_view expected);

}  // namespace zqv::crypto
