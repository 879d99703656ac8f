/*
 * Reads URLs as files, over HTTP and through a cache of stored bodies. Opening picks one of three
 * sources from the cache entry: the stored body, a conditional request that asks whether that body
 * still holds, or a plain request. `net_ready` is polled until the source is settled; it is also
 * the step that turns a finished conditional request into the stored body or a plain request, so
 * reading must wait for it. The first read or stat after a plain request tries to put a 200 body
 * into the cache, and later reads then use the stored copy.
 */
#include "qio/mount_net.h"

#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "qio/context.h"
#include "qio/stream.h"
#include "qio/stream_private.h"

namespace qio {

namespace {

Net_File* file_of(File* f) { return reinterpret_cast<Net_File*>(f); }

http::Future* plain_request(Net_Fs* fs, const std::string& url) {
  http::Request r;
  r.url = url;
  return http::request(fs->client, r);
}

// A server whose copy has not changed since the entry's time answers 304 without a body, which
// saves the transfer; the stored body is then used.
http::Future* conditional_request(Net_Fs* fs, const std::string& url, const Net_Cache_Entry& e) {
  http::Request r;
  r.url = url;
  r.headers.emplace("If-Modified-Since", net_cache_http_date(e.time));
  return http::request(fs->client, r);
}

// The stored body of the file's key; null when the archive lacks it.
Stream* open_stored_body(Mount* m, Net_File* f) {
  Net_Fs* fs = net_of(m);
  if (!fs->cache.mount) return nullptr;
  return stream_open_file_on(mount_private(m)->ctx, fs->cache.mount, net_cache_entry_name(f->key),
                             {Stream_Flag::READ, Stream_Flag::WRITE});
}

// The answer of the file's plain request once it has arrived; a 200 body is
// delivered and, unless the answer forbids it or another URL holds the key,
// written into the cache, after which the file reads from the stored copy.
std::optional<std::string_view> net_cache_write(Mount* m, Net_File* f) {
  // Blocks until the transfer has ended, so calling it before the file is ready stalls the caller.
  http::wait(*f->request);
  const auto* answer = std::get_if<http::Event_Response>(&f->request->response);
  // A failed transfer or another status has no body to give: reads then return 0 and `net_stat`
  // fails.
  if (!answer || answer->code != 200) return std::nullopt;
  // A view into the answer held by `f->request`, which therefore has to stay alive until the file
  // is closed.
  std::string_view body = answer->data;

  Net_Fs* fs = net_of(m);
  if (!fs->cache.mount) return body;
  Net_Cache_Entry entry = net_cache_entry_of(*answer);
  // Here and on the failures below, the body is still delivered from memory. Caching is an extra
  // whose failure does not fail the read; `f->stream` stays null, so the next read comes through
  // here again.
  if (entry.flags.has(Cache_Control_Flag::NO_STORE) || !net_cache_claim(&fs->cache, f->key, f->url)) return body;
  Stream* s = stream_open_file_on(mount_private(m)->ctx, fs->cache.mount, net_cache_entry_name(f->key),
                                  {Stream_Flag::READ, Stream_Flag::WRITE, Stream_Flag::CREATE,
                                   Stream_Flag::REMOVE_ON_FAILURE});
  if (!s) return body;
  if (!stream_write_all(s, body.data(), body.size())) {
    stream_close(s);  // removes the partial entry
    return body;
  }
  // From here on only a failed write may take the entry out again: a later
  // read that finds nothing must not drop a complete body.
  stream_private(s)->flags.remove(Stream_Flag::REMOVE_ON_FAILURE);
  // The entry is recorded only once the whole body is written, so it does not describe a partial
  // one.
  net_cache_update(&fs->cache, f->key, entry);
  f->stream = s;
  return body;
}

// ------------------------------------------------------------ slots

bool net_init(Context* ctx, const Mount_Request&, void** out) {
  Net_Fs* fs = new (std::nothrow) Net_Fs;
  if (!fs) return false;
  if (!http::init(fs->client, ctx->qts_ctx)) {
    delete fs;  // the client finished itself
    return false;
  }
  // Comes after the client is up, so the failure paths above have no cache to finish.
  net_cache_read(&fs->cache, ctx);
  *out = fs;
  return true;
}

void net_fini(Context* ctx, void* instance) {
  Net_Fs* fs = static_cast<Net_Fs*>(instance);
  http::fini(fs->client);  // no transfer outlives this
  net_cache_fini(&fs->cache, ctx);
  delete fs;
}

// Success means that a source was chosen, not that the URL exists; a failed transfer shows only
// when the file is read or asked for its size.
bool net_open(Mount* m, std::string_view path, File_Flags flags, File** out) {
  if (flags.has(File_Flag::WRITE) || flags.has(File_Flag::CREATE)) return false;
  Net_Fs* fs = net_of(m);
  Net_File* f = new (std::nothrow) Net_File;
  if (!f) return false;
  try {
    f->url.assign(path);
  } catch (const std::bad_alloc&) {
    delete f;
    return false;
  }
  f->key = net_cache_key(f->url);

  std::optional<Net_Cache_Entry> entry = net_cache_lookup(&fs->cache, f->key, f->url);
  if (!entry) {
    f->request = plain_request(fs, f->url);
  } else if (net_cache_fresh(*entry, net_cache_now())) {
    if (entry->flags.has(Cache_Control_Flag::NO_CACHE)) {
      // The stored body is not opened yet; `net_ready` does that once the server has confirmed it.
      f->revalidation = conditional_request(fs, f->url, *entry);
    } else if (!(f->stream = open_stored_body(m, f))) {
      f->request = plain_request(fs, f->url);
    }
  } else if (entry->flags.has(Cache_Control_Flag::MUST_REVALIDATE)) {
    f->revalidation = conditional_request(fs, f->url, *entry);
  } else {
    f->request = plain_request(fs, f->url);
  }
  *out = reinterpret_cast<File*>(f);
  return true;
}

bool net_close(Mount*, File* file) {
  Net_File* f = file_of(file);
  http::dispose(f->request);
  http::dispose(f->revalidation);
  stream_close(f->stream);
  delete f;
  return true;
}

bool net_ready(Mount* m, File* file) {
  Net_File* f = file_of(file);
  if (f->revalidation && f->revalidation->done.load(std::memory_order_acquire)) {
    Net_Fs* fs = net_of(m);
    http::wait(*f->revalidation);
    const auto* answer = std::get_if<http::Event_Response>(&f->revalidation->response);
    // A 304 helps only if the stored body can still be opened; otherwise the plain request below
    // fetches it.
    if (answer && answer->code == 304 && (f->stream = open_stored_body(m, f))) {
      net_cache_update(&fs->cache, f->key, net_cache_entry_of(*answer));
    } else {
      // Any other answer is not used: the body comes from a plain request.
      f->request = plain_request(fs, f->url);
    }
    // `answer` points into this future, so it may be disposed of only after its last use. Clearing
    // the pointer keeps later polls from handling the same answer again and `net_close` from
    // disposing of it twice.
    http::dispose(f->revalidation);
    f->revalidation = nullptr;
  }
  if (f->stream) return true;
  // A plain request started just above is usually still running, so the file can report false
  // after its revalidation ended; the caller keeps polling.
  if (f->request) return f->request->done.load(std::memory_order_acquire);
  return false;
}

uint64_t net_read_at(Mount* m, File* file, void* dst, uint64_t size, uint64_t offset) {
  Net_File* f = file_of(file);
  if (size == 0) return 0;
  if (f->stream) {
    // Nothing to read past the end; the stored copy stays good for `stat`.
    std::optional<uint64_t> length = stream_size(f->stream);
    if (!length || offset >= *length) return 0;
    return stream_read_at(f->stream, dst, size, offset);
  }
  if (!f->request) return 0;  // still revalidating: the calling order was broken
  std::optional<std::string_view> body = net_cache_write(m, f);
  if (!body || offset >= body->size()) return 0;
  // With a body of 100 bytes, 32 asked for at offset 90 give 10.
  uint64_t n = std::min<uint64_t>(size, body->size() - offset);
  std::memcpy(dst, body->data() + offset, n);
  return n;
}

uint64_t net_write_at(Mount*, File*, const void*, uint64_t, uint64_t) { return 0; }

// The result separates an empty body (true, size 0) from an unknown size (false, size 0), as while
// a revalidation is pending. It can be the call that fills the cache.
bool net_stat(Mount* m, File* file, uint64_t* out) {
  Net_File* f = file_of(file);
  *out = 0;
  std::optional<uint64_t> size;
  if (f->stream) {
    size = stream_size(f->stream);
  } else if (f->request) {
    if (std::optional<std::string_view> body = net_cache_write(m, f)) size = body->size();
  }
  *out = size.value_or(0);
  return size.has_value();
}

bool net_truncate(Mount*, File*, uint64_t) { return false; }
bool net_flush(Mount*, File*) { return false; }
void net_reset(Mount*, File*) {}
bool net_remove(Mount*, std::string_view) { return false; }
bool net_rename(Mount*, std::string_view, std::string_view) { return false; }

bool net_list(Mount*, std::string_view, std::vector<Ent>* out) {
  out->clear();
  return false;
}

bool net_mkdir(Mount*, std::string_view) { return false; }
bool net_rmdir(Mount*, std::string_view) { return false; }

bool net_query(Mount*, std::string_view, Ent_Kind* out) {
  *out = Ent_Kind::FILE;
  return false;
}

// Returns the URL as given, without cleaning or lookup, so success says nothing about whether it
// exists.
bool net_abspath(Mount*, std::string_view path, std::string* out) {
  out->assign(path);
  return true;
}

}  // namespace

// The slots are filled by position and have to follow the order of `Mount_Operations`. Some share
// a signature, such as remove, mkdir and rmdir, so swapping those would still compile.
const Mount_Operations net_kind = {
    "net",       net_init,   net_fini,   net_open,   net_close, net_read_at, net_write_at,
    net_stat,    net_truncate, net_flush, net_ready, net_reset, net_remove,  net_rename,
    net_list,    net_mkdir,  net_rmdir,  net_query,  net_abspath,
};

}  // namespace qio
