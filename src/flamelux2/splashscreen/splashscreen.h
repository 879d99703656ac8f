#pragma once
// The splash screen's record as start-up shares it with the splash thread:
// only the progress fraction and the present flag cross threads, and both
// are written by atomic exchange. The window and its drawing thread are not
// built yet; the record is valid whether or not a splash screen is shown.
#include <atomic>

namespace splashscreen {

struct Context {
  std::atomic<double> progress{0.0};  // 0 to 1, what the bar shows
  std::atomic<bool> present{false};   // the thread shows and presents only while true
};

// Stores `progress` and sets `present`, both by atomic exchange.
void show_progress(Context& splash, double progress);

}  // namespace splashscreen
