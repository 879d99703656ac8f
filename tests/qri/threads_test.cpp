// What the main thread and the hot-reload job share: the labels map and
// pool, and a live technique program whose pending program the job replaces
// while the main thread evaluates it.
#include <gtest/gtest.h>

#include <mutex>
#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount.h"
#include "qio/mount_mem.h"
#include "qri/compiler.h"
#include "qri/file.h"
#include "qri/lifecycle.h"
#include "support/test_support.h"
#include "qri/debug.h"
#include "qri/program.h"
#include "qri/promise.h"
#include "qri/validate.h"
#include "qri_test_support.h"

namespace {

using namespace qri;

// Both threads make and drop 10000 labels under one name, then keep one each. After those 20000
// short-lived labels the two survivors must still be numbered 0 and 1, so an index that merely
// counted creations would fail here.
TEST(Labels_Threads, TwoThreadsMakeAndDropLabelsOfOneName) {
  auto ctx = std::make_unique<Context>();
  ASSERT_TRUE(pool_init(ctx->label_pool, record_stride(sizeof(Label)), 1024, "Label", heap_allocator()));
  Label* keep[2] = {};
  const auto work = [&](int who) {
    for (int i = 0; i < 10000; ++i) destroy_label(create_label(*ctx, "N", Label_Type::PROGRAM));
    // Each thread writes only its own element of `keep`, so the array needs no lock. It is read
    // after the join.
    keep[who] = create_label(*ctx, "N", Label_Type::PROGRAM);
  };
  std::thread other(work, 1);
  work(0);
  other.join();
  // The survivors are numbered in the order they were made.
  ASSERT_TRUE(keep[0] && keep[1]);
  // Either thread may have made its survivor first, so the index decides and not the thread. If
  // `keep[0]` has index 1, `keep[1]` is taken as the first and must be named "N (0)".
  Label* first = keep[0]->index == 0 ? keep[0] : keep[1];
  Label* second = first == keep[0] ? keep[1] : keep[0];
  EXPECT_EQ(first->name, "N (0)");
  EXPECT_EQ(second->name, "N (1)");
  destroy_label(keep[0]);
  destroy_label(keep[1]);
  // The map entry for a name has to go with the last label that uses it.
  EXPECT_TRUE(ctx->labels.empty());
  pool_fini(ctx->label_pool, heap_allocator());
}

TEST(Evaluate_Threads, EvaluationSeesTheOldOrTheNewProgramWhole) {
  auto ctx = std::make_unique<Context>();
  ASSERT_TRUE(context_pools_init(*ctx, {}, heap_allocator()));
  ASSERT_TRUE(push_command_buffer(*ctx, heap_allocator()));
  auto t = qri_test::technique_from(
               "#pragma QVX name t\n#pragma QVX configuration variant FOR_V\n#pragma QVX specialize FOR_V USE_A\n"
               "#pragma QVX specialize FOR_V USE_B\n#pragma QVX uniform mat4x4 u_proj\n#pragma QVX shader compute\n")
               .record;
  ASSERT_TRUE(t && technique_compile(*t, {}));
  Technique_Program& live = *find_technique_program(*t, "FOR_V", 0);
  Technique_Program& other = *find_technique_program(*t, "FOR_V", 1);
  technique_program_evaluate(*ctx, live);
  technique_program_evaluate(*ctx, other);
  // The evaluations above come before the submit and their results are ignored. Only the pair
  // after it must return real programs.
  null_submit(nullptr, ctx->command_buffers.back(), heap_allocator());
  Program* a = technique_program_evaluate(*ctx, live).first;
  Program* b = technique_program_evaluate(*ctx, other).first;
  ASSERT_TRUE(a && b);
  // From here both programs belong to `live`, which swaps between them. Clearing this pointer
  // keeps `technique_fini` from reaching `b` through `other` after the test has finished it.
  other.program = nullptr;
  std::atomic<uint8_t> promise{0};
  constexpr int N = 10000;
  std::thread reload([&] {
    for (int i = 0; i < N; ++i) {
      // The lock covers `pending` and `promise` together, so that an evaluation holding it can't
      // meet a new program with no promise set.
      std::lock_guard guard(live.lock);
      // A replacement not yet taken up is left alone and the iteration is spent, so there may be
      // far fewer than N swaps.
      if (live.pending) continue;
      // The pending program is the one not in use: with `a` live it is `b`, and once `b` is live
      // it is `a` again.
      live.pending = live.program == a ? b : a;
      promise.store(uint8_t(Promise_State::COMPLETE));
      live.promise = &promise;
    }
  });
  for (int i = 0; i < N; ++i) {
    auto [p, ready] = technique_program_evaluate(*ctx, live);
    // The promise is already complete when it is attached, so no evaluation may report that it is
    // still waiting.
    ASSERT_TRUE(ready);
    ASSERT_TRUE(p == a || p == b);
  }
  reload.join();
  // `a` and `b` are finished by hand below. The technique must no longer point at them, nor at the
  // promise, which is a local of this test.
  live.program = live.pending = nullptr;
  live.promise = nullptr;
  program_fini(a);
  program_fini(b);
  pool_for_each(ctx->promise_pool, [&](void* s) { pool_free(ctx->promise_pool, s); });
  technique_fini(*t);
  context_pools_fini(*ctx, heap_allocator());
  for (auto& buffer : ctx->command_buffers) command_buffer_fini(buffer, heap_allocator());
}

// Frames run on the main thread while hot-reload passes run on a worker
// and a technique file keeps changing.
TEST(Hot_Reload_Threads, FramesRunWhileReloadsApplyEdits) {
  namespace fs = std::filesystem;
  qts::init();
  qio::Context files;
  files.qts_ctx = &qts::g_ctx;
  files.sys_mount = qio::mount_unlocked(&files, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
  files.mem_mount = qio::mount_unlocked(&files, "mem", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::mem_kind, {});
  const fs::path dir = test_support::temp_dir();
  // The version appears only in a shader comment, so an edit changes the file's text but not its
  // uniforms or configurations.
  const auto put = [&](int version) {
    fs::create_directories(dir / "qri/render/techniques");
    std::ofstream(dir / "qri/render/techniques/t.glsl")
        << "#pragma QVX name t\n#pragma QVX configuration general FOR_MAIN\n#pragma QVX uniform float u_v\n"
           "#pragma QVX shader compute\nvoid main() {} // " << version << "\n";
  };
  put(0);
  set_source_directory(dir.string());
  static uint64_t now = 0;
  const Lifecycle_Hooks saved = lifecycle_hooks();
  lifecycle_hooks().counter = [] { return now += 10; };  // every frame closes a one-second window
  // At one tick a second, the counter's step of 10 puts successive readings ten seconds apart,
  // without any real waiting.
  lifecycle_hooks().counter_frequency = []() -> uint64_t { return 1; };
  Context_Description d;
  d.qio_ctx = &files;
  d.qts_ctx = &qts::g_ctx;
  auto ctx = std::make_unique<Context>();
  ASSERT_TRUE(init(*ctx, "qri-null", {"render/modules"}, d, {"render/techniques"}));
  Technique* t = nullptr;
  {
    // The job shares the techniques map, so the lookup is made under the context's lock.
    std::lock_guard guard(ctx->lock);
    t = ctx->techniques.at("t");
  }
  Technique_Program& tp = *find_technique_program(*t, "FOR_MAIN", 0);
  testing::internal::CaptureStdout();
  for (int frame = 0; frame < 200; ++frame) {
    // Edits fall on frames 0, 20 and so on up to 180. The one on frame 0 writes the same text as
    // the file already has.
    if (frame % 20 == 0) put(frame);
    technique_program_evaluate(*ctx, tp);
    execute(*ctx);
  }
  // On a loaded machine one slow pass may span every frame above: a last
  // edit, then a frame once no pass is queued, queues one that must see it.
  put(1000);
  for (bool queued = true; queued;) {
    {
      // The lock is held just long enough to read the flag. Sleeping with it held would keep a
      // pass that needs it from finishing.
      std::lock_guard guard(ctx->lock);
      queued = ctx->hot_reload_queued;
    }
    if (queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  technique_program_evaluate(*ctx, tp);
  execute(*ctx);
  fini(ctx.get());
  // The output is collected after `fini`, so whatever a pass prints until then is included. One
  // report is enough, since a single pass may pick up several edits.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Technique \"t\" changed"), std::string::npos) << out;
  lifecycle_hooks() = saved;
  set_source_directory("");
  while (!files.mounts.empty()) qio::unmount_unlocked(&files, qio::mount_handle(files.mounts.back()));
  qts::fini();
}

}  // namespace
