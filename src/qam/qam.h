#pragma once
// The asset manager: file reads and writes carried out as requests on
// task-system workers. Callers get a resource at once and learn the outcome
// from its future; reads of identical content (same bytes, same flags) share
// one loaded asset.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qts/context.h"
#include "qts/sync.h"

namespace qts {
struct Context;
}
namespace qio {
struct Context;
struct Stream;
}  // namespace qio

namespace qam {

struct Context;

enum class Status : int64_t {
  PENDING = 0,
  NOT_FOUND = 1,  // never stored: a path that cannot be opened ends UNSUPPORTED
  UNSUPPORTED = 2,
  MALFORMED = 3,
  COMPLETED = 4,
  OUT_OF_MEMORY = 5,
};

// ---------------------------------------------------------------- formats

using Test_Proc = bool (*)(Context* ctx, qio::Stream* stream);
using Read_Proc = bool (*)(Context* ctx, qio::Stream* stream, uint64_t flags, void** out_object);
using Free_Proc = void (*)(Context* ctx, void* object);
using Write_Proc = bool (*)(Context* ctx, qio::Stream* stream, void* object, uint64_t flags);
using Clone_Proc = void* (*)(Context* ctx, void* object, uint64_t flags);

struct Reader {
  std::string_view name;
  Test_Proc test;
  Read_Proc read;
  Free_Proc free;
};

struct Writer {
  std::string_view name;
  Write_Proc write;
  Clone_Proc clone;
  Free_Proc free;
};

// The caller holds rw_mutex (or is the only thread using the context). A name
// already in the list (compared bytewise) refuses the registration.
bool register_reader_unlocked(Context* ctx, const Reader& reader);
bool register_writer_unlocked(Context* ctx, const Writer& writer);

// The formats registered by init, in their order.
extern const Reader BUILTIN_READERS[13];
extern const Writer BUILTIN_WRITERS[10];

// ---------------------------------------------------------------- futures

struct Future_Pool;

struct Future {
  Future_Pool* pool = nullptr;
  qts::Mutex mutex;
  qts::Cond cond;
  qts::Atomic_Flag pinned;  // a worker owns the request; never released while set
  std::atomic<Status> status{Status::PENDING};
};

inline constexpr int FUTURES_PER_POOL = 8192;

struct Future_Pool {
  Context* ctx = nullptr;
  Future futures[FUTURES_PER_POOL];
  uint32_t occupied[FUTURES_PER_POOL / 32] = {};
  int count = 0;
};

// ---------------------------------------------------------------- requests

enum class Request_Kind : uint64_t { NONE = 0, READ = 1, READ_AGAIN = 2, WRITE = 3 };

struct Request {
  Request_Kind kind = Request_Kind::NONE;
  std::string path;                // READ, WRITE; the `result` of READ_AGAIN
  qio::Stream* stream = nullptr;  // READ_AGAIN: the stream opened by the first run
};

// The handle callers hold; its first field is its future.
struct Resource {
  Future* future = nullptr;
};

struct Resource_Private : Resource {
  Request request;
  uint64_t flags = 0;
  std::string_view handler;  // a format-name literal; empty lets a read choose by content
  void* data = nullptr;      // write: the clone to write; completed read: its Asset
  Free_Proc free = nullptr;  // write: the writer's free for data
  int error = 0;             // write that failed: the system's reason (errno), 0 when none is known
};

struct Key {
  uint64_t low = 0;
  uint64_t high = 0;
  bool operator==(const Key&) const = default;
};

struct Key_Hash {
  size_t operator()(const Key& k) const { return size_t(k.low ^ (k.high * 0x9E3779B97F4A7C15ull)); }
};

struct Asset {
  std::atomic<int> references{0};
  Key hash;
  void* data = nullptr;
  Free_Proc free = nullptr;
  std::string path;    // for the leak report
  std::string format;  // the name of the reader that made `data`
};

// ---------------------------------------------------------------- context

struct Context {
  qts::Context* qts_ctx = nullptr;
  qio::Context* qio_ctx = nullptr;
  qts::Mutex mutex;  // queue and future_pools
  std::vector<Resource_Private*> queue;
  std::vector<Future_Pool*> future_pools;
  qts::Mutex dispose_mutex;
  std::vector<Resource_Private*> disposed;
  qts::Mutex retry_mutex;
  std::vector<Resource_Private*> retry;
  qts::Mutex request_mutex;
  qts::Cond request_cond;
  std::atomic<uint64_t> request_count{0};
  qts::Mutex asset_mutex;
  std::unordered_map<Key, Asset*, Key_Hash> assets;
  qts::Mutex rw_mutex;
  std::vector<Reader> readers;
  std::vector<Writer> writers;
  // Disposal jobs still queued or running; fini waits for them, since a job
  // left in the queue would otherwise run on a finished, perhaps freed, context.
  qts::Event_Counter dispose_jobs;
  // Request jobs still queued or running, one a submitted request: one
  // disposed while queued leaves its job behind, and fini waits for it too.
  qts::Event_Counter request_jobs;
};

// Registers the built-in formats. A refused registration finishes the context
// and fails; calling fini again afterwards is harmless.
bool init(Context* ctx, qts::Context* qts_ctx, qio::Context* qio_ctx);
// Waits for every outstanding request, releases disposed resources and prints
// the leak report of assets still referenced to standard output.
void fini(Context* ctx);

// Nothing when no future can be had. `format` must outlive the request (the
// format-name literals do).
Resource* read_file(Context* ctx, std::string_view path, std::string_view format, uint64_t flags);
Resource* write_file(Context* ctx, std::string_view path, std::string_view format, void* object, uint64_t flags);
Resource* read_request(Context* ctx, Request request, std::string_view format, uint64_t flags);
Resource* write_request(Context* ctx, Request request, std::string_view format, void* object, uint64_t flags);
// Gives a resource back, whatever its status. The handle must not be used again.
void dispose(Context* ctx, Resource* resource);

Status resource_status(const Resource* resource);
// Blocks until the request has a final status.
Status resource_wait(Resource* resource);
// For a write that ended in failure: the system's reason (an errno value:
// read-only file system, permission denied, no space left), 0 when the
// failure had none (a writer refused its data, no writer of the name).
int resource_error(const Resource* resource);
// The path the request was made for.
const std::string& resource_path(const Resource* resource);
// The loaded object of a COMPLETED read, else nothing.
void* resource_object(const Resource* resource);
// The name of the reader that made the object of a COMPLETED read ("VDB",
// "FBX"...), else empty. A read that names no format is decided by content,
// and a named one by the first reader that accepts the bytes, so the object
// is of this reader's kind, whatever the request asked for.
std::string_view resource_format(const Resource* resource);

// Internal steps, visible to the tests.
Future* future_allocate(Context* ctx);
void future_free(Future* future);
void request_fini(Request* request);
// Takes one finished or withdrawn request out of the count fini waits for.
void request_count_lower(Context* ctx);
bool resource_dispose(Context* ctx, Resource_Private* resource);
void dispose_worker_proc(void* ctx, int worker_index);
void request_worker_proc(void* ctx, int worker_index);
void retry_worker_proc(void* ctx, int worker_index);
void handle_resource(Context* ctx, Resource_Private* resource);

// The reader that a read on this stream would use: the first in registration
// order whose name equals `format` or whose test accepts the stream. Leaves
// the stream's position at 0 for the chosen reader. The caller holds rw_mutex.
const Reader* find_reader_unlocked(Context* ctx, qio::Stream* stream, std::string_view format);

}  // namespace qam
