#pragma once
// Per-node automation and curve parameters. Only the parts that nodes own and
// release are defined here; keys, lanes and evaluation come with the
// automation code.
#include <string>

#include "graph/type_info.h"

namespace graph {

struct Automation {
  bool disabled = false;
};

struct Curve_Data {
  std::string name;
  std::string label;
  i64 default_preset = 0;
};

}  // namespace graph
