// Carrying out one request on a task-system worker: open the file, wait for
// it to be ready, choose the writer or the reader, key the content, share or
// load the asset, and store the outcome in the future.
#include <xxhash.h>

#include <algorithm>
#include <memory>

#include "qam/qam.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "qts/context.h"

namespace qam {

namespace {

constexpr uint64_t HASH_CHUNK = 256 * 1024;

using Stream_Flag = qio::Stream_Flag;

// Takes the oldest record off a list under its lock.
Resource_Private* pop_front(qts::Mutex& lock, std::vector<Resource_Private*>& list) {
  lock.lock();
  Resource_Private* r = nullptr;
  if (!list.empty()) {
    r = list.front();
    list.erase(list.begin());
  }
  lock.unlock();
  return r;
}

// Opens the request's file.
qio::Stream* open_request_stream(Context* ctx, const Request& request) {
  qio::Mount* mount = nullptr;
  std::string_view inner;
  if (!qio::resolve(ctx->qio_ctx, request.path, &mount, &inner)) return nullptr;
  // A written file takes its name only when it is whole: a process killed
  // mid-write leaves a temporary beside it, never a cut file that looks done.
  qio::Stream_Flags flags = request.kind == Request_Kind::WRITE
                                ? qio::Stream_Flags{Stream_Flag::WRITE, Stream_Flag::CREATE,
                                                    Stream_Flag::REMOVE_ON_FAILURE, Stream_Flag::REPLACE}
                                : qio::Stream_Flags{Stream_Flag::READ};
  return qio::stream_open_file_on(ctx->qio_ctx, mount, inner, flags);
}

// The content key: the file's bytes, then the flags as 8 little-endian bytes.
// A file whose size or any chunk cannot be read has no key.
bool content_key(qio::Stream* stream, uint64_t flags, Key* out) {
  std::optional<uint64_t> size = qio::stream_size(stream);
  if (!size) return false;
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), XXH3_freeState);
  // Small files, the common case of shared icons and textures, need no full chunk.
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[std::max<uint64_t>(1, std::min(HASH_CHUNK, *size))]);
  if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) return false;
  for (uint64_t offset = 0; offset < *size;) {
    uint64_t want = std::min(HASH_CHUNK, *size - offset);
    uint64_t got = qio::stream_read_at(stream, chunk.get(), want, offset);
    if (got == 0) return false;
    XXH3_128bits_update(state.get(), chunk.get(), got);
    offset += got;
  }
  uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = uint8_t(flags >> (8 * i));
  XXH3_128bits_update(state.get(), le, 8);
  XXH128_hash_t digest = XXH3_128bits_digest(state.get());
  *out = Key{digest.low64, digest.high64};
  return true;
}

Status run_write(Context* ctx, Resource_Private* r, qio::Stream* stream) {
  // No writer bore the name when the request was made, or its clone gave
  // nothing: there is nothing to write.
  if (!r->data) return Status::UNSUPPORTED;
  Write_Proc write = nullptr;
  ctx->rw_mutex.lock();
  for (const Writer& w : ctx->writers) {
    if (w.name == r->handler) {
      write = w.write;
      break;
    }
  }
  ctx->rw_mutex.unlock();
  if (!write) return Status::UNSUPPORTED;
  return write(ctx, stream, r->data, r->flags) ? Status::COMPLETED : Status::MALFORMED;
}

Status run_read(Context* ctx, Resource_Private* r, qio::Stream* stream, Asset** out_asset) {
  ctx->rw_mutex.lock();
  const Reader* chosen = find_reader_unlocked(ctx, stream, r->handler);
  Read_Proc read = chosen ? chosen->read : nullptr;
  Free_Proc free = chosen ? chosen->free : nullptr;
  const std::string format = chosen ? std::string(chosen->name) : std::string();
  ctx->rw_mutex.unlock();
  if (!read) return Status::UNSUPPORTED;

  Key key;
  if (!content_key(stream, r->flags, &key)) return Status::UNSUPPORTED;
  ctx->asset_mutex.lock();
  auto it = ctx->assets.find(key);
  if (it != ctx->assets.end()) {
    it->second->references.fetch_add(1, std::memory_order_acq_rel);
    *out_asset = it->second;
    ctx->asset_mutex.unlock();
    return Status::COMPLETED;
  }
  ctx->asset_mutex.unlock();

  void* object = nullptr;
  if (!qio::stream_seek(stream, 0, qio::Seek_From::START) || !read(ctx, stream, r->flags, &object))
    return Status::MALFORMED;
  auto* asset = new (std::nothrow) Asset{};
  if (!asset) {
    free(ctx, object);
    return Status::OUT_OF_MEMORY;
  }
  asset->references.store(1);
  asset->hash = key;
  asset->data = object;
  asset->free = free;
  asset->path = r->request.path;
  asset->format = format;
  ctx->asset_mutex.lock();
  ctx->assets[key] = asset;  // a concurrent load of the same content is replaced, not lost: its resource keeps it
  ctx->asset_mutex.unlock();
  *out_asset = asset;
  return Status::COMPLETED;
}

}  // namespace

const Reader* find_reader_unlocked(Context* ctx, qio::Stream* stream, std::string_view format) {
  for (const Reader& reader : ctx->readers) {
    // A failed size query clears the stream's good flag, which stops the
    // seek as well.
    if (!qio::stream_size(stream) || !qio::stream_seek(stream, 0, qio::Seek_From::START)) return nullptr;
    if (reader.name == format || reader.test(ctx, stream)) {
      qio::stream_seek(stream, 0, qio::Seek_From::START);
      return &reader;
    }
  }
  return nullptr;
}

void handle_resource(Context* ctx, Resource_Private* r) {
  Future* future = r->future;
  future->mutex.lock();
  Status status = Status::UNSUPPORTED;
  Asset* asset = nullptr;
  bool is_write = r->request.kind == Request_Kind::WRITE;

  qio::Stream* stream = nullptr;
  if (is_write) qio::clear_host_error();
  switch (r->request.kind) {
    case Request_Kind::READ:
    case Request_Kind::WRITE:
      stream = open_request_stream(ctx, r->request);
      break;
    case Request_Kind::READ_AGAIN:
      stream = r->request.stream;
      r->request.stream = nullptr;
      break;
    case Request_Kind::NONE:
      break;
  }

  if (stream && !qio::stream_ready(stream)) {
    if (is_write) {
      // A write opens its file again on the next run; this stream wrote
      // nothing, so its close must not replace the file.
      qio::stream_fail(stream);
      qio::stream_close(stream);
    } else {
      r->request.kind = Request_Kind::READ_AGAIN;
      r->request.stream = stream;
    }
    future->mutex.unlock();
    ctx->retry_mutex.lock();
    ctx->retry.push_back(r);
    qts::queue(ctx->qts_ctx, retry_worker_proc, ctx);
    ctx->retry_mutex.unlock();
    return;
  }

  if (stream) status = is_write ? run_write(ctx, r, stream) : run_read(ctx, r, stream, &asset);

  // A write counts only once its bytes have reached the file: the close
  // writes cached blocks back. A writer that gave up, even one that moved no
  // byte and left its stream good, fails its stream first: the close then
  // removes only what this write made (the temporary of a host file, whose
  // old content stays under its name; the created file of another mount).
  if (is_write && stream && status != Status::COMPLETED) qio::stream_fail(stream);
  bool closed = qio::stream_close(stream);
  if (is_write && status == Status::COMPLETED && !closed) status = Status::MALFORMED;
  if (is_write && status != Status::COMPLETED) r->error = qio::host_error();
  if (is_write) {
    if (r->free && r->data) r->free(ctx, r->data);
    r->free = nullptr;
  }
  r->data = asset;
  future->status.store(status, std::memory_order_release);
  future->cond.signal();
  future->mutex.unlock();
  future->pinned.clear();

  request_count_lower(ctx);
}

void request_worker_proc(void* data, int) {
  auto* ctx = static_cast<Context*>(data);
  ctx->mutex.lock();
  Resource_Private* r = nullptr;
  if (!ctx->queue.empty()) {
    r = ctx->queue.front();
    ctx->queue.erase(ctx->queue.begin());
    r->future->pinned.set();
  }
  ctx->mutex.unlock();
  if (r) handle_resource(ctx, r);
  qts::event_counter_done(&ctx->request_jobs);
}

void retry_worker_proc(void* data, int) {
  auto* ctx = static_cast<Context*>(data);
  if (Resource_Private* r = pop_front(ctx->retry_mutex, ctx->retry)) handle_resource(ctx, r);
}

}  // namespace qam
