#include "flamelux2/entry.h"

void init_global_tables() {
  // Each package that owns constant tables registers them here, before main.
}
