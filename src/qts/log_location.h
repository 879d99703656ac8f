#pragma once
// Log calls at a location given as text, for messages of code this program
// does not compile (a separately built module names its own file, procedure
// and line, which no std::source_location can hold).
#include <cstdint>
#include <string_view>

#include "qts/runtime.h"

struct Log_Location {
  std::string_view file;
  std::string_view procedure;
  int32_t line = 0;
  int32_t column = 0;
};

// A logger procedure's companion for such messages. The texts live only for
// the call.
using Logger_Located_Proc = void (*)(void* data, Log_Level level, std::string_view text, Logger_Options options,
                                     const Log_Location& loc);

// Pairs a logger procedure with its companion (once per procedure; a later
// pairing replaces the earlier). False when the table of pairs is full.
bool register_located_logger(Logger_Proc procedure, Logger_Located_Proc located);

namespace qlog {

// A message at a text location through the given logger (which a callback
// may carry over from the thread that started the work). A logger whose
// procedure has no companion gets the message at this call's location.
void write_at(const Logger& logger, Log_Level level, std::string_view text, const Log_Location& loc);

}  // namespace qlog
