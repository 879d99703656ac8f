#include <cstdio>
#include <ctime>

#include "flamelux2/entry.h"
#include "qts/context.h"
#include "qts/runtime.h"
#include "qts/version.h"

namespace {

// Stand-in for the logging service until it exists: one line per message on
// standard error.
void terminal_logger(void*, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
  const char* header = "[DEBUG] --- ";
  if (level >= Log_Level::FATAL)
    header = "[FATAL] --- ";
  else if (level >= Log_Level::ERROR)
    header = "[ERROR] --- ";
  else if (level >= Log_Level::WARNING)
    header = "[WARN ] --- ";
  else if (level >= Log_Level::INFO)
    header = "[INFO ] --- ";
  std::fprintf(stderr, "%s%.*s\n", header, int(text.size()), text.data());
}

}  // namespace

namespace flamelux2 {

void main() {
  context().logger = Logger{terminal_logger, nullptr, Log_Level::DEBUG, 0};

  qts::init();
  qlog::info("Version: {}", version_to_string());

  // The window, the main loop and the other subsystems start here as they land.

  qts::fini();
}

}  // namespace flamelux2
