#pragma once
// The range of nodes' z orders.
#include "graph/node.h"

namespace graph {

// Stored z orders are clamped to this magnitude on reading, which leaves the
// front counter room for two billion raises. When the counter reaches the
// largest i32 anyway, raising a node first numbers the other nodes again
// 1, 2, ... in their z order.
inline constexpr i32 Z_INDEX_LIMIT = i32(1) << 30;

}  // namespace graph
