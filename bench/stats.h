// The median of one figure over a benchmark's repetitions, with a 95%
// confidence interval that assumes nothing of the figures' distribution
// (order statistics), so a few slow outliers widen it without moving it.
#pragma once

#include <cstddef>
#include <vector>

namespace bench {

struct Interval {
  double median = 0, low = 0, high = 0;
  std::size_t count = 0;
  // The interval's larger half, as a fraction of the median.
  double HalfWidth() const;
};

Interval MedianInterval(std::vector<double> values);

}  // namespace bench
