// Window-label globs: "*" is the only metacharacter.
#include "url/url.hpp"

namespace url {

// Greedy match with a single backtrack point: on a mismatch the last "*" takes
// one more character. Linear in practice, O(n*m) at worst, no recursion.
bool LabelGlob::matches(std::string_view label) const {
  std::string_view pattern = pattern_;
  size_t p = 0, l = 0;
  size_t star = std::string_view::npos, star_label = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_label = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++star_label;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace url
