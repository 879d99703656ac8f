#pragma once
// Start-up and shutdown of the file-system context: the process environment,
// the platform directories, the standard mounts ("sys", "dev", "mem", "exe",
// "cwd", "home", "net" with its cache "net-cache" and the aliases "http" and
// "https") and the file-dialog providers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qio/context.h"

namespace qts {
struct Context;
}

namespace qio {

// Fills the context; on failure it is emptied again and false is returned.
// Fails when a standard mount cannot be made (the network mount needs the
// task system: without `qts_ctx` it cannot be), when the executable's path
// cannot be read, and when the environment names no data directory
// ("No $HOME environment found", logged at fatal level).
bool init(Context* ctx, qts::Context* qts_ctx);

// Unmounts every mount once, the most recent first; a mount that still has
// open files refuses (and says so on standard output) and stays registered,
// so a later call can finish it. Then finishes the dialog providers and
// forgets the environment and the platform directories.
void fini(Context* ctx);

// Where the start-up reads the process; tests point them elsewhere.
struct Init_Sources {
  std::string environ_file = "/proc/self/environ";
  std::string exe_link = "/proc/self/exe";
};
extern Init_Sources g_init_sources;

// NUL-separated "name=value" entries, split at the first "="; an entry
// without "=" has an empty value, an empty entry is skipped.
String_Map parse_environment(std::span<const uint8_t> bytes);
// The directory of the executable the link names; nothing when the link
// cannot be read or holds no "/".
std::optional<std::string> read_exe_path(std::string_view link);
// The working directory, however long; empty when it cannot be read.
std::string read_cwd_path();
// A non-empty XDG_DATA_HOME, else HOME followed by "/.local/share".
std::optional<std::string> read_home_path(const String_Map& environment);

}  // namespace qio
