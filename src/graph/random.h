#pragma once
// The process-wide random generator lives in qts (the expression builtins
// draw from it too); the graph keeps its names.
#include "qts/random.h"

namespace graph {

using qts::Random_Generator;
using qts::RANDOM_MULTIPLIER;
using qts::random_f64;
using qts::random_seed;
using qts::random_step;
using qts::random_u64;
using qts::seed_default_random;
using qts::seed_default_random_from_clock;

}  // namespace graph
