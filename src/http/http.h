#pragma once
// The program's HTTP client. `request` hands back a future at once; the
// transfer runs later as a task-system job on a fresh libcurl handle and
// stores a response or an error in the future. Callers poll `done` (or
// `wait`), read the response, and hand the future back with `dispose`, which
// frees it on a worker as soon as no job is using it.
//
// Transfers speak HTTPS only: a URL without a scheme is taken as https, and
// redirects are followed at most `max_redirects` times and never to another
// scheme, so a secure request cannot fall back to plain HTTP. Peers are always
// verified; the only TLS knob is which certificate authorities to trust.
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qts/sync.h"

namespace qts {
struct Context;
}

namespace http {

enum class Method : int64_t { Get = 0, Post = 1 };

// `None` is never produced by the client.
enum class Error : int64_t { None = 0, Unknown = 1, Out_Of_Memory = 2, Timedout = 3 };

using Map = std::map<std::string, std::string>;

inline constexpr int64_t max_redirects = 10;

struct Event_Error {
  Error error = Error::None;
};

// Any HTTP status, 4xx and 5xx included, arrives as a response.
struct Event_Response {
  int64_t code = 0;          // status of the last response (after redirects)
  std::string content_type;  // empty when the response had none
  std::string data;          // the body; any bytes
  std::string cookies;       // always empty: no cookie store is enabled
  Map headers;               // names lower-cased, values trimmed; later fields win
};

// Index 0 while the transfer has not ended, then 1 (response) or 2 (error).
using Response = std::variant<std::monostate, Event_Response, Event_Error>;

struct Request {
  Method method = Method::Get;
  std::string url;      // without a scheme it is fetched over https
  std::string body;     // a non-empty body makes the request a POST
  std::string cookies;  // the Cookie header's value as written; empty sends none
  Map headers;          // extra request header fields
  Map query;            // pairs appended to `url`, percent-encoded
  int64_t timeout = 0;  // whole transfer, nanoseconds; 0 means no limit
};

struct Context;

struct Future {
  Context* client = nullptr;
  Request request;  // the client's copy; released once the transfer used it
  Response response;
  qts::Mutex mutex;  // guards `response` and `done` for waiters
  qts::Cond cond;    // broadcast once when `done` is set
  std::atomic<bool> busy{false};  // a job (or the disposal) holds the future
  std::atomic<bool> done{false};  // `response` holds the result; never cleared
  std::atomic<int64_t> progress{0};  // download progress in percent, 0..100
};

// One client. The caller owns the record; `init` fills it, `fini` empties it.
struct Context {
  std::string user_agent;
  qts::Context* qts = nullptr;
  qts::Mutex queue_mutex;
  std::vector<Future*> queued;  // transfers not yet started, oldest first
  qts::Mutex dispose_mutex;
  std::vector<Future*> disposed;  // handed to `dispose`, not yet freed
  qts::Mutex pending_mutex;
  qts::Cond pending_cond;  // signalled whenever `pending` or `jobs` drops
  // Requests whose transfer job has not finished and that were not withdrawn.
  std::atomic<int64_t> pending{0};
  // Jobs of this client (transfers and disposals) queued and not finished:
  // `fini` waits for them too, since each one still touches the record.
  std::atomic<int64_t> jobs{0};
  // Set by `fini`: running transfers abort, queued ones are not started.
  std::atomic<bool> aborting{false};
  // Whether this client holds a count of the library's global initialisation.
  bool holds_library = false;
};

// Process-wide settings, read by every transfer when it starts.
struct Settings {
  std::string ca_file;  // certificate authorities (PEM); empty: the default store
  int64_t connect_timeout = 30'000'000'000;  // nanoseconds; 0 means the library's default
  // A transfer slower than `low_speed_limit` bytes per second for
  // `low_speed_time` nanoseconds (whole seconds, rounded up) ends as
  // `Timedout`; a limit of 0 disables the check.
  int64_t low_speed_limit = 1;
  int64_t low_speed_time = 60'000'000'000;
};
Settings settings();
void set_settings(const Settings& s);

// Library hooks so tests can count the process-wide initialisation and make
// it fail. Empty members call libcurl.
struct Library_Hooks {
  int (*global_init)(long flags) = nullptr;  // returns a CURLcode
  void (*global_cleanup)() = nullptr;
};
extern Library_Hooks library_hooks;
// How many clients hold the library's global initialisation.
int64_t global_init_count();

// False when `qts` is null; the client is then already finished.
bool init(Context& client, qts::Context* qts);
// Aborts running transfers, waits for every job of the client, frees what
// awaits disposal and releases the library. Not concurrent with `request` or
// `dispose` on the same client.
void fini(Context& client);

Future* request(Context& client, const Request& r);
// Hands a future back; null does nothing. The caller must not use it again.
void dispose(Future* future);
// Blocks until the future is done.
void wait(Future& future);

// Frees the future unless a job is using it (then returns false).
bool future_dispose(Future* future);
// Releases a client-owned request copy; a second call does nothing.
void request_fini(Request& r);

// ------------------------------------------------------------ pure helpers

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ (lower-case hex).
std::string uri_encode(std::string_view text);
// Appends the query pairs to `url`: "?" before the first unless the URL
// already has a query, "&" between pairs.
std::string build_url(std::string_view url, const Map& query);
// A response header line as (lower-cased name, trimmed value); nothing for a
// line without a colon or one that starts with it.
std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line);
// Download progress in percent (rounded up, at most 100); nothing while the
// total is unknown.
std::optional<int64_t> progress_percent(double total, double now);
// Whole milliseconds of a nanosecond timeout (truncated); 0 means no limit,
// and so does a negative timeout.
int64_t timeout_ms(int64_t ns);

}  // namespace http
