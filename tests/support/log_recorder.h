/*
 * Swaps the context's logger for one that stores lines in memory, and puts the former logger back
 * on destruction. Nothing is passed on to the former logger meanwhile. Recorders may nest if they
 * are destroyed in reverse order.
 */
#pragma once
// Records every log line of the calling thread while it lives.
#include <string>
#include <string_view>
#include <vector>

#include "qts/runtime.h"

namespace test_support {

struct Log_Recorder {
  struct Line {
    Log_Level level;
    std::string text;
  };
  std::vector<Line> lines;
  Logger saved;

  Log_Recorder() {
    saved = context().logger;
    // The logger holds `this`, so the recorder must stay at its address; that is why copying is
    // deleted.
    context().logger = Logger{record, this, Log_Level::DEBUG, 0};
  }
  ~Log_Recorder() { context().logger = saved; }
  Log_Recorder(const Log_Recorder&) = delete;
  Log_Recorder& operator=(const Log_Recorder&) = delete;

  static void record(void* data, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
    // The text is copied because the view need not outlive the call.
    static_cast<Log_Recorder*>(data)->lines.push_back({level, std::string(text)});
  }
  std::vector<std::string> at_level(Log_Level level) const {
    std::vector<std::string> out;
    // Only the exact level matches, not more severe ones; the order of logging is kept.
    for (const Line& l : lines)
      if (l.level == level) out.push_back(l.text);
    return out;
  }
  std::vector<std::string> errors() const { return at_level(Log_Level::ERROR); }
  // The whole line has to equal `text`; a part of it does not count.
  bool has_info(std::string_view text) const {
    for (const Line& l : lines)
      if (l.level == Log_Level::INFO && l.text == text) return true;
    return false;
  }
};

}  // namespace test_support
