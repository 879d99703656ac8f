#include "qui/textbox.h"

namespace qui {

bool is_multi_line_text_command(int64_t command) {
  for (int64_t c : multi_line_text_commands)
    if (c == command) return true;
  return false;
}

}  // namespace qui
