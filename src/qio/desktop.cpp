/*
 * Starts the desktop's opener as a detached child process, for a given argument or for a host path
 * resolved first.
 */
#include "qio/desktop.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "qio/process.h"
#include "qts/runtime.h"

namespace qio {

bool spawn_desktop_opener(Context* ctx, std::string_view argument) {
  const Process_Result r = process_spawn(ctx, {"xdg-open", std::string(argument)}, {},
                                         {Process_Flag::INHERIT_ENVIRONMENT, Process_Flag::DETACHED});
  return r.ok;
}

bool open_in_desktop(Context* ctx, std::string_view path) {
  const std::string given = path.empty() ? std::string(".") : std::string(path);
  char resolved[PATH_MAX];
  if (::realpath(given.c_str(), resolved) == nullptr) {
    // An empty argument could only make the handler fail.
    qlog::warn("Cannot open {}: the path does not exist", given);
    return false;
  }
  // The resolved path is absolute and starts with a slash, so a file named "-x" cannot be taken
  // for an option.
  return spawn_desktop_opener(ctx, resolved);
}

}  // namespace qio
