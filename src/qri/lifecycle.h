#pragma once
// The render interface's life cycle: `init` brings a zero-filled context to
// life, `execute` ends each frame, `fini` releases everything.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qri/context.h"
#include "qri/device.h"

namespace qri {

// The clocks and the power state the life cycle reads; tests replace them.
struct Lifecycle_Hooks {
  uint64_t (*counter)() = nullptr;            // high-resolution counter
  uint64_t (*counter_frequency)() = nullptr;  // its ticks per second
  int64_t (*wall_ns)() = nullptr;             // CLOCK_REALTIME
  Power_State (*power)() = nullptr;
};
Lifecycle_Hooks& lifecycle_hooks();

bool init(Context& ctx, std::string_view backend_name, const std::vector<std::string>& module_dirs,
          const Context_Description& description, const std::vector<std::string>& technique_dirs);
bool execute(Context& ctx);
void fini(Context* ctx);

// The six check programs of one texture kind: FOR_F16 values 0–2, then
// FOR_F32 values 0–2.
bool probe_float_configurations(Debug& debug, size_t slot, Technique& technique);

void debug_update(Debug& debug);
void debug_handle(const Debug_Item& item);
void debug_item_fini(Debug& debug, Debug_Item* item);
void debug_fini(Debug& debug);

}  // namespace qri
