#pragma once
// Recording fakes of every main-window part, for the suites that drive
// `ui_main` and put the panels they test in place of the fakes they need.
#include <string>
#include <vector>

#include "flamelux2/ui_main.h"

namespace flamelux2 {

// Each part shows its name in its cell, or only notes its call; the
// windows-and-commands part and the graph widget run the program's own.
const Main_Window_Parts& stand_in_main_window_parts();
// When set, every fake appends its name here when it is called.
extern std::vector<std::string>* stand_in_log;

}  // namespace flamelux2
