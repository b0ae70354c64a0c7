// Timing for the benchmarks: the median of a few calls, which one slow call on a busy machine
// does not move.
#pragma once
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace kestrune::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle value (the upper of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Median wall time of `runs` calls, in seconds.
inline double median_seconds(const std::function<void()>& call, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    call();
    times.push_back(seconds_since(start));
  }
  return median(std::move(times));
}

// Median wall time of `runs` calls, in milliseconds.
inline double median_ms(const std::function<void()>& call, int runs = 5) { return median_seconds(call, runs) * 1000; }

}  // namespace kestrune::bench
