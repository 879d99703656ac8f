/*
 * Keeps a timer's samples in two lists, by arrival and by value, beside a running average; an
 * insertion or a removal must reach both lists or they drift apart.
 */
#include "qri/timer.h"

#include <algorithm>
#include <cstring>

namespace qri {

void timer_add_sample(Timer& timer, Timer_Sample sample) {
  const auto at = std::lower_bound(timer.sorted.begin(), timer.sorted.end(), sample.value,
                                   [](const Timer_Sample& s, double v) { return s.value < v; });
  timer.sorted.insert(at, sample);
  timer.samples.push_back(sample);
  // A copy, since the erase below removes the front element.
  const Timer_Sample oldest = timer.samples.front();
  if (oldest.time < sample.time - TIMER_WINDOW_SECONDS) {
    timer.samples.erase(timer.samples.begin());
    // The same sample bit for bit: equal values from other times stay.
    const auto same = std::find_if(timer.sorted.begin(), timer.sorted.end(),
                                   [&](const Timer_Sample& s) { return std::memcmp(&s, &oldest, sizeof s) == 0; });
    if (same != timer.sorted.end()) timer.sorted.erase(same);
  }
  // With average 10, value 20 and smoothing 0.1 the result is 11.
  timer.average += (sample.value - timer.average) * timer.smoothing;
}

}  // namespace qri
