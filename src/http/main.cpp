// The client: requests and their futures, the transfer and disposal jobs,
// start and finish.
#include <algorithm>
#include <new>

#include "http/curl.h"
#include "qts/context.h"
#include "qts/runtime.h"

namespace http {

namespace {

void request_worker_proc(void* data, int worker_index);
void dispose_worker_proc(void* data, int worker_index);

// Every job of the client is counted so that `fini` can wait for it: a job
// still queued when the record is gone would touch freed memory.
void queue_job(Context* client, qts::Work_Proc proc) {
  client->jobs.fetch_add(1, std::memory_order_acq_rel);
  qts::queue(client->qts, proc, client);
}

// The last thing a job does with its client; a transfer job also lowers
// `pending`.
void job_done(Context* client, bool lowers_pending) {
  client->pending_mutex.lock();
  if (lowers_pending) client->pending.fetch_sub(1, std::memory_order_acq_rel);
  client->jobs.fetch_sub(1, std::memory_order_acq_rel);
  client->pending_cond.broadcast();
  client->pending_mutex.unlock();
}

// Frees every future of `disposed` that no job is using. Called with
// `dispose_mutex` held; true when the list is empty afterwards.
bool sweep_disposed(Context* client) {
  auto& list = client->disposed;
  for (size_t i = 0; i < list.size();) {
    if (future_dispose(list[i]))
      list.erase(list.begin() + std::ptrdiff_t(i));
    else
      ++i;
  }
  return list.empty();
}

void request_worker_proc(void* data, int) {
  Context* client = static_cast<Context*>(data);
  client->queue_mutex.lock();
  if (client->queued.empty()) {
    // The future this job was queued for was withdrawn by `dispose`, which
    // already lowered `pending`.
    client->queue_mutex.unlock();
    job_done(client, false);
    return;
  }
  Future* f = client->queued.front();
  client->queued.erase(client->queued.begin());
  f->busy.exchange(true);
  client->queue_mutex.unlock();

  Response result;
  try {
    result = perform(f->request, client->user_agent, &f->progress, &client->aborting);
  } catch (const std::bad_alloc&) {
    result = Event_Error{Error::Out_Of_Memory};
  }

  f->mutex.lock();
  f->response = std::move(result);
  request_fini(f->request);
  f->done.store(true, std::memory_order_release);
  f->cond.broadcast();
  f->mutex.unlock();
  // Cleared only once the job no longer touches the future, mutex included:
  // from here on the disposal may free it.
  f->busy.store(false, std::memory_order_release);

  job_done(client, true);
}

void dispose_worker_proc(void* data, int) {
  Context* client = static_cast<Context*>(data);
  client->dispose_mutex.lock();
  // Futures whose transfer still runs are retried through the task queue.
  if (!sweep_disposed(client)) queue_job(client, dispose_worker_proc);
  client->dispose_mutex.unlock();
  job_done(client, false);
}

}  // namespace

void request_fini(Request& r) { r = Request{}; }

bool future_dispose(Future* f) {
  if (f->busy.exchange(true, std::memory_order_acq_rel)) return false;
  request_fini(f->request);
  delete f;
  return true;
}

bool init(Context& client, qts::Context* qts) {
  client.holds_library = library_acquire();
  if (!qts) {
    fini(client);
    return false;
  }
  client.user_agent = "Mozilla/5.0";
  client.qts = qts;
  client.pending.store(0);
  client.jobs.store(0);
  client.aborting.store(false);
  return true;
}

void fini(Context& client) {
  client.aborting.store(true, std::memory_order_release);
  client.pending_mutex.lock();
  while (client.pending.load() != 0 || client.jobs.load() != 0) client.pending_cond.wait(client.pending_mutex);
  client.pending_mutex.unlock();

  client.dispose_mutex.lock();
  sweep_disposed(&client);  // no job runs any more: every entry is freed
  client.dispose_mutex.unlock();

  std::vector<Future*>().swap(client.disposed);
  std::vector<Future*>().swap(client.queued);
  std::string().swap(client.user_agent);
  client.qts = nullptr;
  if (client.holds_library) library_release();
  client.holds_library = false;
}

Future* request(Context& client, const Request& r) {
  Future* f = nullptr;
  try {
    f = new Future;
    f->client = &client;
    f->request.method = r.method;
    f->request.timeout = r.timeout;
    f->request.url = build_url(r.url, r.query);
    f->request.body = r.body;
    f->request.cookies = r.cookies;
    f->request.headers = r.headers;
    // Raised before the future is visible, so that a job of an earlier
    // request that takes it never drives the count below zero.
    client.pending.fetch_add(1, std::memory_order_acq_rel);
    client.queue_mutex.lock();
    client.queued.push_back(f);
    client.queue_mutex.unlock();
  } catch (const std::bad_alloc&) {
    qts::fatal("out of memory starting an HTTP request");
  }
  queue_job(&client, request_worker_proc);
  return f;
}

void dispose(Future* f) {
  if (!f) return;
  Context* client = f->client;

  client->queue_mutex.lock();
  auto& q = client->queued;
  if (auto it = std::find(q.begin(), q.end(), f); it != q.end()) {
    // Withdrawn before its transfer started: the job queued for it will find
    // one future fewer.
    q.erase(it);
    client->pending_mutex.lock();
    client->pending.fetch_sub(1, std::memory_order_acq_rel);
    client->pending_cond.broadcast();
    client->pending_mutex.unlock();
  }
  client->queue_mutex.unlock();

  client->dispose_mutex.lock();
  auto& d = client->disposed;
  if (std::find(d.begin(), d.end(), f) == d.end()) {
    try {
      d.push_back(f);
    } catch (const std::bad_alloc&) {
      qts::fatal("out of memory disposing of an HTTP request");
    }
    queue_job(client, dispose_worker_proc);
  }
  client->dispose_mutex.unlock();
}

void wait(Future& f) {
  f.mutex.lock();
  while (!f.done.load(std::memory_order_acquire)) f.cond.wait(f.mutex);
  f.mutex.unlock();
}

}  // namespace http
