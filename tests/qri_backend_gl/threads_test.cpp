// The driver may report debug messages on a thread of its own while the
// main thread submits: the callback shares only the history (under its lock),
// the device-lost flag and a logger that is itself thread-safe.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "qri/backend_gl/backend_gl.h"

namespace {

using namespace qri;

struct Locked_Log {
  std::mutex mutex;
  std::vector<std::pair<Log_Level, std::string>> lines;
  static void record(void* data, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
    auto* self = static_cast<Locked_Log*>(data);
    std::lock_guard guard(self->mutex);
    self->lines.emplace_back(level, std::string(text));
  }
};

TEST(GlDebugThreads, TheCallbackRacesNothingWithSubmission) {
  auto ctx = std::make_unique<GL_Context>();
  Locked_Log log;
  ctx->caller_context.logger = Logger{Locked_Log::record, &log, Log_Level::DEBUG, 0};
  ctx->debug_output = true;

  std::atomic<bool> go{false};
  std::thread driver([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 200; ++i)
      debug_message_callback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_PERFORMANCE, 1, GL_DEBUG_SEVERITY_HIGH, -1, "slow",
                             ctx.get());
    debug_message_callback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, 2, GL_DEBUG_SEVERITY_HIGH, -1, "broken",
                           ctx.get());
  });
  Command c;
  c.kind = Command_Kind::DRAW;
  c.size = 64;
  go = true;
  // The main thread's own temporary allocator and logger are busy meanwhile.
  for (int frame = 0; frame < 200 && !ctx->device_lost.load(); ++frame) {
    for (int i = 0; i < 20; ++i) history_append(*ctx, c);
    (void)temp_alloc(64);
    history_reset(*ctx);
  }
  driver.join();
  temp_reset();
  EXPECT_TRUE(ctx->device_lost.load());
  std::lock_guard guard(log.mutex);
  size_t warnings = 0, errors = 0;
  for (auto& [level, text] : log.lines) {
    warnings += level == Log_Level::WARNING;
    errors += level == Log_Level::ERROR;
  }
  EXPECT_EQ(warnings, 200u);
  EXPECT_EQ(errors, 1u);
}

}  // namespace
