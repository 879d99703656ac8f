#pragma once
// GPU timer samples: the last five seconds of a timer's values, the same
// samples ordered by value, and a smoothed average.
#include "qri/resource.h"

namespace qri {

inline constexpr double TIMER_WINDOW_SECONDS = 5.0;

// Adds the sample: into the value-ordered list before any equal value, at
// the end of the samples; drops the oldest sample when it is more than five
// seconds older than this one (at most one per call); moves the average
// towards the value by the timer's smoothing factor.
void timer_add_sample(Timer& timer, Timer_Sample sample);

}  // namespace qri
