#pragma once
// The task system: a pool of worker threads fed from one first-in, first-out
// job queue, and the helping waits that let a waiting thread run queued jobs.
#include <cstdint>
#include <pthread.h>
#include <vector>

#include "qts/runtime.h"
#include "qts/sync.h"

namespace qts {

using Work_Proc = void (*)(void* data, int worker_index);
using Work_Free = void (*)(void* data);

struct Work {
  Work_Proc procedure = nullptr;
  Work_Free free = nullptr;  // called with the data after the body, when set
  void* data = nullptr;
};

struct Context;

struct Worker_Thread {
  Context* ctx = nullptr;
  std::atomic<bool> quit{false};
  int tid = 0;  // always the worker's index in ctx->threads
  pthread_t handle{};
  std::atomic<bool> idle{false};
  Mutex lock;  // guards the three duration pairs
  // Element 0: the last cycle, written by the worker. Element 1 belongs to
  // the reader, who moves element 0 there and zeroes it.
  int64_t total_duration[2] = {};
  int64_t work_duration[2] = {};
  int64_t idle_duration[2] = {};
};

struct Context {
  std::vector<Worker_Thread*> threads;
  Cond cond;  // one signal per queued job; broadcast to stop workers
  Cond quit;  // signalled by every retiring worker
  Mutex mutex;
  std::vector<Work> queue;
  std::vector<pthread_t> disposed;  // at most one: the last worker to retire
  Logger logger;                    // installed in every worker's context
  // Counts every job run: a main thread waiting for input sees a result come.
  std::atomic<uint64_t> jobs_done{0};
};

// Hooks so tests can stand in for the operating system.
struct Platform_Hooks {
  int (*online_processors)() = nullptr;  // < 1 means the query failed
  int64_t (*now_ns)() = nullptr;         // wall clock, nanoseconds
};
extern Platform_Hooks platform_hooks;

// The process's one task-system context.
extern Context g_ctx;
// The error number of the latest worker start the system refused (0: none),
// which says why `resize` failed.
extern std::atomic<int> g_worker_start_error;

// The worker count for a number of online processors (failed query: < 1).
int worker_count_for(int online_processors);

void init();
// False when a worker could not be made or its thread could not be started
// (`g_worker_start_error` says why); the workers started so far keep running.
bool resize(int count);
void fini();
void queue(Context* ctx, Work_Proc procedure, void* data);
void worker_thread_proc(Worker_Thread* worker);

struct Worker_Statistics {
  bool idle = false;
  double busy_percent = 0;  // work time over total time since the previous call
};
struct Statistics {
  int64_t queued_jobs = 0;
  std::vector<Worker_Statistics> workers;  // in worker order
};
// The queue length and each worker's idle flag and busy share, taken under
// the context's mutex and each worker's lock. Each call starts a new period:
// the workers' latest durations move to the reader's side and restart at 0.
Statistics statistics(Context* ctx);

// A lock and a condition bound to the context whose queue a waiter helps with.
struct Event {
  Context* ctx = nullptr;
  Mutex mutex;
  Cond cond;
};

// A batch of queued jobs: each job, when done, locks the event's mutex,
// decrements count, signals the condition once and unlocks.
struct Event_Counter {
  Event event;
  int64_t count = 0;
};

// The caller holds event->mutex. Runs one queued job (with worker index 0),
// then waits at most 16 ms divided by the queue length; the caller re-tests
// its own condition.
void event_wait(Event* event);
void event_wait_counter(Event_Counter* counter);
// What a counted job calls when it finishes.
void event_counter_done(Event_Counter* counter);

}  // namespace qts
