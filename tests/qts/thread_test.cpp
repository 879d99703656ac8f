// Starting the program's threads: a start the system refuses comes back as
// an error number and a reason that names the limit, never as an end of
// the process; the task system keeps the reason of a refused worker.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include "qts/context.h"
#include "qts/sync.h"
#include "qts/thread.h"
#include "support/process_limit.h"

namespace {

void* nothing(void*) { return nullptr; }

// Becomes the user, under a process limit its processes reach, and ends
// with 0 when every start was refused as that limit.
[[noreturn]] void under_a_reached_limit(uid_t uid, gid_t gid) {
  if (::setgid(gid) != 0 || ::setuid(uid) != 0) std::_Exit(2);
  const rlimit one{1, 1};  // this process alone reaches it
  if (::setrlimit(RLIMIT_NPROC, &one) != 0) std::_Exit(3);
  static std::atomic<bool> ran{false};
  std::thread thread;
  if (qts::start_thread(&thread, [] { ran = true; }) != EAGAIN || thread.joinable()) std::_Exit(4);
  pthread_t handle{};
  if (qts::start_thread(&handle, nothing, nullptr) != EAGAIN) std::_Exit(5);
  if (qts::thread_start_error_text(EAGAIN) != "cannot start a thread: the user's process limit is reached")
    std::_Exit(6);
  qts::init();
  if (!qts::g_ctx.threads.empty() || qts::g_worker_start_error.load() != EAGAIN) std::_Exit(7);
  std::_Exit(ran ? 8 : 0);
}

// Under a user's process limit that its processes already reach (as an
// unprivileged user: the superuser is not held to it), each way of starting
// a thread is refused, said as that limit, and nothing of the body runs;
// the task system starts no worker and keeps why.
TEST(Thread_Start, TheUsersProcessLimitRefusesAStartInWords) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  EXPECT_EXIT(under_a_reached_limit(uid, gid), testing::ExitedWithCode(0), "");
}

// Becomes the user under a limit far from reached, and ends with 0 when
// the threads left follow the user's own: one fewer for each thread it
// starts and back once they end, 0 once the limit is reached.
[[noreturn]] void counting_threads_left(uid_t uid, gid_t gid) {
  if (::setgid(gid) != 0 || ::setuid(uid) != 0) std::_Exit(2);
  const rlimit wide{4096, 4096};
  if (::setrlimit(RLIMIT_NPROC, &wide) != 0) std::_Exit(3);
  const std::optional<long> before = qts::threads_left_under_process_limit();
  if (!before || *before <= 0 || *before > 4095) std::_Exit(4);  // this process counts
  static std::atomic<bool> go{false};
  std::thread threads[3];
  for (std::thread& thread : threads)
    if (qts::start_thread(&thread, [] {
          while (!go.load()) std::this_thread::yield();
        }) != 0)
      std::_Exit(5);
  const std::optional<long> during = qts::threads_left_under_process_limit();
  go = true;
  for (std::thread& thread : threads) thread.join();
  if (during != *before - 3) std::_Exit(6);
  if (qts::threads_left_under_process_limit() != before) std::_Exit(7);
  const long running = 4096 - *before;
  const rlimit reached{rlim_t(running), 4096};
  if (::setrlimit(RLIMIT_NPROC, &reached) != 0) std::_Exit(8);
  if (qts::threads_left_under_process_limit() != 0L) std::_Exit(9);
  std::_Exit(0);
}

// How many threads the user may still start: counted over every thread of
// the user's processes against the soft limit; none where the limit does
// not hold (none set, or the superuser).
TEST(Thread_Start, ThreadsLeftFollowTheUsersOwnUnderItsLimit) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become another user";
  EXPECT_EQ(qts::threads_left_under_process_limit(), std::nullopt) << "the superuser is not held to a limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A user of this test alone, so that no other process of it comes or goes.
  const uid_t uid = uid_t(200000 + ::getpid() % 100000);
  EXPECT_EXIT(counting_threads_left(uid, gid_t(uid)), testing::ExitedWithCode(0), "");
}

// Becomes the user under a process limit that leaves room for two more
// threads, and ends with 0 when growing the task system to four workers
// stopped at the refused third: `resize` says so and keeps the reason, and
// the two workers started go on working.
[[noreturn]] void growing_past_the_limit(uid_t uid) {
  test_support::become_user_with_threads_left(uid, 2);
  qts::g_worker_start_error.store(0);
  if (qts::resize(4)) std::_Exit(6);
  if (qts::g_worker_start_error.load() != EAGAIN) std::_Exit(7);
  qts::g_ctx.mutex.lock();
  const size_t workers = qts::g_ctx.threads.size();
  qts::g_ctx.mutex.unlock();
  if (workers != 2) std::_Exit(8);
  static qts::Mutex lock;
  static qts::Cond done;
  static bool ran = false;
  qts::queue(
      &qts::g_ctx,
      [](void*, int) {
        lock.lock();
        ran = true;
        done.signal();
        lock.unlock();
      },
      nullptr);
  // A worker, not the finishing call, runs it.
  lock.lock();
  while (!ran) done.wait(lock);
  lock.unlock();
  qts::fini();
  std::_Exit(0);
}

// A worker whose thread the user's process limit refuses ends the growth
// there, and the workers started before it go on working.
TEST(Thread_Start, ARefusedWorkerEndsTheGrowthAndKeepsItsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become another user";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A user of this test alone, so that no other process of it comes or goes.
  const uid_t uid = uid_t(100000 + ::getpid() % 100000);
  EXPECT_EXIT(growing_past_the_limit(uid), testing::ExitedWithCode(0), "");
}

}  // namespace
