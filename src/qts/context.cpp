/*
 * Runs queued jobs on a pool of worker threads. A queued job wakes a worker, whose loop takes it
 * under the context's mutex and runs it unlocked; a thread waiting on an event runs queued jobs
 * too. A retiring worker cannot join itself, so it leaves its handle in the disposed list for the
 * next worker to wake, or for fini. While workers run, the thread list, job queue and disposed
 * list are used only with that mutex held.
 */
#include "qts/context.h"

#include "qts/thread.h"

#include <ctime>
#include <new>
#include <unistd.h>

namespace qts {

namespace {

int os_online_processors() { return int(sysconf(_SC_NPROCESSORS_ONLN)); }

int64_t os_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t raw_monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t now() { return platform_hooks.now_ns ? platform_hooks.now_ns() : os_now_ns(); }

// Pops the front job (the queue is a plain array: the rest shift down).
Work take_front(std::vector<Work>& q) {
  Work w = q.front();
  q.erase(q.begin());
  return w;
}

void run(const Work& w, int index) {
  w.procedure(w.data, index);
  if (w.free) w.free(w.data);
}

void* thread_entry(void* arg) {
  worker_thread_proc(static_cast<Worker_Thread*>(arg));
  return nullptr;
}

// With ctx->mutex held: leaves the pool, keeping every tid equal to its index.
void worker_thread_fini(Worker_Thread* w) {
  Context* ctx = w->ctx;
  try {
    // Joiners need the mutex, which is released only as the last step here, so a join waits just
    // for the thread to return.
    ctx->disposed.push_back(w->handle);
  } catch (const std::bad_alloc&) {
    fatal("out of memory retiring a worker");
  }
  auto& t = ctx->threads;
  size_t at = size_t(w->tid);
  // With workers 0 to 3, worker 1 leaving turns tids 2 and 3 into 1 and 2.
  for (size_t i = at + 1; i < t.size(); ++i) t[i]->tid--;
  t.erase(t.begin() + std::ptrdiff_t(at));
  delete w;
  ctx->quit.signal();
  ctx->mutex.unlock();
}

void join_disposed(Context* ctx) {
  for (pthread_t h : ctx->disposed) pthread_join(h, nullptr);
  ctx->disposed.clear();
}

}  // namespace

Platform_Hooks platform_hooks;
Context g_ctx;
std::atomic<int> g_worker_start_error{0};

// At least four workers: a failed query (-1) and 2 both give 4, while 8 gives 8.
int worker_count_for(int n) { return n >= 5 ? n : 4; }

void init() {
  int64_t start = raw_monotonic_ns();
  // Set before resize, because each worker copies this logger as it starts.
  g_ctx.logger = context().logger;
  int n = platform_hooks.online_processors ? platform_hooks.online_processors() : os_online_processors();
  if (resize(worker_count_for(n))) {
    if (g_ctx.logger.admits(Log_Level::DEBUG))
      qlog::debug("Initialized QTS in {}", format_duration(raw_monotonic_ns() - start));
  } else {
    fini();
  }
}

bool resize(int count) {
  if (count < 1) count = 1;
  Context* ctx = &g_ctx;
  ctx->mutex.lock();
  int have = int(ctx->threads.size());
  if (count > have) {
    for (int i = have; i < count; ++i) {
      Worker_Thread* w = new (std::nothrow) Worker_Thread;
      if (!w) {
        ctx->mutex.unlock();
        return false;
      }
      w->ctx = ctx;
      w->tid = i;
      // Reserve first so that appending after the thread started cannot fail.
      try {
        ctx->threads.reserve(ctx->threads.size() + 1);
      } catch (const std::bad_alloc&) {
        delete w;
        ctx->mutex.unlock();
        return false;
      }
      // The new thread blocks at its first lock until resize releases the mutex, so by then its
      // handle is stored and it is listed.
      if (const int error = start_thread(&w->handle, thread_entry, w)) {
        g_worker_start_error.store(error);
        delete w;
        ctx->mutex.unlock();
        return false;
      }
      ctx->threads.push_back(w);
    }
  } else {
    // This only marks workers; each leaves by itself, after any job in progress. Going from 8 to 5
    // marks 7, 6 and 5.
    for (int i = have - 1; i >= count; --i) ctx->threads[size_t(i)]->quit.exchange(true);
    ctx->cond.broadcast();
  }
  ctx->mutex.unlock();
  return true;
}

void worker_thread_proc(Worker_Thread* w) {
  Context* ctx = w->ctx;
  context().logger = ctx->logger;
  for (;;) {
    int64_t t0 = now();
    ctx->mutex.lock();
    w->idle.exchange(true);
    if (ctx->disposed.empty()) {
      // Quit is set and jobs are added under this same mutex, so neither can slip in between the
      // test and the wait.
      while (!w->quit.load() && ctx->queue.empty()) {
        ctx->cond.wait(ctx->mutex);
        if (!ctx->disposed.empty()) break;
      }
    }
    w->idle.exchange(false);
    int64_t t1 = now();
    if (!ctx->disposed.empty()) join_disposed(ctx);
    // Quit is tested before the queue, so a stopping worker leaves waiting jobs to the others or
    // to fini. The call deletes w, hence the immediate return.
    if (w->quit.load()) {
      worker_thread_fini(w);
      return;
    }
    if (!ctx->queue.empty()) {
      Work job = take_front(ctx->queue);
      // Copied under the mutex, since another worker's retirement can lower tid.
      int tid = w->tid;
      ctx->mutex.unlock();
      run(job, tid);
      ctx->jobs_done.fetch_add(1);
    } else {
      ctx->mutex.unlock();
    }
    int64_t t2 = now();
    w->lock.lock();
    w->total_duration[0] = t2 - t0;
    w->work_duration[0] = t2 - t1;
    w->idle_duration[0] = t1 - t0;
    w->lock.unlock();
  }
}

Statistics statistics(Context* ctx) {
  Statistics out;
  ctx->mutex.lock();
  out.queued_jobs = int64_t(ctx->queue.size());
  out.workers.reserve(ctx->threads.size());
  for (Worker_Thread* w : ctx->threads) {
    Worker_Statistics ws;
    ws.idle = w->idle.load();
    w->lock.lock();
    w->total_duration[1] = w->total_duration[0];
    w->work_duration[1] = w->work_duration[0];
    w->idle_duration[1] = w->idle_duration[0];
    w->total_duration[0] = w->work_duration[0] = w->idle_duration[0] = 0;
    // A cycle of 200 ns with 50 ns of work shows 25 percent; a worker that finished no cycle since
    // the previous call shows 0.
    const int64_t total = w->total_duration[1], work = w->work_duration[1];
    w->lock.unlock();
    // A period without any measured time has no share to show.
    if (total > 0) ws.busy_percent = double(work) / double(total) * 100.0;
    out.workers.push_back(ws);
  }
  ctx->mutex.unlock();
  return out;
}

void fini() {
  Context* ctx = &g_ctx;
  ctx->mutex.lock();
  for (Worker_Thread* w : ctx->threads) w->quit.exchange(true);
  ctx->cond.broadcast();
  ctx->mutex.unlock();

  ctx->mutex.lock();
  while (!ctx->threads.empty()) ctx->quit.wait(ctx->mutex);
  // The last worker to retire has no other worker left to join it.
  join_disposed(ctx);
  while (!ctx->queue.empty()) run(take_front(ctx->queue), 0);
  ctx->mutex.unlock();

  std::vector<Worker_Thread*>().swap(ctx->threads);
  std::vector<Work>().swap(ctx->queue);
  std::vector<pthread_t>().swap(ctx->disposed);
  ctx->cond.cond.store(0);
  ctx->quit.cond.store(0);
  ctx->logger = Logger{};
}

void queue(Context* ctx, Work_Proc procedure, void* data) {
  ctx->mutex.lock();
  try {
    if (ctx->queue.size() == ctx->queue.capacity()) ctx->queue.reserve(2 * ctx->queue.capacity() + 8);
    ctx->queue.push_back(Work{procedure, nullptr, data});
  } catch (const std::bad_alloc&) {
    // A job that is silently not stored would hang every batch wait that
    // counted it: treat it as the out-of-memory failure it is.
    fatal("out of memory: the task queue cannot grow");
  }
  ctx->cond.signal();
  ctx->mutex.unlock();
}

void event_wait(Event* event) {
  Context* ctx = event->ctx;
  int64_t wait_ns = 16000000;
  ctx->mutex.lock();
  size_t len = ctx->queue.size();
  if (len > 0) {
    Work job = take_front(ctx->queue);
    ctx->mutex.unlock();
    // The job may itself count down on this event and need its mutex, so it must not be held here.
    event->mutex.unlock();
    run(job, 0);
    event->mutex.lock();
    // len still includes the job just taken: with 4 queued the wait is at most 4 ms. The limit
    // matters because a signal sent while the job ran may have been missed.
    wait_ns = 16000000 / int64_t(len);
  } else {
    ctx->mutex.unlock();
  }
  event->cond.wait_for(event->mutex, wait_ns);
}

void event_wait_counter(Event_Counter* counter) {
  Event* e = &counter->event;
  e->mutex.lock();
  while (counter->count != 0) event_wait(e);
  e->mutex.unlock();
  // The event ends unbound and cleared, so ctx has to be set again before another wait.
  e->ctx = nullptr;
  e->mutex.mutex.store(0);
  e->cond.cond.store(0);
}

void event_counter_done(Event_Counter* counter) {
  counter->event.mutex.lock();
  counter->count--;
  // Signalled before unlocking, so the waiter cannot see the new count and reset the event in
  // between.
  counter->event.cond.signal();
  counter->event.mutex.unlock();
}

}  // namespace qts
