#pragma once
// The middle of a benchmark's samples: one busy moment of the machine moves it less than a mean.
#include <algorithm>
#include <vector>

namespace bench {

inline double median(std::vector<double> xs) {
  std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
  return xs[xs.size() / 2];
}

}  // namespace bench
