#pragma once
// The logging service: every message of the program reaches `write` through
// the execution context's logger; one writer thread formats the queued
// entries and prints them on the terminal and into the day's log file under
// "home://logs/". Messages logged before the service starts wait in an early
// buffer and are handed over when it starts.
#include <atomic>
#include <cstdint>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <vector>

#include "qts/bit_set.h"
#include "qts/context.h"
#include "qts/log_location.h"
#include "qts/runtime.h"
#include "qts/sync.h"

namespace qio {
struct Context;
struct Stream;
}  // namespace qio

namespace qlf {

// The parts of a formatted line.
enum class Option : uint8_t {
  LEVEL_HEADER = 0,
  DATE = 1,
  TIME = 2,
  SHORT_FILE_PATH = 3,
  LONG_FILE_PATH = 4,
  LINE = 5,
  PROCEDURE = 6,
  TERMINAL_COLOR = 7,
  THREAD_ID = 8,
  // The process id, "[pid %d] " before the thread id: processes sharing the
  // day's file (parallel exports) write lines that can be told apart.
  PROCESS_ID = 9,
};
using Options = Bit_Set<Option, uint16_t>;

struct Source_Location {
  std::string_view file;       // as compiled: "Flamelux/src/qio/context.cpp"
  int32_t line = 0;
  int32_t column = 0;
  std::string_view procedure;  // the compiler's full signature is accepted
};

struct Entry {
  int32_t level = 0;
  std::string text;
  Source_Location location;
  int64_t time = 0;  // wall clock, nanoseconds since the Unix epoch
  uint32_t thread_id = 0;
  int32_t process_id = 0;
  // The caller printed the text on the terminal itself: the entry goes to
  // the file and is not printed again.
  bool printed = false;
  // The file and procedure texts of a location given as text, which `location`
  // views; empty for the program's own locations, which live forever.
  std::string location_text;

  Entry() = default;
  // A copy's location views its own texts.
  Entry(const Entry& other);
  Entry& operator=(const Entry& other);
};

enum class Status : int64_t { UNSTARTED = 0, RUNNING = 1, QUITTING = 2, FINISHED = 3 };

// The stream cipher that can obscure log files. It only obscures: the key is
// a setting, empty by default, and without a key files are plain text.
struct Rc4 {
  uint8_t s[256];
  uint8_t i = 0;
  uint8_t j = 0;
};
void rc4_init(Rc4* state, std::string_view key);
void rc4_run(Rc4* state, const void* in, void* out, size_t n);

struct Date {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  bool operator==(const Date&) const = default;
};

struct Context {
  std::atomic<bool> early_disabled{false};
  qts::Mutex early_mutex;
  std::vector<Entry*> early_entries;
  qio::Context* qio_ctx = nullptr;
  Rc4 rc4{};
  qts::Event event;           // guards queue and the change to QUITTING
  qts::Event finished_event;  // the writer's FINISHED hand-shake with fini
  // Entries not yet written, oldest first. The writer takes the whole queue
  // at once and frees each entry once written: the service holds only what
  // it has not written yet, and taking an entry costs the same however many
  // wait behind it.
  std::vector<Entry*> queue;
  std::atomic<size_t> held{0};  // entries queued or being written
  qio::Stream* stream = nullptr;
  std::atomic<Status> status{Status::UNSTARTED};
  pthread_t thread{};
  bool has_thread = false;
  Date date;
  int64_t retention = 0;
  qts::Mutex options_mutex;  // guards the next three fields
  Options file_options;
  bool encrypt = false;
  std::optional<Options> terminal_options;

  // Settings, read by init. The application leaves both off: plain files.
  std::string key;            // 16 bytes to encipher files; empty: files stay plain
  bool encrypt_files = false;
  bool warned_no_key = false;
  // Set when the service could not start: messages are printed at once.
  std::atomic<bool> print_directly{false};
  // Set while the service runs without its writer thread (the system
  // refused it): each message is printed and written to the file by the
  // thread that logs it, one at a time under `direct_mutex`.
  std::atomic<bool> write_directly{false};
  qts::Recursive_Mutex direct_mutex;
};

// The process's one logging context.
extern Context g_ctx;

// Stand-ins for the operating system in tests.
struct Hooks {
  int64_t (*now_ns)() = nullptr;       // wall clock
  bool (*stdout_is_terminal)() = nullptr;
};
extern Hooks hooks;

inline constexpr std::string_view LOG_DIRECTORY = "home://logs/";
inline constexpr int64_t RETENTION_NS = 15768000000000000;  // 182.5 days

// The logger option of a message whose caller has printed it on the
// terminal itself (standard output or error, in its own words): the log
// file keeps it, and the terminal, or a job log that captures both streams,
// shows it once. Set above the runtime's own options (`Logger_Option`).
inline constexpr Logger_Options PRINTED = Logger_Options(1) << 16;

// Logs, through the calling thread's logger, a message the caller has
// printed on the terminal itself (PRINTED).
void write_printed(Log_Level level, std::string_view text,
                   const std::source_location& loc = std::source_location::current());

// The logger procedure: data is the logging context.
void write(void* data, Log_Level level, std::string_view text, Logger_Options options,
           const std::source_location& loc);
// The companion of `write` for locations given as text (qlog::write_at).
void write_located(void* data, Log_Level level, std::string_view text, Logger_Options options,
                   const Log_Location& loc);
// With `copy_location` the entry keeps its own copy of the location's texts;
// a `printed` entry goes to the file only.
void write_entry(Context* ctx, int32_t level, std::string_view text, const Source_Location& loc,
                 bool copy_location = false, bool printed = false);

// The logger record the application installs first thing in main.
Logger logger();

void init(qio::Context* qio_ctx);
void fini();

// Entries the service holds: queued, or taken by the writer and not yet
// written.
size_t entries_held();

// One line of an entry with the given parts.
std::string format(const Entry& entry, Options options);
// The date in a log file's name ("2024-03-05.log") as midnight UTC.
std::optional<int64_t> filename_to_time(std::string_view name);
// The expiry pass over the log directory.
bool remove(Context* ctx);
void open_log_file(Context* ctx);
Date date_of(int64_t unix_ns);

}  // namespace qlf
