#include "flamelux2/default_project.h"

namespace flamelux2 {

// The built-in file is made at build time; until then there is none.
Project* new_default_project() { return nullptr; }

}  // namespace flamelux2
