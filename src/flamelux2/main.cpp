#include <cstdlib>

#include "flamelux2/entry.h"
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
  qlog::info("Version: {}", version_to_string());

  // The window, the main loop and the other subsystems start here as they land.

  qlf::fini();
  qio::fini(&qio::g_ctx);
  qts::fini();
}

}  // namespace flamelux2
