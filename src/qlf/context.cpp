#include "qlf/context.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <new>
#include <unistd.h>

#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/stream.h"
#include "qts/thread.h"

namespace qlf {

Context g_ctx;
Hooks hooks;

namespace {

int64_t now_ns() {
  if (hooks.now_ns) return hooks.now_ns();
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t raw_monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool stdout_is_terminal() { return hooks.stdout_is_terminal ? hooks.stdout_is_terminal() : isatty(1) == 1; }

const char* header_of(int32_t level) {
  if (level < 10) return "[DEBUG] --- ";
  if (level < 20) return "[INFO ] --- ";
  if (level < 30) return "[WARN ] --- ";
  if (level < 40) return "[ERROR] --- ";
  return "[FATAL] --- ";
}

const char* colour_of(int32_t level) {
  switch (level) {
    case 0: return "\x1b[90m";
    case 20: return "\x1b[33m";
    case 30:
    case 40: return "\x1b[31m";
    default: return "\x1b[0m";
  }
}

// "bool qio::resolve(qio::Context*, std::string_view, ...)" -> "resolve".
std::string_view bare_procedure(std::string_view sig) {
  size_t paren = sig.find('(');
  std::string_view head = paren == std::string_view::npos ? sig : sig.substr(0, paren);
  size_t cut = head.find_last_of(": ");
  return cut == std::string_view::npos ? head : head.substr(cut + 1);
}

Source_Location from_std(const std::source_location& loc) {
  return {loc.file_name(), int32_t(loc.line()), int32_t(loc.column()), loc.function_name()};
}

void print_line(std::string_view line) {
  // One write per line so that lines of different threads never interleave.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(1, line.data() + done, line.size() - done);
    if (n <= 0) return;  // terminal errors are ignored
    done += size_t(n);
  }
}

// The parts of a terminal line; a file line names the process as well.
Options terminal_line_options() {
  return {Option::LEVEL_HEADER, Option::DATE,  Option::TIME,
          Option::LONG_FILE_PATH, Option::LINE, Option::PROCEDURE};
}

Options default_file_options() { return terminal_line_options() | Option::PROCESS_ID; }

// With the service unavailable (before a failed start, after fini) a message
// is printed at once rather than kept where nobody will ever read it.
void print_now(const Entry& e) {
  if (e.printed) return;  // its caller printed it
  Options o = terminal_line_options();
  if (stdout_is_terminal()) o.add(Option::TERMINAL_COLOR);
  print_line(format(e, o));
}

void free_entries(std::vector<Entry*>& v) {
  for (Entry* e : v) delete e;
  std::vector<Entry*>().swap(v);
}

// Resolves a name and runs one namespace operation under the mount's lock.
template <typename F>
bool on_mount(Context* ctx, std::string_view name, F&& op) {
  qio::Mount* m = nullptr;
  std::string_view inner;
  if (!qio::resolve(ctx->qio_ctx, name, &m, &inner)) return false;
  qio::Mount_Private* p = qio::mount_private(m);
  p->lock.lock();
  bool ok = op(m, inner);
  p->lock.unlock();
  return ok;
}

void* writer_thread(void* data);
void write_now(Context* ctx, Entry* e);

}  // namespace

// ------------------------------------------------------------------ cipher

void rc4_init(Rc4* r, std::string_view key) {
  for (int i = 0; i < 256; ++i) r->s[i] = uint8_t(i);
  r->i = r->j = 0;
  if (key.empty()) return;
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = uint8_t(j + r->s[i] + uint8_t(key[size_t(i) % key.size()]));
    std::swap(r->s[i], r->s[j]);
  }
}

void rc4_run(Rc4* r, const void* in, void* out, size_t n) {
  const uint8_t* src = static_cast<const uint8_t*>(in);
  uint8_t* dst = static_cast<uint8_t*>(out);
  for (size_t k = 0; k < n; ++k) {
    r->i = uint8_t(r->i + 1);
    r->j = uint8_t(r->j + r->s[r->i]);
    std::swap(r->s[r->i], r->s[r->j]);
    uint8_t ks = r->s[uint8_t(r->s[r->i] + r->s[r->j])];
    if (dst) dst[k] = uint8_t((src ? src[k] : 0) ^ ks);
  }
}

// ------------------------------------------------------------------ dates

Date date_of(int64_t unix_ns) {
  int64_t secs = unix_ns / 1000000000;
  if (unix_ns < 0 && unix_ns % 1000000000) --secs;
  time_t t = time_t(secs);
  tm utc{};
  gmtime_r(&t, &utc);
  return {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday};
}

std::optional<int64_t> filename_to_time(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '-' || name[i] == '.') {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() != 4) return std::nullopt;
  int64_t v[3];
  for (int k = 0; k < 3; ++k) {
    std::string_view p = parts[size_t(k)];
    if (p.empty() || p.size() > 9) return std::nullopt;
    int64_t x = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      x = x * 10 + (c - '0');
    }
    v[k] = x;
  }
  if (v[0] < 1 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31) return std::nullopt;
  using namespace std::chrono;
  // Day 31 of a 30-day month counts on into the next month.
  sys_days first = year_month_day{year(int(v[0])), month(unsigned(v[1])), day(1)};
  int64_t days = (first.time_since_epoch().count()) + (v[2] - 1);
  return days * 86400000000000LL;
}

// ------------------------------------------------------------------ format

std::string format(const Entry& e, Options o) {
  std::string s;
  s.reserve(64 + e.text.size());
  bool header = o.has(Option::LEVEL_HEADER);
  bool colour = header && o.has(Option::TERMINAL_COLOR);
  if (colour) s += colour_of(e.level);
  if (header) s += header_of(e.level);
  if (colour) s += "\x1b[0m";
  if (o.has(Option::DATE) || o.has(Option::TIME)) {
    Date d = date_of(e.time);
    int64_t secs = e.time / 1000000000;
    if (e.time < 0 && e.time % 1000000000) --secs;
    int64_t sod = ((secs % 86400) + 86400) % 86400;
    s += '[';
    if (o.has(Option::DATE)) s += fmt::format("{}-{:02}-{:02} ", d.year, d.month, d.day);
    if (o.has(Option::TIME)) s += fmt::format("{:02}:{:02}:{:02}", sod / 3600, (sod / 60) % 60, sod % 60);
    s += "] ";
  }
  bool path = o.has(Option::SHORT_FILE_PATH) || o.has(Option::LONG_FILE_PATH);
  if (path || o.has(Option::LINE) || o.has(Option::PROCEDURE)) {
    s += '[';
    if (path) {
      std::string_view p = source_path_from_root(e.location.file);
      if (o.has(Option::SHORT_FILE_PATH)) {
        size_t slash = p.rfind('/');
        if (slash != std::string_view::npos) p = p.substr(slash + 1);
      }
      s += p;
    }
    if (o.has(Option::LINE)) {
      if (path) s += ':';
      s += std::to_string(e.location.line);
    }
    if (o.has(Option::PROCEDURE)) {
      if (path || o.has(Option::LINE)) s += ':';
      s += bare_procedure(e.location.procedure);
      s += "()";
    }
    s += "] ";
  }
  if (o.has(Option::PROCESS_ID)) s += fmt::format("[pid {}] ", e.process_id);
  if (o.has(Option::THREAD_ID)) s += fmt::format("[{}] ", e.thread_id);
  if (!o.has(Option::PROCESS_ID)) {
    s += e.text;
    s += '\n';
    return s;
  }
  // Where processes share a file, each line of a text of several lines
  // carries the whole head, so that the lines of one process can be picked
  // out of the file; a last line ending is no line of its own.
  const std::string head = s;
  std::string_view text = e.text;
  for (bool first = true;; first = false) {
    const size_t end = text.find('\n');
    if (!first) s += head;
    s += text.substr(0, end);
    s += '\n';
    if (end == std::string_view::npos || end + 1 == text.size()) break;
    text.remove_prefix(end + 1);
  }
  return s;
}

// ------------------------------------------------------------------ write

Entry::Entry(const Entry& other) { *this = other; }

Entry& Entry::operator=(const Entry& other) {
  if (this == &other) return *this;
  level = other.level;
  text = other.text;
  location = other.location;
  time = other.time;
  thread_id = other.thread_id;
  process_id = other.process_id;
  printed = other.printed;
  location_text = other.location_text;
  if (!location_text.empty()) {
    const std::string_view all = location_text;
    location.file = all.substr(0, other.location.file.size());
    location.procedure = all.substr(other.location.file.size());
  }
  return *this;
}

void write_entry(Context* ctx, int32_t level, std::string_view text, const Source_Location& loc, bool copy_location,
                 bool printed) {
  Entry* e = new (std::nothrow) Entry;
  if (e) {
    e->level = level;
    try {
      e->text.assign(text);
    } catch (const std::bad_alloc&) {
      // the message stays empty
    }
    e->location = loc;
    if (copy_location) {
      try {
        e->location_text.reserve(loc.file.size() + loc.procedure.size());
        e->location_text.append(loc.file).append(loc.procedure);
        const std::string_view all = e->location_text;
        e->location.file = all.substr(0, loc.file.size());
        e->location.procedure = all.substr(loc.file.size());
      } catch (const std::bad_alloc&) {
        e->location.file = e->location.procedure = {};
      }
    }
    e->time = now_ns();
    e->thread_id = qts::current_thread_id();
    e->process_id = int32_t(::getpid());
    e->printed = printed;
  }
  if (ctx->print_directly.load()) {
    if (e) print_now(*e);
    delete e;
    return;
  }
  // Tested under the lock so that a write racing init cannot land in the
  // early buffer after init took it over.
  ctx->early_mutex.lock();
  if (!ctx->early_disabled.load()) {
    try {
      if (e) ctx->early_entries.push_back(e);
    } catch (const std::bad_alloc&) {
      delete e;
    }
    ctx->early_mutex.unlock();
    return;
  }
  ctx->early_mutex.unlock();

  if (ctx->write_directly.load()) {
    write_now(ctx, e);
    return;
  }
  ctx->event.mutex.lock();
  if (ctx->print_directly.load()) {  // fini ran meanwhile
    ctx->event.mutex.unlock();
    if (e) print_now(*e);
    delete e;
    return;
  }
  if (ctx->write_directly.load()) {  // the writer thread was refused meanwhile
    ctx->event.mutex.unlock();
    write_now(ctx, e);
    return;
  }
  try {
    ctx->queue.push_back(e);  // an empty slot when the record could not be made
    ctx->held.fetch_add(1);
  } catch (const std::bad_alloc&) {
    delete e;
  }
  ctx->event.cond.signal();
  ctx->event.mutex.unlock();
}

// The option set never changes how a line is formatted (the context's own
// options do that); it only tells whether the caller printed the message.
void write(void* data, Log_Level level, std::string_view text, Logger_Options options,
           const std::source_location& loc) {
  write_entry(static_cast<Context*>(data), int32_t(level), text, from_std(loc), false, (options & PRINTED) != 0);
}

void write_located(void* data, Log_Level level, std::string_view text, Logger_Options options,
                   const Log_Location& loc) {
  write_entry(static_cast<Context*>(data), int32_t(level), text, {loc.file, loc.line, loc.column, loc.procedure},
              true, (options & PRINTED) != 0);
}

void write_printed(Log_Level level, std::string_view text, const std::source_location& loc) {
  const Logger& l = context().logger;
  if (l.admits(level)) l.procedure(l.data, level, text, l.options | PRINTED, loc);
}

Logger logger() {
  register_located_logger(write, write_located);
  return Logger{write, &g_ctx, Log_Level::DEBUG, 0};
}

size_t entries_held() { return g_ctx.held.load(); }

// ------------------------------------------------------------------ files

bool remove(Context* ctx) {
  std::optional<std::vector<qio::Ent>> ents = qio::list_directory(ctx->qio_ctx, LOG_DIRECTORY);
  if (!ents) return false;
  int64_t now = now_ns();
  for (const qio::Ent& ent : *ents) {
    if (ent.kind != qio::Ent_Kind::FILE) continue;
    // Only day files are expired; anything else in the folder is the user's.
    if (!ent.name.ends_with(".log")) continue;
    std::optional<int64_t> t = filename_to_time(ent.name);
    if (!t || now - *t < ctx->retention) continue;
    std::string path = std::string(LOG_DIRECTORY) + ent.name;
    if (!on_mount(ctx, path, [](qio::Mount* m, std::string_view p) { return qio::call_remove(m, p); })) return false;
    write_entry(ctx, int32_t(Log_Level::INFO), fmt::format("Removing expired log {}", path),
                from_std(std::source_location::current()));
  }
  return true;
}

void open_log_file(Context* ctx) {
  std::string name = fmt::format("{}{:04}-{:02}-{:02}.log", LOG_DIRECTORY, ctx->date.year, ctx->date.month,
                                 ctx->date.day);
  qio::Mount* m = nullptr;
  std::string_view inner;
  if (!qio::resolve(ctx->qio_ctx, name, &m, &inner)) return;
  qio::Stream* s = qio::stream_open_file_on(
      ctx->qio_ctx, m, inner, {qio::Stream_Flag::READ, qio::Stream_Flag::WRITE, qio::Stream_Flag::APPEND});
  if (s) {
    if (ctx->encrypt && !ctx->key.empty()) {
      // Run the keystream over what the file already holds so that new lines
      // continue the file's one keystream.
      uint8_t buf[4096];
      uint64_t off = 0;
      while (uint64_t n = qio::stream_read_at(s, buf, sizeof buf, off)) {
        rc4_run(&ctx->rc4, buf, nullptr, size_t(n));
        off += n;
      }
      qio::stream_reset(s);
    }
    ctx->stream = s;
    return;
  }
  if (!qio::resolve(ctx->qio_ctx, name, &m, &inner)) return;
  // Appending here too: another process may create the day's file at the
  // same moment, and creating it must not empty that process's first lines.
  ctx->stream = qio::stream_open_file_on(ctx->qio_ctx, m, inner,
                                         {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE, qio::Stream_Flag::APPEND});
}

// ------------------------------------------------------------------ writer

namespace {

void finish_writer(Context* ctx) {
  ctx->finished_event.mutex.lock();
  ctx->status.exchange(Status::FINISHED);
  ctx->finished_event.cond.signal();
  ctx->finished_event.mutex.unlock();
}

void write_to_file(Context* ctx, const Entry& e, Options file_options, bool encrypt) {
  if (!ctx->stream) return;
  std::string line = format(e, file_options);
  if (encrypt) rc4_run(&ctx->rc4, line.data(), line.data(), line.size());
  // One write per line: the file is opened for appending, so the system puts
  // the whole line at the file's end in one step, between the lines of other
  // processes and never over them. It goes straight to the file (no cache),
  // so it is there before the next entry is taken; bringing every line to
  // the disk as well would only slow the writer.
  qio::stream_write(ctx->stream, line.data(), line.size());
}

void rotate(Context* ctx, Date today) {
  write_entry(ctx, int32_t(Log_Level::INFO), "Rotating logs", from_std(std::source_location::current()));
  qio::stream_close(ctx->stream);
  ctx->stream = nullptr;
  ctx->date = today;
  rc4_init(&ctx->rc4, ctx->key);
  if (remove(ctx)) open_log_file(ctx);
}

// Writes one taken entry and frees it.
void write_taken(Context* ctx, Entry* e) {
  if (!e) {  // a slot whose record could not be made
    ctx->held.fetch_sub(1);
    return;
  }
  ctx->options_mutex.lock();
  std::optional<Options> term = ctx->terminal_options;
  Options file = ctx->file_options;
  bool encrypt = ctx->encrypt;
  if (encrypt && ctx->key.empty()) {
    encrypt = false;
    if (!ctx->warned_no_key) {
      ctx->warned_no_key = true;
      ctx->options_mutex.unlock();
      write_entry(ctx, int32_t(Log_Level::WARNING), "Log encryption requested without a key: writing plain text",
                  from_std(std::source_location::current()));
      ctx->options_mutex.lock();
    }
  }
  ctx->options_mutex.unlock();
  if (term && !e->printed) print_line(format(*e, *term));
  write_to_file(ctx, *e, file, encrypt);
  delete e;
  ctx->held.fetch_sub(1);
  Date today = date_of(now_ns());
  if (!(today == ctx->date)) rotate(ctx, today);
}

// Without the writer thread: writes one entry on the calling thread (the
// lock is recursive, since writing may log: a rotation, an expired file).
void write_now(Context* ctx, Entry* e) {
  ctx->direct_mutex.lock();
  if (ctx->write_directly.load()) {
    ctx->held.fetch_add(1);
    write_taken(ctx, e);
  } else {  // fini ran meanwhile
    if (e) print_now(*e);
    delete e;
  }
  ctx->direct_mutex.unlock();
}

void* writer_thread(void* data) {
  Context* ctx = static_cast<Context*>(data);
  register_located_logger(write, write_located);
  context().logger = Logger{write, ctx, Log_Level::DEBUG, 0};
  if (remove(ctx)) open_log_file(ctx);
  std::vector<Entry*> taken;
  for (;;) {
    temp_reset();
    ctx->event.mutex.lock();
    while (ctx->queue.empty() && ctx->status.load() == Status::RUNNING) qts::event_wait(&ctx->event);
    taken.clear();
    taken.swap(ctx->queue);
    Status st = ctx->status.load();
    ctx->event.mutex.unlock();
    if (taken.empty()) {
      if (st != Status::RUNNING) {
        finish_writer(ctx);
        return nullptr;
      }
      continue;
    }
    for (Entry* e : taken) {
      write_taken(ctx, e);
      temp_reset();
    }
  }
}

}  // namespace

// ------------------------------------------------------------------ init/fini

void init(qio::Context* qio_ctx) {
  Context* ctx = &g_ctx;
  int64_t start = raw_monotonic_ns();
  if (ctx->status.load() == Status::FINISHED) {
    // A service started again after fini: buffer until the hand-over below.
    ctx->early_mutex.lock();
    ctx->early_disabled.store(false);
    ctx->print_directly.store(false);
    ctx->status.store(Status::UNSTARTED);
    ctx->early_mutex.unlock();
  }
  rc4_init(&ctx->rc4, ctx->key);
  ctx->qio_ctx = qio_ctx;
  ctx->event.ctx = qio_ctx->qts_ctx;
  ctx->finished_event.ctx = qio_ctx->qts_ctx;
  ctx->stream = nullptr;
  ctx->retention = RETENTION_NS;
  ctx->options_mutex.lock();
  ctx->file_options = default_file_options();
  ctx->encrypt = ctx->encrypt_files;
  Options term = terminal_line_options();
  if (stdout_is_terminal()) term.add(Option::TERMINAL_COLOR);
  ctx->terminal_options = term;
  ctx->options_mutex.unlock();

  bool made = on_mount(ctx, LOG_DIRECTORY, [](qio::Mount* m, std::string_view p) {
    if (qio::call_mkdir(m, p)) return true;
    qio::Ent_Kind kind;
    return qio::call_query(m, p, &kind) && kind == qio::Ent_Kind::DIRECTORY;
  });
  if (!made) {
    // Without a log directory nothing would ever be written: print what
    // waited and every later message at once.
    ctx->early_mutex.lock();
    ctx->print_directly.store(true);
    ctx->early_disabled.exchange(true);
    std::vector<Entry*> early;
    early.swap(ctx->early_entries);
    ctx->early_mutex.unlock();
    for (Entry* e : early) print_now(*e);
    free_entries(early);
    fini();
    return;
  }
  ctx->date = date_of(now_ns());
  ctx->status.store(Status::RUNNING);
  ctx->early_mutex.lock();
  if (!ctx->early_disabled.exchange(true)) {
    ctx->event.mutex.lock();
    ctx->queue.insert(ctx->queue.end(), ctx->early_entries.begin(), ctx->early_entries.end());
    ctx->held.fetch_add(ctx->early_entries.size());
    ctx->event.mutex.unlock();
    std::vector<Entry*>().swap(ctx->early_entries);
  }
  ctx->early_mutex.unlock();
  const int refused = qts::start_thread(&ctx->thread, writer_thread, ctx);
  ctx->has_thread = refused == 0;
  if (!ctx->has_thread) {
    // The file is still written, by each thread that logs, one line at a
    // time: what waited first, in order.
    ctx->direct_mutex.lock();
    if (remove(ctx)) open_log_file(ctx);
    std::vector<Entry*> waiting;
    ctx->event.mutex.lock();
    waiting.swap(ctx->queue);
    ctx->write_directly.store(true);
    ctx->event.mutex.unlock();
    for (Entry* e : waiting) write_taken(ctx, e);
    ctx->direct_mutex.unlock();
    qlog::warn("The log has no writer thread ({}): each message is written as it is logged",
               qts::thread_start_error_text(refused));
    return;
  }
  qlog::debug("Initialized QLF in {}", qts::format_duration(raw_monotonic_ns() - start));
}

void fini() {
  Context* ctx = &g_ctx;
  if (ctx->status.load() != Status::UNSTARTED) {
    ctx->event.mutex.lock();
    if (ctx->status.load() == Status::RUNNING) ctx->status.exchange(Status::QUITTING);
    ctx->event.cond.signal();
    ctx->event.mutex.unlock();
    if (ctx->has_thread) {
      ctx->finished_event.mutex.lock();
      while (ctx->status.load() != Status::FINISHED) qts::event_wait(&ctx->finished_event);
      ctx->finished_event.mutex.unlock();
    }
  }
  if (ctx->has_thread) {
    pthread_join(ctx->thread, nullptr);
    ctx->has_thread = false;
  }
  // Later messages (the asset manager's leak report follows) print at once.
  ctx->event.mutex.lock();
  ctx->print_directly.store(true);
  ctx->status.store(Status::FINISHED);
  ctx->held.fetch_sub(ctx->queue.size());
  free_entries(ctx->queue);
  ctx->event.mutex.unlock();
  // A message being written without the writer thread ends before the file
  // closes; later ones are printed.
  ctx->direct_mutex.lock();
  ctx->write_directly.store(false);
  ctx->direct_mutex.unlock();
  ctx->early_mutex.lock();
  ctx->early_disabled.exchange(true);
  std::vector<Entry*> early;
  early.swap(ctx->early_entries);
  ctx->early_mutex.unlock();
  for (Entry* e : early) print_now(*e);
  free_entries(early);
  ctx->event.ctx = nullptr;
  ctx->finished_event.ctx = nullptr;
  if (ctx->stream) {
    qio::stream_close(ctx->stream);
    ctx->stream = nullptr;
  }
}

}  // namespace qlf
