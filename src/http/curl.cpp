/*
 * Runs one HTTP transfer at a time per call on a fresh libcurl handle and turns its outcome into a
 * response or an error. `perform` owns the handle, the header list and a `Closure`; `run` sets the
 * options and blocks in the transfer while the callbacks fill the closure, store progress and
 * watch the abort flag. The library's global state is counted under a spin lock, so the first
 * holder initialises it and the last cleans it up. Settings sit behind a mutex and are copied out
 * when a transfer starts.
 */
#include "http/curl.h"

#include <new>

#include "qts/runtime.h"

namespace http {

namespace {

// Guards `global_count` and the library's global calls; held for a few
// instructions only, so a spin lock serves.
std::atomic<bool> global_init_lock{false};
int64_t global_count = 0;

void lock_global() {
  while (global_init_lock.exchange(true, std::memory_order_acquire)) {
    // Waiting on a plain load keeps the cache line shared; the exchange is tried again only once
    // the lock looks free.
    while (global_init_lock.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
}

void unlock_global() { global_init_lock.store(false, std::memory_order_release); }

qts::Mutex settings_mutex;
Settings current_settings;

// What one transfer gathers; the callbacks receive a pointer to it.
struct Closure {
  std::string buffer;
  Map headers;
  // Both pointers are borrowed from the caller of `perform` and must stay valid until it returns.
  std::atomic<int64_t>* progress = nullptr;
  const std::atomic<bool>* abort = nullptr;
};

size_t data_callback(char* bytes, size_t size, size_t count, void* user) {
  Closure* c = static_cast<Closure*>(user);
  size_t n = size * count;
  // An exception must not unwind through libcurl's C frames, so a failed allocation is reported as
  // a short count.
  try {
    c->buffer.append(bytes, n);
  } catch (const std::bad_alloc&) {
    return 0;  // the library ends the transfer with a write error
  }
  return n;
}

size_t header_callback(char* line, size_t size, size_t count, void* user) {
  Closure* c = static_cast<Closure*>(user);
  size_t n = size * count;
  try {
    // The status line has no colon and is skipped. When redirects are followed, the lines of each
    // response pass through here, so a field from an earlier hop stays unless a later one replaces
    // it.
    if (auto field = parse_header_line(std::string_view(line, n))) c->headers[field->first] = std::move(field->second);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return n;
}

int progress_callback(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t, curl_off_t) {
  Closure* c = static_cast<Closure*>(user);
  // A finishing client stops its transfers here rather than wait them out.
  if (c->abort->load(std::memory_order_acquire)) return 1;
  // While the total is unknown the last stored value stays. With 1 of 200 bytes, 0.5 percent is
  // rounded up and stored as 1.
  if (auto p = progress_percent(double(dl_total), double(dl_now))) c->progress->exchange(*p);
  return 0;
}

// Every text the library keeps a pointer to lives in `r` or `user_agent`,
// both of which outlive the transfer.
Curl_Code run(CURL* h, const Request& r, const std::string& user_agent, Closure* c, curl_slist** list) {
  Settings s = settings();
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, data_callback);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_callback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, c);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, c);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, c);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  // Redirects are followed, but only so far and only over https: a secure
  // request must not loop for ever nor drop to plain http on a redirect.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(max_redirects));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, s.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // transfers run on worker threads
  // libcurl calls the progress callback only with this switched off, and aborting a running
  // transfer depends on that callback.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  if (!r.cookies.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, r.cookies.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(timeout_ms(r.timeout)));
  // Without these a stalled peer would hold the transfer, and so the
  // client's shutdown, for ever.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(timeout_ms(s.connect_timeout)));
  if (s.low_speed_limit > 0 && s.low_speed_time > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, long(s.low_speed_limit));
    // Rounded up to whole seconds: 1.5 s becomes 2, and 1 ns becomes 1 where plain division would
    // give 0 and turn the check off.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long((s.low_speed_time + 999'999'999) / 1'000'000'000));
  }
  if (r.method == Method::Post || !r.body.empty()) {
    // The explicit size lets the body contain zero bytes. Setting the fields also selects POST,
    // and libcurl keeps only the pointer, so the body must not change until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  for (const auto& [name, value] : r.headers) {
    std::string line;
    try {
      line = name + ": " + value;
    } catch (const std::bad_alloc&) {
      return CURLE_OUT_OF_MEMORY;
    }
    // The text is copied into the list, so `line` may go. On failure the old list is untouched and
    // still reachable through `*list`, which lets `perform` free it.
    curl_slist* grown = curl_slist_append(*list, line.c_str());
    if (!grown) return CURLE_OUT_OF_MEMORY;
    *list = grown;
  }
  Curl_Code rc = curl_easy_setopt(h, CURLOPT_HTTPHEADER, *list);
  if (rc != CURLE_OK) return rc;
  // Catches an abort set before the start, so that no connection is opened for it.
  if (c->abort->load(std::memory_order_acquire)) return CURLE_ABORTED_BY_CALLBACK;
  return curl_easy_perform(h);
}

}  // namespace

Library_Hooks library_hooks;

Settings settings() {
  settings_mutex.lock();
  Settings s = current_settings;
  settings_mutex.unlock();
  return s;
}

void set_settings(const Settings& s) {
  settings_mutex.lock();
  current_settings = s;
  settings_mutex.unlock();
}

int64_t global_init_count() {
  lock_global();
  int64_t n = global_count;
  unlock_global();
  return n;
}

bool library_acquire() {
  lock_global();
  bool ok = true;
  if (global_count > 0) {
    ++global_count;
  } else {
    // Runs with the lock held, so a second client cannot go on before the library is ready. After
    // a failure the count stays 0 and the next call tries again.
    int rc = library_hooks.global_init ? library_hooks.global_init(CURL_GLOBAL_ALL)
                                       : int(curl_global_init(CURL_GLOBAL_ALL));
    ok = rc == CURLE_OK;
    if (ok) ++global_count;
  }
  unlock_global();
  return ok;
}

void library_release() {
  lock_global();
  // The count drops only after the cleanup and under the same lock, so a new holder cannot
  // initialise the library halfway through it. A release at 0 changes nothing.
  if (global_count == 1) {
    if (library_hooks.global_cleanup)
      library_hooks.global_cleanup();
    else
      curl_global_cleanup();
  }
  if (global_count > 0) --global_count;
  unlock_global();
}

Error error_for(Curl_Code code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return Error::Timedout;
    case CURLE_OUT_OF_MEMORY: return Error::Out_Of_Memory;
    // Aborted transfers, failed connections and rejected certificates all end up here.
    default: return Error::Unknown;
  }
}

Response perform(const Request& r, const std::string& user_agent, std::atomic<int64_t>* progress,
                 const std::atomic<bool>* abort) {
  Closure c;
  c.progress = progress;
  c.abort = abort;
  curl_slist* list = nullptr;
  CURL* h = curl_easy_init();
  Curl_Code rc = h ? run(h, r, user_agent, &c, &list) : CURLE_FAILED_INIT;

  Response out;
  if (rc == CURLE_OK) {
    Event_Response e;
    // libcurl writes the status through a pointer to long, hence the detour before the 64-bit
    // field.
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    e.code = code;
    char* type = nullptr;
    // The string belongs to the handle, so it is copied before the cleanup below.
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) e.content_type = type;
    e.data = std::move(c.buffer);
    e.headers = std::move(c.headers);
    out = std::move(e);
  } else {
    out = Event_Error{error_for(rc)};
  }
  // Freed only after the transfer, since the handle refers to the list without copying it; a null
  // list is accepted.
  curl_slist_free_all(list);
  if (h) curl_easy_cleanup(h);
  return out;
}

}  // namespace http
