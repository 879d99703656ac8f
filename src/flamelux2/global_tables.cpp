#include "flamelux2/entry.h"
#include "graph/random.h"

void init_global_tables() {
  // Each package that owns constant tables registers them here, before main.

  // Last: every run starts its own random sequence.
  graph::seed_default_random_from_clock();
}
