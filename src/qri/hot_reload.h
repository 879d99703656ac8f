#pragma once
// Hot reload: about once a second a task-system job re-reads every module
// and technique file, and removes, replaces and adds what changed. A changed
// technique is recompiled in place, so code holding it keeps its address
// and renders with its old programs until the new ones are built.
#include <set>
#include <string>
#include <string_view>

#include "qri/context.h"

namespace qri {

struct Technique;

// The job (data: the context). Ends by clearing `hot_reload_queued` and
// signalling `hot_reload_cond`.
void hot_reload(void* data, int worker_index);

// The modules from which a chain of imports leads to `name`.
std::set<std::string, std::less<>> find_reachable(const Context& ctx, std::string_view name);

// Moves the new technique's contents into the old record and restarts the
// old programs from the new ones; false (nothing changed) when the
// configurations no longer match.
bool technique_recompile(Technique& old_technique, Technique& new_technique, Context& ctx);

}  // namespace qri
