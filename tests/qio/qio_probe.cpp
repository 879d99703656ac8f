// Starts and stops the process's file system as the application does and
// prints what it found, for tests that run it in a controlled environment.
//
//   qio_probe [--deep-cwd DIR] [--gone-cwd DIR] [--hold-file] [NAME...]
//
// --deep-cwd DIR  first moves into a chain of folders below DIR whose path is
//                 longer than 4096 bytes
// --gone-cwd DIR  first moves into DIR/gone and removes it
// --hold-file     keeps a file open on "mem" across qio::fini, then closes it
//                 and finishes again
// --read NAME     reads the file NAME (waiting until it is ready) and prints
//                 "read <size> <bytes>", or "read failed"
// --order         runs the application's order instead: the logging service
//                 as the logger, qts::init, qio::init, qlf::init, then
//                 qlf::fini, one more message, qio::fini, qts::fini
// NAME...         environment variables to print
//
// Without --order, log lines are printed as "[<level>] <text>". Exit status 1
// when qio::init fails.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "qio/dialog.h"
#include "qio/init.h"
#include "qio/stream.h"
#include "qlf/context.h"
#include "qts/context.h"
#include "qts/runtime.h"

namespace {

void print_log(void*, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
  std::printf("[%d] %.*s\n", int(level), int(text.size()), text.data());
  std::fflush(stdout);
}

bool enter_deep_cwd(const char* base) {
  if (::chdir(base) != 0) return false;
  const std::string element(200, 'd');
  for (int i = 0; i < 24; ++i) {  // 24 * 201 bytes below the base
    if (::mkdir(element.c_str(), 0700) != 0 || ::chdir(element.c_str()) != 0) return false;
  }
  return true;
}

bool enter_gone_cwd(const char* base) {
  std::string gone = std::string(base) + "/gone";
  return ::mkdir(gone.c_str(), 0700) == 0 && ::chdir(gone.c_str()) == 0 && ::rmdir(gone.c_str()) == 0;
}

void print_file(qio::Context* ctx, const std::string& name) {
  qio::Mount* m = nullptr;
  std::string_view inner;
  qio::Stream* s = nullptr;
  if (qio::resolve(ctx, name, &m, &inner)) s = qio::stream_open_file_on(ctx, m, inner, {qio::Stream_Flag::READ});
  if (s) {
    while (!qio::stream_ready(s)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::optional<std::vector<uint8_t>> bytes = s ? qio::stream_read_all(s) : std::nullopt;
  qio::stream_close(s);
  if (!bytes) std::printf("read failed\n");
  else std::printf("read %zu %.*s\n", bytes->size(), int(bytes->size()), reinterpret_cast<const char*>(bytes->data()));
}

// Start and end as the application's main does.
int run_in_order() {
  context().logger = qlf::logger();
  qts::init();
  if (!qio::init(&qio::g_ctx, &qts::g_ctx)) return 1;
  qlf::init(&qio::g_ctx);
  qlog::info("Probe running");
  qlf::fini();
  qlog::info("Leaked 0 assets");  // the service is finished: printed at once
  qio::fini(&qio::g_ctx);
  qts::fini();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--order") return run_in_order();
  context().logger = Logger{print_log, nullptr, Log_Level::DEBUG, 0};
  bool hold_file = false;
  std::vector<std::string> names;
  std::string read_name;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--deep-cwd" && i + 1 < argc) {
      if (!enter_deep_cwd(argv[++i])) return 2;
    } else if (arg == "--gone-cwd" && i + 1 < argc) {
      if (!enter_gone_cwd(argv[++i])) return 2;
    } else if (arg == "--hold-file") {
      hold_file = true;
    } else if (arg == "--read" && i + 1 < argc) {
      read_name = argv[++i];
    } else {
      names.emplace_back(arg);
    }
  }

  qio::Context* ctx = &qio::g_ctx;
  qts::init();  // the network mount's client runs on the task system
  if (!qio::init(ctx, &qts::g_ctx)) return 1;

  for (const std::string& name : names) {
    auto it = ctx->environment.find(name);
    if (it == ctx->environment.end()) std::printf("env %s unset\n", name.c_str());
    else std::printf("env %s=%s\n", name.c_str(), it->second.c_str());
  }
  std::string labels;
  for (const qio::Mount_Info& m : qio::mounts(ctx)) labels += (labels.empty() ? "" : ",") + m.label;
  std::printf("mounts %s\n", labels.c_str());
  qio::Mount* sys = nullptr;
  std::string_view host;
  ctx->mount_mutex.lock();
  bool resolved = qio::resolve_host_path(ctx, "cwd://x", &sys, &host);
  ctx->mount_mutex.unlock();
  std::printf("cwd://x %.*s\n", resolved ? int(host.size()) : 0, host.data());

  if (!read_name.empty()) print_file(ctx, read_name);

  qio::Stream* held = nullptr;
  if (hold_file) {
    held = qio::stream_open_file_on(ctx, ctx->mem_mount, "held", {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
    if (!held) return 3;
  }
  std::fflush(stdout);
  qio::fini(ctx);
  if (held) {
    std::printf("\nfini returned with %zu mount(s) left\n", ctx->mounts.size());
    qio::stream_close(held);
    qio::fini(ctx);
    std::printf("after close %zu mount(s) left\n", ctx->mounts.size());
  }
  qts::fini();
  std::printf("done\n");
  return 0;
}
