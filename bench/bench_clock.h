// The clock the in-process benchmarks read: a steady clock in
// milliseconds, and the upper median of a run's samples. Header-only.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

inline double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The upper median of the samples; -1 when there are none.
inline double upper_median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1.0 : v[v.size() / 2];
}

}  // namespace bench
