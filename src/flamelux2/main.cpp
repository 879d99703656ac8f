#include <cstdlib>

#include "flamelux2/entry.h"
#include "flamelux2/nodes/node_types.h"
#include "graph/fatal_error.h"
#include "graph/midi_handler.h"
#include "graph/registry.h"
#include "qio/init.h"
#include "qlf/context.h"
#include "qts/context.h"
#include "qts/runtime.h"
#include "qts/version.h"

namespace flamelux2 {

void main() {
  // Messages logged before the logging service starts wait for it.
  context().logger = qlf::logger();

  qts::init();
  if (!qio::init(&qio::g_ctx, &qts::g_ctx)) {
    qlf::fini();  // prints what waited
    qts::fini();
    std::exit(1);
  }
  qlf::init(&qio::g_ctx);
  context().assertion_handler = graph::app_fatal_error_handler;
  qlog::info("Version: {}", version_to_string());

  // Every node type is registered and its descriptor checked; a clash with
  // the names the serializer reserves is fatal.
  graph::Registry registry;
  nodes::register_node_types(&registry);

  // The window, the main loop and the other subsystems start here as they land.

  // The MIDI input (opened by the per-frame update when enabled) is released
  // with everything else.
  graph::midi_fini();
  graph::registry_fini(&registry);
  qlf::fini();
  qio::fini(&qio::g_ctx);
  qts::fini();
}

}  // namespace flamelux2
