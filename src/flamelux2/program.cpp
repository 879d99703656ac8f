#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/entry.h"
#include "flamelux2/startup.h"

namespace {

// The stop signals are the program's from before the libraries' and the
// program's own initialisers run (a quarter of a second on a loaded
// machine): a stop in that time ends the program with status 1, as in every
// later phase, instead of by the signal.
[[gnu::used, gnu::section(".preinit_array")]] void (*take_stop_signals_first)() = flamelux2::take_termination_signals;

}  // namespace

int main(int argc, char** argv) {
  flamelux2::install_default_project_file(flamelux2::builtin_default_project_file());
  return process_entry(argc, argv);
}
