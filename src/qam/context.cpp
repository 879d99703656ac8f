// The asset manager's context: futures and their pools, requests, disposal
// and release of resources, shared assets and the shutdown leak report.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <new>

#include "qam/qam.h"
#include "qts/context.h"
#include "qts/runtime.h"

namespace qam {

namespace {

// Used for elapsed time only: this clock is unrelated to the calendar and is not stepped when the
// system time is set. The cast comes before the multiplication so that it is done in 64 bits.
int64_t raw_monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Removes the first match and keeps the order of the rest. The result tells dispose whether a
// request was still waiting in the queue.
template <typename T>
bool erase_first(std::vector<T*>& list, T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// Queues the record and its job; without a future the record is given back
// to the caller's hands (nothing is queued).
Resource* submit(Context* ctx, Resource_Private* r) {
  // This lock also covers the future pools, since future_allocate takes none itself.
  ctx->mutex.lock();
  r->future = future_allocate(ctx);
  if (!r->future) {
    ctx->mutex.unlock();
    return nullptr;
  }
  ctx->queue.push_back(r);
  ctx->request_count.fetch_add(1, std::memory_order_acq_rel);
  // The job counter goes up before the job is queued; otherwise the job could finish first and a
  // waiter in fini could see the count too low.
  ctx->request_jobs.event.mutex.lock();
  ctx->request_jobs.count++;
  ctx->request_jobs.event.mutex.unlock();
  qts::queue(ctx->qts_ctx, request_worker_proc, ctx);
  ctx->mutex.unlock();
  return r;
}

}  // namespace

// ---------------------------------------------------------------- futures

Future* future_allocate(Context* ctx) {
  // The caller must hold ctx->mutex. A pool's count equals the number of bits set in its occupied
  // words, so a count below FUTURES_PER_POOL promises a free slot.
  Future_Pool* pool = nullptr;
  for (Future_Pool* p : ctx->future_pools) {
    if (p->count < FUTURES_PER_POOL) {
      pool = p;
      break;
    }
  }
  if (!pool) {
    pool = new (std::nothrow) Future_Pool{};
    if (!pool) return nullptr;
    pool->ctx = ctx;
    // The list grows from capacity 0 to 8, then 24, then 56.
    if (ctx->future_pools.size() == ctx->future_pools.capacity())
      ctx->future_pools.reserve(ctx->future_pools.capacity() * 2 + 8);
    ctx->future_pools.push_back(pool);
  }
  for (int w = 0; w < FUTURES_PER_POOL / 32; ++w) {
    // Inverted, the free slots are the set bits and the lowest one is taken. If slots 0 to 2 of
    // word 1 are in use, bit is 3 and the future is number 35. A full word must be skipped because
    // __builtin_ctz is undefined for 0.
    uint32_t free_bits = ~pool->occupied[w];
    if (!free_bits) continue;
    int bit = __builtin_ctz(free_bits);
    pool->occupied[w] |= uint32_t(1) << bit;
    pool->count += 1;
    Future* f = &pool->futures[w * 32 + bit];
    f->pinned.clear();
    f->status.store(Status::PENDING, std::memory_order_release);
    f->pool = pool;
    return f;
  }
  qts::fatal("future pool count disagrees with its occupancy bits");
}

// The caller must hold ctx->mutex. The slot comes from the future's position in its pool: number
// 35 clears bit 3 of word 1. The lock and condition words are zeroed so that the slot's next user
// starts fresh, so nobody may still be waiting on it.
void future_free(Future* f) {
  Future_Pool* pool = f->pool;
  auto j = size_t(f - pool->futures);
  pool->occupied[j / 32] &= ~(uint32_t(1) << (j % 32));
  pool->count -= 1;
  f->pool = nullptr;
  f->mutex.mutex.store(0, std::memory_order_relaxed);
  f->cond.cond.store(0, std::memory_order_relaxed);
  f->pinned.clear();
  f->status.store(Status::PENDING, std::memory_order_relaxed);
  // The last future takes its pool with it, so f itself is gone after this and must not be
  // touched.
  if (pool->count == 0) {
    erase_first(pool->ctx->future_pools, pool);
    delete pool;
  }
}

// ---------------------------------------------------------------- requests

void request_fini(Request* request) { *request = Request{}; }

// The count drops under request_mutex because fini tests it and goes to sleep under the same
// mutex; without that, the signal could fall between test and wait and be lost.
void request_count_lower(Context* ctx) {
  ctx->request_mutex.lock();
  ctx->request_count.fetch_sub(1, std::memory_order_acq_rel);
  ctx->request_cond.signal();
  ctx->request_mutex.unlock();
}

// The record stays allocated until dispose. This path never sets free, which is how
// resource_dispose knows that data is a shared Asset and not a writer's clone.
Resource* read_request(Context* ctx, Request request, std::string_view format, uint64_t flags) {
  auto* r = new Resource_Private{};
  r->request = std::move(request);
  r->flags = flags;
  r->handler = format;
  if (!submit(ctx, r)) {
    request_fini(&r->request);
    delete r;
    return nullptr;
  }
  return r;
}

Resource* write_request(Context* ctx, Request request, std::string_view format, void* object, uint64_t flags) {
  auto* r = new Resource_Private{};
  r->request = std::move(request);
  r->flags = flags;
  r->handler = format;
  // The clone is taken on the calling thread, before the request is queued. A format that no
  // writer has leaves data and free unset, and the request is queued all the same.
  ctx->rw_mutex.lock();
  for (const Writer& w : ctx->writers) {
    if (w.name == format) {
      r->data = w.clone(ctx, object, flags);
      r->free = w.free;
      break;
    }
  }
  ctx->rw_mutex.unlock();
  if (!submit(ctx, r)) {
    // Nothing was queued, so the clone is still owned here and goes back through the writer's own
    // free function.
    if (r->free && r->data) r->free(ctx, r->data);
    request_fini(&r->request);
    delete r;
    return nullptr;
  }
  return r;
}

Resource* read_file(Context* ctx, std::string_view path, std::string_view format, uint64_t flags) {
  return read_request(ctx, Request{Request_Kind::READ, std::string(path), nullptr}, format, flags);
}

Resource* write_file(Context* ctx, std::string_view path, std::string_view format, void* object, uint64_t flags) {
  return write_request(ctx, Request{Request_Kind::WRITE, std::string(path), nullptr}, format, object, flags);
}

// Reads through the resource's future, so the resource must not have been disposed of yet.
Status resource_status(const Resource* resource) { return resource->future->status.load(std::memory_order_acquire); }

int resource_error(const Resource* resource) { return static_cast<const Resource_Private*>(resource)->error; }

const std::string& resource_path(const Resource* resource) {
  return static_cast<const Resource_Private*>(resource)->request.path;
}

// Blocks until the status leaves PENDING. The status is tested again after each wakeup, since a
// condition wait may return early.
Status resource_wait(Resource* resource) {
  Future* f = resource->future;
  f->mutex.lock();
  while (f->status.load(std::memory_order_acquire) == Status::PENDING) f->cond.wait(f->mutex);
  Status s = f->status.load(std::memory_order_acquire);
  f->mutex.unlock();
  return s;
}

// For read requests only: write_request keeps the writer's clone in the same data field, and that
// is not an Asset. A failed or pending request gives null.
void* resource_object(const Resource* resource) {
  if (resource_status(resource) != Status::COMPLETED) return nullptr;
  auto* asset = static_cast<Asset*>(static_cast<const Resource_Private*>(resource)->data);
  return asset ? asset->data : nullptr;
}

std::string_view resource_format(const Resource* resource) {
  if (resource_status(resource) != Status::COMPLETED) return {};
  auto* asset = static_cast<Asset*>(static_cast<const Resource_Private*>(resource)->data);
  return asset ? std::string_view(asset->format) : std::string_view();
}

// ---------------------------------------------------------------- disposal

namespace {

void queue_dispose_job(Context* ctx) {
  ctx->dispose_jobs.event.mutex.lock();
  ctx->dispose_jobs.count++;
  ctx->dispose_jobs.event.mutex.unlock();
  qts::queue(ctx->qts_ctx, dispose_worker_proc, ctx);
}

}  // namespace

void dispose(Context* ctx, Resource* resource) {
  if (!resource) return;
  auto* r = static_cast<Resource_Private*>(resource);
  ctx->mutex.lock();
  if (erase_first(ctx->queue, r)) request_count_lower(ctx);
  ctx->mutex.unlock();
  // ctx->mutex is released before this lock is taken. The dispose worker holds dispose_mutex while
  // resource_dispose takes ctx->mutex, so nesting them here the other way round could deadlock.
  ctx->dispose_mutex.lock();
  // A repeated call while the record is still listed adds no second entry, which would have it
  // freed twice.
  if (std::find(ctx->disposed.begin(), ctx->disposed.end(), r) == ctx->disposed.end()) ctx->disposed.push_back(r);
  queue_dispose_job(ctx);
  ctx->dispose_mutex.unlock();
}

bool resource_dispose(Context* ctx, Resource_Private* r) {
  // A future that is already pinned is in use elsewhere: the record is left untouched and the
  // caller tries again later. Otherwise the pin is now held here until the data is gone.
  if (r->future->pinned.set()) return false;
  request_fini(&r->request);
  if (r->free) {
    if (r->data) r->free(ctx, r->data);
  } else if (r->data) {
    auto* asset = static_cast<Asset*>(r->data);
    // Dropping the reference, removing the map entry and deleting the asset happen under one hold
    // of asset_mutex, so code that searches the map under it cannot find an asset halfway through
    // being freed.
    ctx->asset_mutex.lock();
    if (asset->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      asset->free(ctx, asset->data);
      // Two loads of the same content may have raced: the map then holds the
      // other one, which must stay.
      auto it = ctx->assets.find(asset->hash);
      if (it != ctx->assets.end() && it->second == asset) ctx->assets.erase(it);
      delete asset;
    }
    ctx->asset_mutex.unlock();
  }
  r->data = nullptr;
  r->free = nullptr;
  r->future->pinned.clear();
  ctx->mutex.lock();
  future_free(r->future);
  ctx->mutex.unlock();
  delete r;
  return true;
}

void dispose_worker_proc(void* data, int) {
  auto* ctx = static_cast<Context*>(data);
  ctx->dispose_mutex.lock();
  for (size_t i = 0; i < ctx->disposed.size();) {
    // After an erase the next record slides into position i, so the index moves on only past
    // records that stay.
    if (resource_dispose(ctx, ctx->disposed[i])) {
      ctx->disposed.erase(ctx->disposed.begin() + ptrdiff_t(i));
    } else {
      ++i;
    }
  }
  // Pinned records remain, so another job is queued. This comes before event_counter_done: the
  // count goes from 1 to 2 and back to 1, never reaching 0 while records are left for fini to wait
  // on.
  if (!ctx->disposed.empty()) queue_dispose_job(ctx);
  ctx->dispose_mutex.unlock();
  qts::event_counter_done(&ctx->dispose_jobs);
}

// ---------------------------------------------------------------- life cycle

bool init(Context* ctx, qts::Context* qts_ctx, qio::Context* qio_ctx) {
  int64_t start = raw_monotonic_ns();
  ctx->qts_ctx = qts_ctx;
  ctx->qio_ctx = qio_ctx;
  // fini waits for this count to reach 0, so it is set before the registrations below, whose
  // failure path calls fini. The registrations take no lock, so no other thread may use the
  // context yet.
  ctx->request_count.store(0);
  for (const Reader& r : BUILTIN_READERS) {
    if (!register_reader_unlocked(ctx, r)) {
      fini(ctx);
      return false;
    }
  }
  for (const Writer& w : BUILTIN_WRITERS) {
    if (!register_writer_unlocked(ctx, w)) {
      fini(ctx);
      return false;
    }
  }
  qlog::debug("Initialized QAM in {}", qts::format_duration(raw_monotonic_ns() - start));
  return true;
}

// The order matters: requests drain first, then their jobs, then the dispose jobs, and the shared
// containers are emptied once no worker is left to use them.
void fini(Context* ctx) {
  ctx->request_mutex.lock();
  while (ctx->request_count.load(std::memory_order_acquire) != 0) ctx->request_cond.wait(ctx->request_mutex);
  ctx->request_mutex.unlock();

  ctx->request_jobs.event.ctx = ctx->qts_ctx;
  qts::event_wait_counter(&ctx->request_jobs);
  ctx->dispose_jobs.event.ctx = ctx->qts_ctx;
  qts::event_wait_counter(&ctx->dispose_jobs);
  ctx->dispose_mutex.lock();
  for (size_t i = 0; i < ctx->disposed.size();) {
    if (resource_dispose(ctx, ctx->disposed[i])) {
      ctx->disposed.erase(ctx->disposed.begin() + ptrdiff_t(i));
    } else {
      ++i;
    }
  }
  // Swapping with an empty temporary also gives back the storage, which clear() would keep.
  std::vector<Resource_Private*>().swap(ctx->disposed);
  ctx->dispose_mutex.unlock();

  ctx->asset_mutex.lock();
  // resource_dispose removes an asset from the map with its last reference, so an entry found here
  // has references that were not given back.
  if (!ctx->assets.empty()) {
    std::printf("Leaked %d assets\n", int(ctx->assets.size()));
    for (const auto& [key, asset] : ctx->assets) {
      std::printf("  %016llx%016llx (has %d references) %s\n", (unsigned long long)key.high,
                  (unsigned long long)key.low, asset->references.load(), asset->path.c_str());
    }
    std::fflush(stdout);
  }
  std::unordered_map<Key, Asset*, Key_Hash>().swap(ctx->assets);
  ctx->asset_mutex.unlock();

  ctx->mutex.lock();
  // Futures live inside their pools, so after this no resource may be asked for its status or
  // waited on.
  for (Future_Pool* p : ctx->future_pools) delete p;
  std::vector<Future_Pool*>().swap(ctx->future_pools);
  std::vector<Resource_Private*>().swap(ctx->queue);
  ctx->mutex.unlock();
  ctx->rw_mutex.lock();
  std::vector<Reader>().swap(ctx->readers);
  std::vector<Writer>().swap(ctx->writers);
  ctx->rw_mutex.unlock();
  ctx->retry_mutex.lock();
  std::vector<Resource_Private*>().swap(ctx->retry);
  ctx->retry_mutex.unlock();
}

// ---------------------------------------------------------------- registry

bool register_reader_unlocked(Context* ctx, const Reader& reader) {
  // The name is the key: a duplicate is refused and the first registration stays. The caller holds
  // rw_mutex or, as in init, has the context to itself.
  for (const Reader& r : ctx->readers)
    if (r.name == reader.name) return false;
  ctx->readers.push_back(reader);
  return true;
}

bool register_writer_unlocked(Context* ctx, const Writer& writer) {
  // write_request stops at the first writer whose name matches, so a second one of the same name
  // would never be reached.
  for (const Writer& w : ctx->writers)
    if (w.name == writer.name) return false;
  ctx->writers.push_back(writer);
  return true;
}

}  // namespace qam
