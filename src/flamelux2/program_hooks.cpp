#include "flamelux2/program_hooks.h"

namespace flamelux2 {

// Constant-initialised, both: the test program's initialiser, which fills
// the table, runs after them and is never undone.
constexpr Program_Hooks no_program_hooks{
    "none",
    [] {},
    [](flamelux_simulator::Context&, int64_t) {},
    [](std::string_view) {},
};

constinit Program_Hooks program_hooks = no_program_hooks;

}  // namespace flamelux2
