#include "bench/stats.h"

#include <algorithm>
#include <cmath>

namespace bench {

double Interval::HalfWidth() const { return median == 0 ? 0 : std::max(high - median, median - low) / median; }

Interval MedianInterval(std::vector<double> values) {
  Interval r;
  r.count = values.size();
  if (values.empty()) return r;
  std::sort(values.begin(), values.end());
  const double n = static_cast<double>(values.size());
  const std::size_t last = values.size() - 1;
  // The ranks (0-based) between which the median lies with 95% probability:
  // n/2 -/+ 1.96 * sqrt(n) / 2, by the normal approximation to the binomial.
  const double spread = 1.96 * std::sqrt(n) / 2;
  std::size_t low = static_cast<std::size_t>(std::max(0.0, std::floor(n / 2 - spread) - 1));
  std::size_t high = std::min(last, static_cast<std::size_t>(std::ceil(n / 2 + spread)));
  r.median = values.size() % 2 == 1 ? values[last / 2] : (values[last / 2] + values[last / 2 + 1]) / 2;
  r.low = values[low];
  r.high = values[high];
  return r;
}

}  // namespace bench
