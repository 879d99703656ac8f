/*
 * Hands out the first embedded file's bytes without copying, or an empty span when none is
 * embedded.
 */
#include "flamelux2/default_project_file/default_project_file.h"

namespace flamelux2 {

std::span<const uint8_t> builtin_default_project_file() {
  if (default_project_files_count == 0) return {};
  return {default_project_files[0].data, default_project_files[0].size};
}

}  // namespace flamelux2
