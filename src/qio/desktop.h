#pragma once
// Handing paths and links to the desktop's default handler (`xdg-open`).
#include <string_view>

#include "qio/context.h"

namespace qio {

// The only starter of `xdg-open`: [xdg-open, argument] with the program's
// environment, detached (never waited for, reaped when it ends), never
// through a shell. False when it could not be started.
bool spawn_desktop_opener(Context* ctx, std::string_view argument);

// Opens a host file or directory ("" stands for ".") in the desktop, made
// absolute and canonical first. A path that does not resolve starts nothing:
// false, with a warning.
bool open_in_desktop(Context* ctx, std::string_view path);

}  // namespace qio
