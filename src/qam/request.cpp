// Carrying out one request on a task-system worker: open the file, wait for
// it to be ready, choose the writer or the reader, key the content, share or
// load the asset, and store the outcome in the future. A read that does not
// complete is said in the log once, naming the file and why.
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "qam/qam.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "qio/stream_private.h"
#include "qts/context.h"
#include "qts/log_location.h"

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

// Opens the request's file; `why` says what stood in the way when it cannot.
qio::Stream* open_request_stream(Context* ctx, const Request& request, std::string* why) {
  qio::Mount* mount = nullptr;
  std::string_view inner;
  qio::clear_host_error();
  if (!qio::resolve(ctx->qio_ctx, request.path, &mount, &inner)) {
    *why = "no mount bears its label";
    return nullptr;
  }
  // A written file takes its name only when it is whole: a process killed
  // mid-write leaves a temporary beside it, never a cut file that looks done.
  qio::Stream_Flags flags = request.kind == Request_Kind::WRITE
                                ? qio::Stream_Flags{Stream_Flag::WRITE, Stream_Flag::CREATE,
                                                    Stream_Flag::REMOVE_ON_FAILURE, Stream_Flag::REPLACE}
                                : qio::Stream_Flags{Stream_Flag::READ};
  qio::Stream* stream = qio::stream_open_file_on(ctx->qio_ctx, mount, inner, flags);
  if (stream == nullptr)
    *why = qio::host_error() != 0 ? fmt::format("it cannot be opened: {}", std::strerror(qio::host_error()))
                                  : std::string("it cannot be opened");
  return stream;
}

// ---------------------------------------------------------------- refusals

// The lines one refused read said last, and the file it read, so that a
// file read again at once for the same outcome (a caller that retries a
// missing or broken file every frame) fills the log with one explanation,
// not one a frame. A read of that file that completes forgets them: the
// next refusal of the file is news.
qts::Mutex last_refusal_mutex;
std::string last_refusal;
std::string last_refusal_path;

void forget_refusal_of(std::string_view path) {
  last_refusal_mutex.lock();
  if (last_refusal_path == path) {
    last_refusal.clear();
    last_refusal_path.clear();
  }
  last_refusal_mutex.unlock();
}

// Set while a read's log says its lines, which the reads around it on the
// same thread (a read run inside another's helping wait) pass on as they are.
constinit thread_local bool saying_read_lines = false;

// What a reader says while a request runs it on this thread. Its warnings
// and errors are held until the read ends: a completed read says them as
// they came; a refused one says them once, with one line that names the file
// and why unless an error of the reader's named the file already (readers
// run outside requests too, by tests and fuzzers, and not all know the
// path). Other lines go on as they come.
class Read_Log {
 public:
  Read_Log() : outer_(context().logger) {
    static const bool paired = register_located_logger(hold, hold_located);
    (void)paired;
    if (!outer_.admits(Log_Level::ERROR)) return;  // nothing would be said anyway
    context().logger = Logger{hold, this, outer_.lowest_level, outer_.options};
    installed_ = true;
  }
  Read_Log(const Read_Log&) = delete;
  Read_Log& operator=(const Read_Log&) = delete;
  ~Read_Log() { restore(); }

  // The read completed: what the reader said, as it came.
  void completed() {
    restore();
    say(held_);
  }

  // The read of `path` did not complete: `what` begins the line that says
  // so ("EXR file '/a/b.exr' is refused"), `names` are the paths by which a
  // reader's line names the file (in quotes), `fallback` the reason when the
  // reader said none.
  void refused(std::string_view path, std::string_view what, std::initializer_list<std::string_view> names,
               std::string_view fallback) {
    restore();
    if (!installed_) return;
    auto named = [&](const Held& line) {
      for (std::string_view name : names)
        if (!name.empty() && line.text.find(fmt::format("'{}'", name)) != std::string::npos) return true;
      return false;
    };
    std::vector<Held> lines;
    std::vector<std::string> reasons;
    const Held* first_reason = nullptr;
    const bool explained = std::any_of(held_.begin(), held_.end(),
                                       [&](const Held& line) { return line.level == Log_Level::ERROR && named(line); });
    for (const Held& line : held_) {
      if (explained || line.level != Log_Level::ERROR) {
        lines.push_back(line);
        continue;
      }
      reasons.push_back(line.text);
      if (first_reason == nullptr) first_reason = &line;
    }
    // With no error of its own, the reader's last warning is its reason.
    if (!explained && reasons.empty() && !lines.empty()) {
      reasons.push_back(lines.back().text);
      lines.pop_back();
    }
    if (!explained) {
      Held line{Log_Level::ERROR, "", std::source_location::current()};
      if (first_reason != nullptr) line = *first_reason;
      std::string why;
      for (const std::string& reason : reasons) why += (why.empty() ? "" : "; ") + reason;
      line.text = fmt::format("{}: {}", what, why.empty() ? fallback : std::string_view(why));
      lines.push_back(std::move(line));
    }
    std::string text;
    for (const Held& line : lines) text += line.text + "\n";
    last_refusal_mutex.lock();
    const bool again = text == last_refusal && path == last_refusal_path;
    last_refusal = std::move(text);
    last_refusal_path = path;
    last_refusal_mutex.unlock();
    if (!again) say(lines);
  }

 private:
  struct Held {
    Log_Level level;
    std::string text;
    std::source_location where;
    bool located = false;
    // A line said at a location given as text (a module of its own).
    std::string file, procedure;
    int32_t line = 0, column = 0;
  };

  static void hold(void* data, Log_Level level, std::string_view text, Logger_Options options,
                   const std::source_location& where) {
    auto* self = static_cast<Read_Log*>(data);
    if (saying_read_lines || (level != Log_Level::WARNING && level != Log_Level::ERROR)) {
      if (self->outer_.admits(level)) self->outer_.procedure(self->outer_.data, level, text, options, where);
      return;
    }
    self->mutex_.lock();  // a module may say its lines from threads of its own
    self->held_.push_back({level, std::string(text), where});
    self->mutex_.unlock();
  }

  static void hold_located(void* data, Log_Level level, std::string_view text, Logger_Options, const Log_Location& at) {
    auto* self = static_cast<Read_Log*>(data);
    if (saying_read_lines || (level != Log_Level::WARNING && level != Log_Level::ERROR)) {
      qlog::write_at(self->outer_, level, text, at);
      return;
    }
    self->mutex_.lock();
    self->held_.push_back({level, std::string(text), std::source_location::current(), true, std::string(at.file),
                           std::string(at.procedure), at.line, at.column});
    self->mutex_.unlock();
  }

  void restore() {
    if (installed_ && context().logger.data == this) context().logger = outer_;
  }

  void say(const std::vector<Held>& lines) const {
    saying_read_lines = true;
    for (const Held& line : lines) {
      if (line.located)
        qlog::write_at(outer_, line.level, line.text, Log_Location{line.file, line.procedure, line.line, line.column});
      else if (outer_.admits(line.level))
        outer_.procedure(outer_.data, line.level, line.text, outer_.options, line.where);
    }
    saying_read_lines = false;
  }

  Logger outer_;
  bool installed_ = false;
  qts::Mutex mutex_;
  std::vector<Held> held_;
};

// A read that did not get as far as its reader: said at once, unless it was
// said last.
void say_unread(std::string_view path, std::string_view why) {
  Read_Log log;
  log.refused(path, fmt::format("File '{}' cannot be read", path), {}, why);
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
  const std::string& path = r->request.path;
  ctx->rw_mutex.lock();
  const Reader* chosen = find_reader_unlocked(ctx, stream, r->handler);
  Read_Proc read = chosen ? chosen->read : nullptr;
  Free_Proc free = chosen ? chosen->free : nullptr;
  const std::string format = chosen ? std::string(chosen->name) : std::string();
  ctx->rw_mutex.unlock();
  if (!read) {
    // A test that cannot read its bytes fails the stream, which ends the search.
    say_unread(path, !qio::stream_private(stream)->good ? "its size or first bytes cannot be read"
                     : r->handler.empty()
                         ? "no reader recognises its content"
                         : fmt::format("no reader recognises its content (asked for as {})", r->handler));
    return Status::UNSUPPORTED;
  }

  Key key;
  if (!content_key(stream, r->flags, &key)) {
    say_unread(path, "its bytes cannot be read");
    return Status::UNSUPPORTED;
  }
  ctx->asset_mutex.lock();
  auto it = ctx->assets.find(key);
  if (it != ctx->assets.end()) {
    it->second->references.fetch_add(1, std::memory_order_acq_rel);
    *out_asset = it->second;
    ctx->asset_mutex.unlock();
    forget_refusal_of(path);
    return Status::COMPLETED;
  }
  ctx->asset_mutex.unlock();

  void* object = nullptr;
  const std::string what = fmt::format("{} file '{}' is refused", format, path);
  Read_Log log;
  if (!qio::stream_seek(stream, 0, qio::Seek_From::START) || !read(ctx, stream, r->flags, &object)) {
    log.refused(path, what, {path, qio::stream_private(stream)->path},
                fmt::format("the {} reader cannot read it and says no more", format));
    return Status::MALFORMED;
  }
  auto* asset = new (std::nothrow) Asset{};
  if (!asset) {
    free(ctx, object);
    log.completed();  // the reader's lines, as of the read it finished
    Read_Log refusal;
    refusal.refused(path, what, {}, "no memory is left for its asset");
    return Status::OUT_OF_MEMORY;
  }
  log.completed();
  forget_refusal_of(path);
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
  std::string unopened;
  switch (r->request.kind) {
    case Request_Kind::READ:
    case Request_Kind::WRITE:
      stream = open_request_stream(ctx, r->request, &unopened);
      if (!stream && !is_write) say_unread(r->request.path, unopened);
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
