/*
 * Runs read and write requests from start to disposal on the real task system, against an
 * in-memory mount whose files can be made to fail and, in one test, the host's file system. A
 * counting reader and writer named CNT show how often objects are read, cloned and freed, and
 * latches hold workers or readers so that a race becomes a fixed sequence. The fixture builds
 * mount and context for each test, while a suite shares its workers. Disposal finishes in the
 * background, so tests wait for the future pools to go. A derived fixture also records what the
 * workers log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>

#include <fmt/format.h>

#include "fake_mount.h"
#include "qam/format_fga.h"
#include "qam/format_obj.h"
#include "qam/image_formats.h"
#include "qam/qam.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "qio/stream_private.h"
#include "qts/context.h"
#include "support/test_support.h"

namespace {

using qam::Status;

// A gate that jobs and readers wait at until the test opens it.
struct Latch {
  qts::Mutex m;
  qts::Cond c;
  bool open = false;
  std::atomic<int> waiting{0};  // arrived, including those already gone again
  // Threads still somewhere in wait(). The latches are locals of the tests, so release() may
  // return only when this is 0; otherwise a late waiter would touch a destroyed mutex.
  std::atomic<int> inside{0};

  void wait() {
    inside.fetch_add(1);
    m.lock();
    // Counted under the mutex and before sleeping, so a test that sees the expected number knows
    // those threads have arrived and will stay until the gate opens.
    waiting.fetch_add(1);
    while (!open) c.wait(m);
    m.unlock();
    inside.fetch_sub(1);  // the last touch of the latch
  }
  // Opens the gate and returns once every waiter has left it.
  void release() {
    // Setting the flag under the mutex closes the gap between a waiter's check of it and its
    // sleep, in which a broadcast would be lost. The gate never closes again: a thread arriving
    // later passes straight through.
    m.lock();
    open = true;
    c.broadcast();
    m.unlock();
    while (inside.load() != 0) sched_yield();
  }
};

// Yields until the condition holds; the test's own timeout is the limit.
template <typename F>
void wait_until(F condition) {
  while (!condition()) sched_yield();
}

// The reader and writer the tests register under "CNT": they count their
// calls, and the reader can be held at a latch.
struct Counters {
  std::atomic<int> reads{0}, read_frees{0}, clones{0}, clone_frees{0};
  // Null lets the reader run through. It is a plain pointer, so a test sets it before issuing the
  // reads that are to see it, or when no read is running.
  Latch* read_latch = nullptr;
  bool read_result = true;
  bool write_result = true;
} counters;

constexpr uint8_t CNT_MAGIC[] = {'C', 'N', 'T', '!'};

// A file of fewer than 4 bytes fails the read and so is not recognised. The bytes consumed here
// are gone for this stream position, which is why the search has to rewind after a test.
bool cnt_test(qam::Context*, qio::Stream* s) {
  uint8_t head[4];
  return qio::stream_read(s, head, 4) && std::memcmp(head, CNT_MAGIC, 4) == 0;
}
bool cnt_read(qam::Context*, qio::Stream*, uint64_t, void** out) {
  // Counted before the latch and before the forced failure, so held and failed reads are included:
  // this is the number of calls, not of objects made.
  counters.reads.fetch_add(1);
  if (counters.read_latch) counters.read_latch->wait();
  if (!counters.read_result) return false;
  *out = new int(7);
  return true;
}
void cnt_free(qam::Context*, void* object) {
  counters.read_frees.fetch_add(1);
  delete static_cast<int*>(object);
}
// Writes its bytes, then gives up when told to (a writer failing midway).
bool cnt_write(qam::Context*, qio::Stream* s, void*, uint64_t) {
  // The bytes go out before the failure is reported, so a failing writer leaves a partial file
  // behind that the request has to get rid of.
  const bool wrote = qio::stream_write(s, "abc", 3);
  return wrote && counters.write_result;
}
// Gives a write its own copy of the caller's int, which must be released through cnt_clone_free;
// tests compare the two counters to find a clone that leaked or was freed twice.
void* cnt_clone(qam::Context*, void* object, uint64_t) {
  counters.clones.fetch_add(1);
  return new int(*static_cast<int*>(object));
}
void cnt_clone_free(qam::Context*, void* object) {
  counters.clone_frees.fetch_add(1);
  delete static_cast<int*>(object);
}

// Called between requests only: a reader still running would count into the fresh numbers, and the
// pointer and the two flags are not atomic.
void reset_counters() {
  counters.reads = counters.read_frees = counters.clones = counters.clone_frees = 0;
  counters.read_latch = nullptr;
  counters.read_result = counters.write_result = true;
}

// The tail changes the content without touching the signature. Assets are shared by content, so
// files with equal tails share one and files with different tails do not.
std::vector<uint8_t> cnt_file(std::string_view tail = "") {
  std::string text = "CNT!" + std::string(tail);
  return {text.begin(), text.end()};
}

// Each test gets its own store, mount and request context, but the four workers belong to the
// suite. A test must therefore open every latch it holds workers at, or the following tests would
// find no worker free.
class Requests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(qts::resize(4)); }
  static void TearDownTestSuite() { qts::fini(); }

  void SetUp() override {
    reset_counters();
    // The mount works on the store through this pointer, so tests can change files, plant faults
    // and count opens while requests run against them.
    qio::Mount_Request request{{}, static_cast<void*>(&store)};
    mount = qio::mount(&qctx, "fake", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &fake::kind, request);
    ASSERT_NE(mount, nullptr);
    ASSERT_TRUE(qam::init(&ctx, &qts::g_ctx, &qctx));
    // CNT joins after init has registered the built-in formats, so it stands last in both lists
    // and cannot take a file that an earlier reader recognises.
    ASSERT_TRUE(qam::register_reader_unlocked(&ctx, {"CNT", cnt_test, cnt_read, cnt_free}));
    ASSERT_TRUE(qam::register_writer_unlocked(&ctx, {"CNT", cnt_write, cnt_clone, cnt_clone_free}));
  }

  void TearDown() override {
    // The context is finished before the mount goes, since requests still in progress may hold
    // streams on that mount.
    qam::fini(&ctx);
    // The workers settle before the next test shares the task system.
    wait_until([] {
      // Queue and idle flags are read under one lock. An empty queue alone is not enough, because
      // a worker may have taken the last job and still be running it.
      qts::g_ctx.mutex.lock();
      bool idle = qts::g_ctx.queue.empty();
      for (qts::Worker_Thread* w : qts::g_ctx.threads) idle = idle && w->idle.load();
      qts::g_ctx.mutex.unlock();
      return idle;
    });
    qio::unmount(&qctx, mount);
  }

  // Disposes and waits until the context holds no future any more.
  void dispose_all(std::initializer_list<qam::Resource*> resources) {
    for (qam::Resource* r : resources) qam::dispose(&ctx, r);
    // Disposal only hands the resources over and workers do the rest. A pool is removed once its
    // last future is released, so a count of 0 means that everything has been let go, including
    // resources disposed earlier.
    wait_until([&] { return pool_count() == 0; });
  }

  // Workers add and remove pools, so the size is read under the context's mutex; the result may be
  // out of date on return, which is why callers poll it.
  size_t pool_count() {
    ctx.mutex.lock();
    size_t n = ctx.future_pools.size();
    ctx.mutex.unlock();
    return n;
  }

  // Meaningful only for a read that has completed: the private data is taken for an asset without
  // any check.
  qam::Asset* asset_of(qam::Resource* r) { return static_cast<qam::Asset*>(static_cast<qam::Resource_Private*>(r)->data); }

  // Occupies every worker with a job that waits at the latch.
  void hold_workers(Latch* latch) {
    // One job per worker is enough because a worker blocked at the latch cannot take a second one.
    // Once all n have arrived, whatever is queued next stays in the queue until the release.
    int n = int(qts::g_ctx.threads.size());
    for (int i = 0; i < n; ++i) qts::queue(&qts::g_ctx, [](void* l, int) { static_cast<Latch*>(l)->wait(); }, latch);
    wait_until([&] { return latch->waiting.load() == n; });
  }

  // Members are destroyed in reverse order, so the request context goes before the store and the
  // mount context it works with.
  qio::Context qctx;
  fake::Store store;
  qam::Context ctx;
  qio::Mount* mount = nullptr;
};

TEST_F(Requests, SecondPoolOpensAtTheLimitAndIsFreedWhenEmpty) {
  store.put("a", cnt_file());
  std::vector<qam::Resource*> rs;
  // One request more than a pool holds: the first FUTURES_PER_POOL fill pool one and the last
  // opens pool two. None is disposed meanwhile, so no slot becomes free for reuse.
  for (int i = 0; i < qam::FUTURES_PER_POOL + 1; ++i) {
    rs.push_back(qam::read_file(&ctx, "fake://a", "CNT", 0));
    ASSERT_NE(rs.back(), nullptr);
  }
  for (qam::Resource* r : rs) ASSERT_EQ(qam::resource_wait(r), Status::COMPLETED);
  ASSERT_EQ(pool_count(), 2u);
  qam::Future_Pool* first = rs.front()->future->pool;
  EXPECT_NE(rs.back()->future->pool, first);

  // The last resource is alone in the second pool, so disposing of it empties that pool, which
  // must go while the full first one stays.
  qam::dispose(&ctx, rs.back());
  wait_until([&] { return pool_count() == 1; });
  ctx.mutex.lock();
  EXPECT_EQ(ctx.future_pools[0], first);
  ctx.mutex.unlock();
  for (size_t i = 0; i + 1 < rs.size(); ++i) qam::dispose(&ctx, rs[i]);
  wait_until([&] { return pool_count() == 0; });
  // The number of reads is not fixed, as requests running side by side may each read the file
  // before one of them has stored its asset. What must hold is one free per read.
  EXPECT_EQ(counters.read_frees.load(), counters.reads.load());
}

TEST_F(Requests, SameContentAndFlagsShareOneAsset) {
  store.put("a", cnt_file("x"));
  qam::Resource* first = qam::read_file(&ctx, "fake://a", "CNT", 0);
  ASSERT_EQ(qam::resource_wait(first), Status::COMPLETED);
  // No format is named here, so the reader is found by its signature test; the asset is shared all
  // the same, because it depends on content and flags and not on how the reader was chosen.
  qam::Resource* second = qam::read_file(&ctx, "fake://a", "", 0);
  ASSERT_EQ(qam::resource_wait(second), Status::COMPLETED);
  // The same bytes with flags 1 may be read into something else, so they get an asset of their
  // own: three requests end in two reads and two assets.
  qam::Resource* other_flags = qam::read_file(&ctx, "fake://a", "CNT", 1);
  ASSERT_EQ(qam::resource_wait(other_flags), Status::COMPLETED);

  EXPECT_EQ(asset_of(first), asset_of(second));
  EXPECT_EQ(asset_of(first)->references.load(), 2);
  EXPECT_NE(asset_of(other_flags), asset_of(first));
  EXPECT_EQ(counters.reads.load(), 2);
  EXPECT_EQ(*static_cast<int*>(qam::resource_object(second)), 7);
  EXPECT_EQ(ctx.assets.size(), 2u);
  dispose_all({first, second, other_flags});
  EXPECT_EQ(counters.read_frees.load(), 2);
  EXPECT_TRUE(ctx.assets.empty());
}

TEST_F(Requests, DisposedWhileQueuedNeverRuns) {
  store.put("a", cnt_file());
  Latch latch;
  // With all workers blocked, the read can be queued but not started, which fixes the moment of
  // the disposal.
  hold_workers(&latch);
  qam::Resource* r = qam::read_file(&ctx, "fake://a", "CNT", 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ctx.request_count.load(), 1u);
  qam::dispose(&ctx, r);
  // The request stops counting at once, although its job is still in the queue and its future is
  // released only when that job is taken up after the latch opens.
  EXPECT_EQ(ctx.request_count.load(), 0u);
  latch.release();
  wait_until([&] { return pool_count() == 0; });
  EXPECT_EQ(counters.reads.load(), 0);
  // Not even the stream was opened: the job notices the disposal before it touches the file.
  EXPECT_EQ(store.find("a")->opens, 0);
}

TEST_F(Requests, FinishRunsTheDisposalJobsItsContextQueued) {
  // A disposal job left in the queue would run on a finished, perhaps freed
  // context: fini must run or wait for every one of them.
  store.put("a", cnt_file());
  qam::Resource* r = qam::read_file(&ctx, "fake://a", "CNT", 0);
  ASSERT_EQ(qam::resource_wait(r), Status::COMPLETED);
  Latch latch;
  // The workers are held after the read has completed, so the disposal queued next is the only job
  // left waiting.
  hold_workers(&latch);
  qam::dispose(&ctx, r);
  qts::g_ctx.mutex.lock();
  EXPECT_EQ(qts::g_ctx.queue.size(), 1u);
  qts::g_ctx.mutex.unlock();

  // Every worker is still blocked, so fini has to run the queued job on this thread; if it merely
  // waited for a worker, the test would hang here.
  qam::fini(&ctx);
  qts::g_ctx.mutex.lock();
  EXPECT_TRUE(qts::g_ctx.queue.empty());
  qts::g_ctx.mutex.unlock();
  EXPECT_EQ(counters.read_frees.load(), 1);
  // Opened only now, to show that fini did not depend on the workers. TearDown then waits until
  // they are idle again.
  latch.release();
}

// A request disposed while still queued leaves its job in the queue: the job
// must not run on a finished, perhaps freed context either.
TEST_F(Requests, FinishRunsTheJobsOfRequestsDisposedWhileQueued) {
  store.put("a", cnt_file());
  Latch latch;
  hold_workers(&latch);
  // The resource is disposed as soon as it is returned, so nothing but the queued job still refers
  // to the request.
  qam::dispose(&ctx, qam::read_file(&ctx, "fake://a", "CNT", 0));
  qam::fini(&ctx);
  qts::g_ctx.mutex.lock();
  EXPECT_TRUE(qts::g_ctx.queue.empty());
  qts::g_ctx.mutex.unlock();
  // Running the leftover job cleans up without reading: a disposed request never reaches its
  // reader, whichever thread takes the job.
  EXPECT_EQ(counters.reads.load(), 0);
  latch.release();
}

TEST_F(Requests, DisposedWhileRunningIsReleasedAfterCompletion) {
  store.put("a", cnt_file());
  Latch latch;
  counters.read_latch = &latch;
  qam::Resource* r = qam::read_file(&ctx, "fake://a", "CNT", 0);
  // Wait until the reader itself is at the latch, so that the disposal meets a request that is
  // running and no longer queued.
  wait_until([&] { return latch.waiting.load() == 1; });
  qam::dispose(&ctx, r);
  qam::dispose(&ctx, r);  // still waiting on the disposed list: adds nothing
  ctx.dispose_mutex.lock();
  EXPECT_EQ(ctx.disposed.size(), 1u);
  ctx.dispose_mutex.unlock();
  // The worker still writes to the future, so pool and object must stay until the read returns;
  // the disposal is carried out after that.
  EXPECT_EQ(pool_count(), 1u);
  EXPECT_EQ(counters.read_frees.load(), 0);
  latch.release();
  wait_until([&] { return pool_count() == 0; });
  EXPECT_EQ(counters.read_frees.load(), 1);  // the asset went with its only resource
}

TEST_F(Requests, FiniReportsLeakedAssets) {
  store.put("leak", cnt_file());
  qam::Resource* r = qam::read_file(&ctx, "fake://leak", "CNT", 0);
  ASSERT_EQ(qam::resource_wait(r), Status::COMPLETED);
  // Fetched before fini, since the test has to free the object and the asset by hand once the
  // context has given them up.
  qam::Asset* asset = asset_of(r);

  testing::internal::CaptureStdout();
  qam::fini(&ctx);
  std::string out = testing::internal::GetCapturedStdout();
  // The report is a count line, then per asset a 32-digit lowercase hexadecimal key, its
  // references and its path. The digits depend on the content, so only their number and alphabet
  // are checked: 18 + 32 + 32 = 82 characters in all.
  const std::string head = "Leaked 1 assets\n  ", tail = " (has 1 references) fake://leak\n";
  ASSERT_EQ(out.size(), head.size() + 32 + tail.size()) << out;
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(head.size() + 32), tail);
  EXPECT_EQ(out.substr(head.size(), 32).find_first_not_of("0123456789abcdef"), std::string::npos) << out;
  // The report leaves leaked assets alone; release them here for the leak checker.
  asset->free(&ctx, asset->data);
  delete asset;
  delete static_cast<qam::Resource_Private*>(r);
  // TearDown finishes the context a second time, which must release nothing.
}

struct Status_Case {
  const char* name;
  // Runs on an emptied store after the counters have been reset, so a case can plant files and
  // faults or force the CNT functions to fail.
  std::function<void(fake::Store&)> prepare;
  bool write;
  const char* path;
  const char* format;
  Status status;
  bool file_left;  // writes: whether the file exists afterwards
};

TEST_F(Requests, OutcomesEndInOneFinalStatus) {
  // UNSUPPORTED stands for requests that never got to a reader or writer: no mount, no file, no
  // size or no matching format. MALFORMED means that one was found and then failed, or that the
  // written bytes were lost on closing.
  const Status_Case cases[] = {
      {"missing path", [](fake::Store&) {}, false, "fake://none", "CNT", Status::UNSUPPORTED, false},
      {"unknown mount", [](fake::Store&) {}, false, "nope://a", "CNT", Status::UNSUPPORTED, false},
      {"stat fails", [](fake::Store& s) { s.put("a", cnt_file())->stat_fails = true; }, false, "fake://a", "CNT",
       Status::UNSUPPORTED, true},
      {"no reader", [](fake::Store& s) { s.put("a", {1, 2, 3, 4, 5}); }, false, "fake://a", "", Status::UNSUPPORTED, true},
      {"reader fails", [](fake::Store& s) { s.put("a", cnt_file()); counters.read_result = false; }, false, "fake://a",
       "CNT", Status::MALFORMED, true},
      {"stub reader", [](fake::Store& s) { s.put("a", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}); }, false,
       "fake://a", "", Status::MALFORMED, true},
      {"write", [](fake::Store&) {}, true, "fake://w", "CNT", Status::COMPLETED, true},
      {"unknown writer", [](fake::Store&) {}, true, "fake://w", "ZZZ", Status::UNSUPPORTED, false},
      {"writer fails", [](fake::Store&) { counters.write_result = false; }, true, "fake://w", "CNT", Status::MALFORMED,
       false},
      {"close loses bytes",
       [](fake::Store& s) { s.put("w", {})->close_fails = true; }, true, "fake://w", "CNT", Status::MALFORMED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset has to come before prepare, which may set read_result or write_result to false for
    // its case.
    reset_counters();
    store.files.clear();
    c.prepare(store);
    int object = 3;
    qam::Resource* r = c.write ? qam::write_file(&ctx, c.path, c.format, &object, 0)
                               : qam::read_file(&ctx, c.path, c.format, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(qam::resource_wait(r), c.status);
    if (c.write) {
      auto file = store.find(std::string(c.path).substr(7));
      EXPECT_EQ(file != nullptr, c.file_left);
      if (file && c.status == Status::COMPLETED) {
        EXPECT_EQ(file->bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
      }
      // Holds for failed writes too, and for an unknown writer it holds as 0 = 0, since CNT's
      // clone function is then never called.
      EXPECT_EQ(counters.clone_frees.load(), counters.clones.load());
    }
    dispose_all({r});
  }
  // The last case had put "w" in the store beforehand, so on this mount a failed close removes
  // even a file that existed before the request.
  EXPECT_EQ(store.find("w"), nullptr);
}

// A failed write of a host file keeps the file it was to replace byte for
// byte and leaves no temporary beside it, however it fails: the writer gives
// up midway or there is none, the disk fills up, the bytes do not reach the
// disk, the rename is refused. A write that succeeds then replaces it.
TEST_F(Requests, FailedHostWritesKeepTheOldFile) {
  // The target below is a plain host path without a label, so the test supplies the mount for such
  // paths itself and takes it down again at the end.
  qctx.sys_mount = qio::mount(&qctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
  ASSERT_NE(qctx.sys_mount, nullptr);
  const std::filesystem::path dir = test_support::temp_dir();
  const std::string target = (dir / "output_00001.vdb").string();
  const std::string old_bytes = "the first export's frame";
  const auto content = [&] {
    std::ifstream in(target, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Lists the whole directory rather than looking for one name, so a temporary is noticed whatever
  // it is called.
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  };
  using F = qio::Sys_Fault_Call;
  struct Case {
    const char* what;
    const char* format;
    bool writer_gives_up;
    qio::Sys_Fault fault;
    Status status;
    // Holds the errno of the failed system call. It is 0 where no system call failed, as when the
    // writer gives up or does not exist.
    int error;  // the reason the request reports
  };
  const Case cases[] = {
      {"writer gives up midway", "CNT", true, {}, Status::MALFORMED, 0},
      {"no such writer", "ZZZ", false, {}, Status::UNSUPPORTED, 0},
      {"disk full", "CNT", false, {F::WRITE, ENOSPC, 0}, Status::MALFORMED, ENOSPC},
      {"bytes never reach the disk", "CNT", false, {F::FLUSH, EIO, 0}, Status::MALFORMED, EIO},
      {"rename refused", "CNT", false, {F::RENAME, EBUSY, 0}, Status::MALFORMED, EBUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_counters();
    // The old file is written afresh for each case, so damage done in one case cannot hide or
    // cause a failure in the next.
    std::ofstream(target, std::ios::binary) << old_bytes;
    counters.write_result = !c.writer_gives_up;
    // The fault is global to the host mount. It is armed just before the request and cleared once
    // the request has ended, so that it cannot strike anything else.
    qio::g_sys_fault = c.fault;
    int object = 3;
    qam::Resource* r = qam::write_file(&ctx, target, c.format, &object, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(qam::resource_wait(r), c.status);
    qio::g_sys_fault = {};
    EXPECT_EQ(static_cast<qam::Resource_Private*>(r)->error, c.error);
    EXPECT_EQ(content(), old_bytes);
    EXPECT_EQ(entries(), std::vector<std::string>{"output_00001.vdb"}) << "no temporary is left";
    dispose_all({r});
  }
  reset_counters();
  int object = 3;
  // The fault is gone and the same target is written again: the old 24 bytes give way to the 3 new
  // ones, still without a second file in the directory.
  qam::Resource* r = qam::write_file(&ctx, target, "CNT", &object, 0);
  EXPECT_EQ(qam::resource_wait(r), Status::COMPLETED);
  EXPECT_EQ(content(), "abc");
  EXPECT_EQ(entries(), std::vector<std::string>{"output_00001.vdb"});
  dispose_all({r});
  // This mount is the test's own and TearDown does not know of it. It goes only after the last
  // resource using it has been disposed of.
  qio::unmount(&qctx, qctx.sys_mount);
  qctx.sys_mount = nullptr;
}

TEST_F(Requests, FileNotReadyIsRetriedOnTheSameStream) {
  auto file = store.put("slow", cnt_file());
  // The file reports itself not ready three times before it can be read. Polling has to bring the
  // count to 0 while opens stays at 1, as reopening for each attempt would raise it.
  file->not_ready_polls = 3;
  qam::Resource* r = qam::read_file(&ctx, "fake://slow", "CNT", 0);
  EXPECT_EQ(qam::resource_wait(r), Status::COMPLETED);
  EXPECT_EQ(file->not_ready_polls, 0);
  EXPECT_EQ(file->opens, 1);
  EXPECT_EQ(asset_of(r)->path, "fake://slow");
  dispose_all({r});
}

TEST_F(Requests, ConcurrentLoadsOfOneContentKeepTheLaterStored) {
  store.put("a", cnt_file());
  Latch latch;
  counters.read_latch = &latch;
  qam::Resource* a = qam::read_file(&ctx, "fake://a", "CNT", 0);
  qam::Resource* b = qam::read_file(&ctx, "fake://a", "CNT", 0);
  // Both reads are inside the reader at this point, so neither has found an asset of the other:
  // two objects for the same content are now certain.
  wait_until([&] { return latch.waiting.load() == 2; });
  latch.release();
  ASSERT_EQ(qam::resource_wait(a), Status::COMPLETED);
  ASSERT_EQ(qam::resource_wait(b), Status::COMPLETED);
  ASSERT_NE(asset_of(a), asset_of(b));
  ASSERT_EQ(ctx.assets.size(), 1u);
  qam::Asset* stored = ctx.assets.begin()->second;
  // Which of the two was stored last depends on timing, so the roles are taken from the map. The
  // replaced asset has no entry any more and lives only through its resource.
  qam::Resource* replaced = asset_of(a) == stored ? b : a;
  qam::Resource* kept = replaced == a ? b : a;

  // Releasing the replaced asset must not drop the stored one's entry.
  qam::dispose(&ctx, replaced);
  wait_until([&] { return counters.read_frees.load() == 1; });
  // Both assets have the same key. Removing by key alone would take the stored asset's entry away
  // here, and the third read would load the file once more.
  ASSERT_EQ(ctx.assets.size(), 1u);
  counters.read_latch = nullptr;
  qam::Resource* third = qam::read_file(&ctx, "fake://a", "CNT", 0);
  ASSERT_EQ(qam::resource_wait(third), Status::COMPLETED);
  EXPECT_EQ(asset_of(third), stored);
  EXPECT_EQ(stored->references.load(), 2);
  // Still the two reads from the start: the third request was served from the stored asset, which
  // now has two references.
  EXPECT_EQ(counters.reads.load(), 2);
  dispose_all({kept, third});
  EXPECT_TRUE(ctx.assets.empty());
}

TEST_F(Requests, QimWrittenAndReadBackThroughRequests) {
  const Allocator heap = heap_allocator();
  qam::Image* image = qam::image_new("ignored", heap);
  qam::Image_Layer* layer =
      qam::image_add_layer(image, "only", qam::Image_Format::RGBA_F16, {2, 1}, {}, qam::Image_Layer_Mode::COPY, heap);
  for (size_t i = 0; i < 16; ++i) layer->pixels[i] = uint8_t(0xA0 + i);

  // With the borrow flag the request works on the caller's image, which therefore has to stay
  // alive and unchanged until the write has ended; it is freed at the end of the test.
  qam::Resource* w = qam::write_file(&ctx, "fake://pic.qim", "QIM", image, qam::WRITE_FLAG_BORROW);
  ASSERT_EQ(qam::resource_wait(w), Status::COMPLETED);
  auto file = store.find("pic.qim");
  ASSERT_NE(file, nullptr);
  // 12 header bytes and 2 x 1 pixels of 8 bytes each: 12 + 16 = 28.
  ASSERT_EQ(file->bytes.size(), 28u);
  const uint8_t header[12] = {0x00, 0x51, 0x49, 0x4D, 0x00, 0x04, 0x0D, 0x00, 0x02, 0x00, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(file->bytes.data(), header, 12), 0);
  std::ofstream(test_support::output_dir() / "rgba_f16_2x1.qim", std::ios::binary)
      .write(reinterpret_cast<const char*>(file->bytes.data()), std::streamsize(file->bytes.size()));

  qam::Resource* r = qam::read_file(&ctx, "fake://pic.qim", "", 0);
  ASSERT_EQ(qam::resource_wait(r), Status::COMPLETED);
  auto* back = static_cast<qam::Image*>(qam::resource_object(r));
  // A QIM file stores neither the image's name nor the layer's, so "ignored" and "only" are lost;
  // the reader sets an empty name and calls the layer "main".
  EXPECT_EQ(back->name, "");
  ASSERT_EQ(back->layers.size(), 1u);
  EXPECT_EQ(back->layers[0]->name, "main");
  EXPECT_EQ(back->layers[0]->format, qam::Image_Format::RGBA_F16);
  EXPECT_TRUE(std::equal(layer->pixels.begin(), layer->pixels.end(), back->layers[0]->pixels.begin()));

  // One byte is dropped, leaving 15 of the 16 the header announces; the reader must refuse this
  // and not return a partly filled image.
  store.put("short.qim", std::vector<uint8_t>(file->bytes.begin(), file->bytes.end() - 1));
  qam::Resource* s = qam::read_file(&ctx, "fake://short.qim", "", 0);
  EXPECT_EQ(qam::resource_wait(s), Status::MALFORMED);

  qam::Image* layerless = qam::image_new("", heap);
  // Without a layer there is no header to encode, so the writer fails after the file has been
  // opened, and the empty file must not remain.
  qam::Resource* none = qam::write_file(&ctx, "fake://none.qim", "QIM", layerless, 0);
  EXPECT_EQ(qam::resource_wait(none), Status::MALFORMED);
  EXPECT_EQ(store.find("none.qim"), nullptr);
  dispose_all({w, r, s, none});
  qam::image_free(image, heap);
  qam::image_free(layerless, heap);
}

// OBJ and FGA have no signature: they are read only when a request names them.
TEST_F(Requests, ObjAndFgaAreReadWhenNamed) {
  auto text = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  store.put("mesh.obj", text("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
  // A vertex without any face is refused, so an object is only returned when there is something to
  // draw.
  store.put("bad.obj", text("v 0 0 0\n"));
  store.put("field.fga", text("2,1,1\n0,0,0\n1,1,1\n1,0,0\n"));
  qam::Resource* obj = qam::read_file(&ctx, "fake://mesh.obj", "OBJ", 0);
  qam::Resource* bad = qam::read_file(&ctx, "fake://bad.obj", "OBJ", 0);
  // The same bytes that "OBJ" reads are left unread here, because no reader's test claims them and
  // no name was given.
  qam::Resource* unnamed = qam::read_file(&ctx, "fake://mesh.obj", "", 0);
  qam::Resource* fga = qam::read_file(&ctx, "fake://field.fga", "FGA", 0);
  ASSERT_EQ(qam::resource_wait(obj), Status::COMPLETED);
  const auto* scene = static_cast<const qam::FBX_Scene*>(qam::resource_object(obj));
  ASSERT_EQ(scene->models.count, 1);
  EXPECT_EQ(scene->models[0].meshes[0].indices.count, 3);
  EXPECT_EQ(qam::resource_wait(bad), Status::MALFORMED);
  EXPECT_NE(qam::resource_wait(unnamed), Status::COMPLETED);
  ASSERT_EQ(qam::resource_wait(fga), Status::COMPLETED);
  const auto* field = static_cast<const qam::FGA_Field*>(qam::resource_object(fga));
  EXPECT_EQ(field->num[0], 2);
  // 2 x 1 x 1 cells of four floats each make 8, although the text has a vector for the first cell
  // only. The fourth float is 1 and does not come from the text, which gives three numbers per
  // vector.
  EXPECT_EQ(field->vectors.size(), 8u);
  EXPECT_EQ(field->vectors[3], 1.0f);
  dispose_all({obj, bad, unnamed, fga});
}

// The first reader whose name is asked for or whose test takes the bytes
// reads them: what a request gets back is of the reader it names.
TEST_F(Requests, TheReaderThatMadeTheObjectIsNamedWhateverWasAsked) {
  std::vector<uint8_t> qim = {0x00, 0x51, 0x49, 0x4D, 0x00, 0x04, 0x0D, 0x00, 0x02, 0x00, 0x01, 0x00};
  qim.resize(28, 0x3C);  // a 2 x 1 RGBA_F16 image
  store.put("picture.obj", qim);
  const std::string_view mesh = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  store.put("mesh.obj", std::vector<uint8_t>(mesh.begin(), mesh.end()));
  struct Case {
    const char* path;
    std::string_view format;
    bool completed;
    std::string_view reader;
  };
  const Case cases[] = {
      {"fake://picture.obj", "OBJ", true, "QIM"},  // a mesh asked for, an image read
      {"fake://picture.obj", "", true, "QIM"},
      {"fake://mesh.obj", "OBJ", true, "OBJ"},
      {"fake://missing.obj", "OBJ", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} as '{}'", c.path, c.format));
    qam::Resource* r = qam::read_file(&ctx, c.path, c.format, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(qam::resource_wait(r) == Status::COMPLETED, c.completed);
    // This name is what tells a caller which type the object has. Casting by the requested format
    // would treat the image of the first case as a mesh; after a failed request the name is empty.
    EXPECT_EQ(qam::resource_format(r), c.reader);
    dispose_all({r});
  }
}

TEST_F(Requests, RawReadTakesItsLayoutFromTheFlags) {
  std::vector<uint8_t> bytes(32);
  for (size_t i = 0; i < 32; ++i) bytes[i] = uint8_t(i);
  store.put("pic.raw", bytes);
  store.put("tiny.raw", {1, 2, 3, 4});
  // A RAW file has no header, so size and format travel in the flags: 4 x 2 pixels of 4 bytes
  // account for the 32 bytes stored above.
  uint64_t flags = qam::raw_options_to_flags({4, 2, qam::Image_Format::RG_UNORM16, 0});
  qam::Resource* r = qam::read_file(&ctx, "fake://pic.raw", "RAW", flags);
  ASSERT_EQ(qam::resource_wait(r), Status::COMPLETED);
  auto* image = static_cast<qam::Image*>(qam::resource_object(r));
  // The image is named after the path within the mount, without the label.
  EXPECT_EQ(image->name, "pic.raw");
  EXPECT_EQ(std::vector<uint8_t>(image->layers[0]->pixels.begin(), image->layers[0]->pixels.end()), bytes);
  std::ofstream(test_support::output_dir() / "rg_unorm16_4x2.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), 32);

  // A correctly named file too short for the earlier readers' signatures is
  // still read by the reader it names.
  qam::Resource* tiny = qam::read_file(&ctx, "fake://tiny.raw", "RAW",
                                       qam::raw_options_to_flags({1, 1, qam::Image_Format::RGBA_UNORM8, 0}));
  EXPECT_EQ(qam::resource_wait(tiny), Status::COMPLETED);
  dispose_all({r, tiny});
}

struct Choice_Case {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* format;
  const char* chosen;  // nullptr: no reader
};

std::vector<uint8_t> tga_header(uint16_t width) {
  std::vector<uint8_t> h(18);
  // Only the fields a plain header needs are set: type 2 for uncompressed true colour, 24 bits per
  // pixel and little-endian sides. A width of 640 is 0x0280 and is stored as 0x80, 0x02; the
  // height 480 becomes 0xE0, 0x01.
  h[2] = 2;
  h[12] = uint8_t(width), h[13] = uint8_t(width >> 8);
  h[14] = 480 & 0xFF, h[15] = 480 >> 8;
  h[16] = 24;
  return h;
}

std::vector<uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }

TEST_F(Requests, ReaderSearchTakesTheFirstMatchByNameOrTest) {
  const std::vector<uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0};
  std::vector<uint8_t> fbx = text("Kaydara FBX Binary  ");
  fbx.push_back(0);
  fbx.push_back(0x1C);
  // The list is walked in registration order, and a reader is taken if its name was asked for or
  // its test accepts the bytes. Asking for TGA with PNG bytes thus gives PNG, which comes earlier,
  // while four unknown bytes pass every test and reach RAW by name.
  const Choice_Case cases[] = {
      {"png by test", png, "", "PNG"},
      {"png before a later name", png, "TGA", "PNG"},
      {"jpeg before RAW", {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8}, "RAW", "JPG"},
      {"short RAW by name", {1, 2, 3, 4}, "RAW", "RAW"},
      {"short OBJ by name", text("v 1 2 3\nf 1\n"), "OBJ", "OBJ"},
      {"OBJ text is never recognised by content", text("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), "", nullptr},
      {"nothing matches", {1, 2, 3, 4, 5}, "", nullptr},
      {"vdb", {0x20, 0x42, 0x44, 0x56, 0, 0, 0, 0, 9}, "", "VDB"},
      {"fbx", fbx, "", "FBX"},
      {"qim", {0, 'Q', 'I', 'M', 0, 4}, "", "QIM"},
      {"tga", tga_header(640), "", "TGA"},
      {"tga too wide", tga_header(40000), "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.put("f", c.bytes);
    qio::Stream* s = qio::stream_open_file_on(&qctx, mount, "f", {qio::Stream_Flag::READ});
    ASSERT_NE(s, nullptr);
    // The search walks the reader list without locking it, so the caller has to hold the context's
    // read-write lock around the call.
    ctx.rw_mutex.lock();
    const qam::Reader* reader = qam::find_reader_unlocked(&ctx, s, c.format);
    ctx.rw_mutex.unlock();
    if (!c.chosen) {
      EXPECT_EQ(reader, nullptr);
    } else {
      ASSERT_NE(reader, nullptr);
      EXPECT_EQ(reader->name, c.chosen);
      uint8_t first = 0;
      // The tests before the match have read from the stream, and on short files some of those
      // reads failed. The search must undo both, or the chosen reader would begin in the middle or
      // find the stream already in error.
      EXPECT_TRUE(qio::stream_read(s, &first, 1));  // at 0, good flag set
      EXPECT_EQ(first, c.bytes[0]);
    }
    qio::stream_close(s);
  }
}

TEST_F(Requests, RegistryKeepsTheFixedOrderAndRefusesDuplicates) {
  // The position decides which reader wins when several would take a file, so a changed order can
  // change the outcome of a request. CNT is last because the fixture registers it after init.
  const char* readers[] = {"PNG", "JPG", "HDR", "BMP", "EXR", "QIM", "VDB", "FGA", "RAW", "TGA", "ABC", "FBX", "OBJ", "CNT"};
  const char* writers[] = {"PNG", "JPG", "HDR", "BMP", "EXR", "QIM", "VDB", "RAW", "TGA", "ABC", "CNT"};
  ASSERT_EQ(ctx.readers.size(), std::size(readers));
  ASSERT_EQ(ctx.writers.size(), std::size(writers));
  for (size_t i = 0; i < std::size(readers); ++i) EXPECT_EQ(ctx.readers[i].name, readers[i]);
  for (size_t i = 0; i < std::size(writers); ++i) EXPECT_EQ(ctx.writers[i].name, writers[i]);
  EXPECT_FALSE(qam::register_reader_unlocked(&ctx, {"PNG", cnt_test, cnt_read, cnt_free}));
  EXPECT_FALSE(qam::register_writer_unlocked(&ctx, {"QIM", cnt_write, cnt_clone, cnt_clone_free}));
  // Names are compared with regard to case, so "png" counts as a new reader. The refused "PNG" has
  // added nothing, hence a single entry more than before.
  EXPECT_TRUE(qam::register_reader_unlocked(&ctx, {"png", cnt_test, cnt_read, cnt_free}));
  EXPECT_EQ(ctx.readers.size(), std::size(readers) + 1);
}

// ---------------------------------------------------------------- refusals

// Every line the workers say, from any of them.
struct Worker_Lines {
  qts::Mutex m;
  std::vector<std::string> lines;  // "E " errors, "W " warnings

  // Called from several workers at once, so the list is guarded by a mutex. It is static because
  // the logger takes a plain function with a data pointer, which here leads back to the object.
  // Levels other than error and warning are dropped.
  static void record(void* data, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
    if (level != Log_Level::ERROR && level != Log_Level::WARNING) return;
    auto* self = static_cast<Worker_Lines*>(data);
    self->m.lock();
    self->lines.push_back((level == Log_Level::ERROR ? "E " : "W ") + std::string(text));
    self->m.unlock();
  }
  // Hands over the lines gathered so far and starts anew. The clear is needed because a moved-from
  // vector is valid but not guaranteed to be empty.
  std::vector<std::string> take() {
    m.lock();
    std::vector<std::string> out = std::move(lines);
    lines.clear();
    m.unlock();
    return out;
  }
} worker_lines;

// Requests whose workers say their lines to worker_lines.
class Refusals : public Requests {
 protected:
  static void SetUpTestSuite() {
    // Installed before resize, so the recorder is already in place when the suite's workers start.
    qts::g_ctx.logger = Logger{Worker_Lines::record, &worker_lines, Log_Level::DEBUG, 0};
    ASSERT_TRUE(qts::resize(4));
  }

  // Reads the file and returns what the workers said of it.
  std::vector<std::string> said_reading(const char* path, const char* format, Status status, uint64_t flags = 0) {
    // Lines from earlier steps are discarded first. Disposing before the second take lets go of
    // the asset too, so reading the same path again really reads it and is not answered from a
    // shared object.
    worker_lines.take();
    qam::Resource* r = qam::read_file(&ctx, path, format, flags);
    // An EXPECT, as the ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    EXPECT_EQ(qam::resource_wait(r), status);
    dispose_all({r});
    return worker_lines.take();
  }
};

// Keeps the readers below out of every search by content, so each of them is chosen only when a
// request names it.
bool never_reader_test(qam::Context*, qio::Stream*) { return false; }
bool silent_read(qam::Context*, qio::Stream*, uint64_t, void**) { return false; }
bool unnamed_read(qam::Context*, qio::Stream*, uint64_t, void**) {
  qlog::warn("the first block looks odd");
  qlog::error("block 2 is cut short");
  return false;
}
bool named_read(qam::Context*, qio::Stream* s, uint64_t, void**) {
  // The path in the stream has no mount label, so this line says 'named.nmd'. That is enough for
  // it to count as naming the file and to be passed on unchanged.
  qlog::error("NMD file '{}' is refused: its second block is cut short", qio::stream_private(s)->path);
  return false;
}
bool warned_read(qam::Context*, qio::Stream*, uint64_t, void** out) {
  qlog::warn("a block is padded");
  *out = new int(1);
  return true;
}
void int_free(qam::Context*, void* object) { delete static_cast<int*>(object); }

std::vector<uint8_t> qim_header(uint16_t width, uint16_t height) {
  std::vector<uint8_t> h = {0, 'Q', 'I', 'M', 0, 4, 5, 0};  // version 1024, RGBA_UNORM8
  // Both sides are little-endian: 300 is 0x012C and becomes 0x2C, 0x01; 200 becomes 0xC8, 0x00.
  h.insert(h.end(), {uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8)});
  return h;
}

// A read that does not complete is said once in the log, naming the file and
// why, whichever reader refused it and whether or not the reader said
// anything: a reader's own line naming the file is said as it is, a reason
// that names no file is said in a line that does, and a refusal without a
// word gets one. A read that never reached a reader says why as well.
TEST_F(Refusals, EveryRefusedReadIsSaidOnceNamingTheFile) {
  ASSERT_TRUE(qam::register_reader_unlocked(&ctx, {"SIL", never_reader_test, silent_read, int_free}));
  ASSERT_TRUE(qam::register_reader_unlocked(&ctx, {"UNN", never_reader_test, unnamed_read, int_free}));
  ASSERT_TRUE(qam::register_reader_unlocked(&ctx, {"NMD", never_reader_test, named_read, int_free}));
  std::vector<uint8_t> vdb = {0x20, 0x42, 0x44, 0x56, 0, 0, 0, 0, 7, 0, 0, 0};
  vdb.resize(64);
  std::vector<uint8_t> qim = qim_header(300, 200);
  // 300 x 200 pixels of 4 bytes would need 240000 bytes after the header, but the file ends after
  // 64, so the reader gives the reason itself without naming the file.
  qim.resize(64);
  const struct {
    const char* file;
    std::vector<uint8_t> bytes;
    const char* format;
    Status status;
    std::vector<std::string> said;  // the whole lines, or the start of the one line
    // False where the end of the message is not fixed by this test: then exactly one line must
    // come, and only its beginning is compared.
    bool exact;
  } rows[] = {
      {"cut.png",
       {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0},
       "",
       Status::MALFORMED,
       {"E PNG file 'cut.png' is refused: "},
       false},
      {"cut.jpg",
       {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1},
       "",
       Status::MALFORMED,
       {"E Image file 'cut.jpg' is refused: "},
       false},
      {"bad.exr",
       {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0, 'x', 0, 0, 0},
       "",
       Status::MALFORMED,
       {"E EXR file 'bad.exr' cannot be read: "},
       false},
      {"short.qim",
       qim,
       "",
       Status::MALFORMED,
       {"E QIM file 'fake://short.qim' is refused: Image file of 64 bytes cannot hold the 300 x 200 pixels its header "
        "announces"},
       true},
      {"version7.qim",
       {0, 'Q', 'I', 'M', 7, 0, 5, 0, 2, 0, 1, 0, 9, 9, 9, 9},
       "",
       Status::MALFORMED,
       {"E QIM file 'version7.qim' is refused: its header (version 7, pixel format code 5, 2 x 1 pixels) is not one of "
        "version 1024 with a known pixel format and sides of 1 to 16384"},
       true},
      {"v7.vdb",
       vdb,
       "",
       Status::MALFORMED,
       {"E VDB file 'fake://v7.vdb' is refused: Unsupported file version 7"},
       true},
      {"silent.sil",
       text("anything"),
       "SIL",
       Status::MALFORMED,
       {"E SIL file 'fake://silent.sil' is refused: the SIL reader cannot read it and says no more"},
       true},
      {"unnamed.unn",
       text("anything"),
       "UNN",
       Status::MALFORMED,
       {"W the first block looks odd", "E UNN file 'fake://unnamed.unn' is refused: block 2 is cut short"},
       true},
      {"named.nmd",
       text("anything"),
       "NMD",
       Status::MALFORMED,
       {"E NMD file 'named.nmd' is refused: its second block is cut short"},
       true},
      {"unknown.bin",
       text("no format begins so"),
       "",
       Status::UNSUPPORTED,
       {"E File 'fake://unknown.bin' cannot be read: no reader recognises its content"},
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    store.put(row.file, row.bytes);
    const std::vector<std::string> said =
        said_reading(("fake://" + std::string(row.file)).c_str(), row.format, row.status);
    if (row.exact) {
      EXPECT_EQ(said, row.said);
    } else {
      ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
      EXPECT_EQ(said[0].substr(0, row.said[0].size()), row.said[0]);
    }
  }
  // From here on the requests fail before any reader is chosen, so the line speaks of a "File"
  // without a format and tells how far the request got: size, opening or mount.
  store.put("nosize.cnt", cnt_file())->stat_fails = true;
  EXPECT_EQ(
      said_reading("fake://nosize.cnt", "CNT", Status::UNSUPPORTED),
      std::vector<std::string>{"E File 'fake://nosize.cnt' cannot be read: its size or first bytes cannot be read"});
  EXPECT_EQ(said_reading("fake://none.png", "", Status::UNSUPPORTED),
            std::vector<std::string>{"E File 'fake://none.png' cannot be read: it cannot be opened"});
  EXPECT_EQ(said_reading("nope://a.png", "", Status::UNSUPPORTED),
            std::vector<std::string>{"E File 'nope://a.png' cannot be read: no mount bears its label"});
}

// A read that completes says its reader's warnings as they came, and no
// refusal; a file refused again at once for the same reason (a caller that
// retries it every frame) is said once, and again after another refusal.
TEST_F(Refusals, CompletedReadsKeepTheirWarningsAndRepeatedRefusalsAreSaidOnce) {
  ASSERT_TRUE(qam::register_reader_unlocked(&ctx, {"WRN", never_reader_test, warned_read, int_free}));
  ASSERT_TRUE(qam::register_reader_unlocked(&ctx, {"SIL", never_reader_test, silent_read, int_free}));
  store.put("padded.wrn", text("anything"));
  store.put("a.sil", text("anything"));
  store.put("b.sil", text("anything"));
  EXPECT_EQ(said_reading("fake://padded.wrn", "WRN", Status::COMPLETED),
            std::vector<std::string>{"W a block is padded"});
  const std::vector<std::string> a = {
      "E SIL file 'fake://a.sil' is refused: the SIL reader cannot read it and says no more"};
  EXPECT_EQ(said_reading("fake://a.sil", "SIL", Status::MALFORMED), a);
  // The same file and reason as just before, so nothing is said. The request still ends as
  // MALFORMED; only the line is held back.
  EXPECT_EQ(said_reading("fake://a.sil", "SIL", Status::MALFORMED), std::vector<std::string>{});
  EXPECT_EQ(said_reading("fake://b.sil", "SIL", Status::MALFORMED).size(), 1u);
  // The refusal of b.sil came in between, so this one no longer repeats the last refusal and is
  // said in full again.
  EXPECT_EQ(said_reading("fake://a.sil", "SIL", Status::MALFORMED), a);
}

bool fine_read(qam::Context*, qio::Stream* s, uint64_t, void** out) {
  char head[4] = {};
  // Stays silent on failure, so the line expected for a torn file is the general one made for
  // readers that give no reason.
  if (!qio::stream_read(s, head, 4) || std::string_view(head, 4) != "fine") return false;
  *out = new int(1);
  return true;
}

// A file that reads fine between two refusals of the same kind is said
// refused both times (the second is news), from the reader or before it;
// another file read fine in between changes nothing.
TEST_F(Refusals, ARefusalAfterTheFileReadFineIsSaidAgain) {
  ASSERT_TRUE(qam::register_reader_unlocked(&ctx, {"FIN", never_reader_test, fine_read, int_free}));
  const std::vector<std::string> broken = {
      "E FIN file 'fake://a.fin' is refused: the FIN reader cannot read it and says no more"};
  const std::vector<std::string> missing = {"E File 'fake://a.fin' cannot be read: it cannot be opened"};
  auto remove = [&](const std::string& path) {
    // The store is shared with the workers, so a file is erased under its lock.
    store.lock.lock();
    store.files.erase(path);
    store.lock.unlock();
  };
  store.put("b.fin", text("fine"));
  store.put("a.fin", text("torn"));
  EXPECT_EQ(said_reading("fake://a.fin", "FIN", Status::MALFORMED), broken);
  EXPECT_EQ(said_reading("fake://b.fin", "FIN", Status::COMPLETED), std::vector<std::string>{});
  // b.fin was read fine in between, but that is another file: the refusal of a.fin is still the
  // last one and is not repeated.
  EXPECT_EQ(said_reading("fake://a.fin", "FIN", Status::MALFORMED), std::vector<std::string>{});
  store.put("a.fin", text("fine"));
  EXPECT_EQ(said_reading("fake://a.fin", "FIN", Status::COMPLETED), std::vector<std::string>{});
  store.put("a.fin", text("torn"));
  // a.fin itself was read fine since, which wipes out the memory of its refusal, so the same words
  // are news again.
  EXPECT_EQ(said_reading("fake://a.fin", "FIN", Status::MALFORMED), broken);
  // The same, the file read fine from the assets it shares content with.
  store.put("a.fin", text("fine"));
  // Kept alive so that its asset stays in the map: a.fin now has the same four bytes and is served
  // from there without a reader. Such a read must count as reading fine, too.
  qam::Resource* held = qam::read_file(&ctx, "fake://b.fin", "FIN", 0);
  ASSERT_EQ(qam::resource_wait(held), Status::COMPLETED);
  worker_lines.take();
  qam::Resource* shared = qam::read_file(&ctx, "fake://a.fin", "FIN", 0);
  EXPECT_EQ(qam::resource_wait(shared), Status::COMPLETED);
  EXPECT_EQ(qam::resource_object(shared), qam::resource_object(held));  // one asset, read once
  dispose_all({held, shared});
  EXPECT_EQ(worker_lines.take(), std::vector<std::string>{});
  store.put("a.fin", text("torn"));
  EXPECT_EQ(said_reading("fake://a.fin", "FIN", Status::MALFORMED), broken);
  remove("a.fin");
  // A different reason from the torn content just before, so it is said although the file did not
  // read fine in between.
  EXPECT_EQ(said_reading("fake://a.fin", "FIN", Status::UNSUPPORTED), missing);
  store.put("a.fin", text("fine"));
  EXPECT_EQ(said_reading("fake://a.fin", "FIN", Status::COMPLETED), std::vector<std::string>{});
  remove("a.fin");
  // The refusal that comes before any reader follows the same rule: one good read of the file, and
  // the missing file is reported again.
  EXPECT_EQ(said_reading("fake://a.fin", "FIN", Status::UNSUPPORTED), missing);
}

}  // namespace
