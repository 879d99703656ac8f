// A process that logs through the logging service as the application does,
// for tests of several processes sharing the day's log file.
//
//   log_probe TAG COUNT [--hold FILE REST]
//
// Logs "TAG line <i>" for i from 0 to COUNT - 1. With --hold it then waits
// until FILE exists and logs REST lines more, so that a test can make
// another process write in between. The home folder comes from
// XDG_DATA_HOME as in the application. Exit status 0 when done, 1 when the
// file system does not start, 2 on a wrong command line, 3 when FILE never
// appeared.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "qio/init.h"
#include "qlf/context.h"
#include "qts/context.h"
#include "qts/runtime.h"

namespace {

bool wait_for_file(const char* path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (::access(path, F_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 6) return 2;
  const std::string_view tag = argv[1];
  const int count = std::atoi(argv[2]);
  const bool hold = argc == 6 && std::string_view(argv[3]) == "--hold";
  if (argc == 6 && !hold) return 2;

  context().logger = qlf::logger();
  qts::init();
  if (!qio::init(&qio::g_ctx, &qts::g_ctx)) return 1;
  qlf::init(&qio::g_ctx);
  // The terminal copy of each line is not what is tested.
  qlf::g_ctx.options_mutex.lock();
  qlf::g_ctx.terminal_options.reset();
  qlf::g_ctx.options_mutex.unlock();
  int status = 0;
  int i = 0;
  for (; i < count; ++i) qlog::info("{} line {}", tag, i);
  if (hold) {
    if (!wait_for_file(argv[4])) status = 3;
    for (const int end = i + std::atoi(argv[5]); i < end; ++i) qlog::info("{} line {}", tag, i);
  }
  qlf::fini();
  qio::fini(&qio::g_ctx);
  qts::fini();
  return status;
}
