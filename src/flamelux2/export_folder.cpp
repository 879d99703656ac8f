#include "flamelux2/export_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <ranges>
#include <sstream>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/kinds.h"
#include "qts/runtime.h"

namespace flamelux2 {

namespace {

Folder_Lock g_export_folder;

// The hold's names as plain bytes, for an end inside a signal handler: the
// lock file's, then the folders it made, deepest first, then those it made
// on the way, each ending in a zero byte; none while nothing is held.
std::array<char, 1 << 16> g_names_at_once{};
std::atomic<size_t> g_names_at_once_size{0};

void keep_names_at_once(const Folder_Lock& lock) {
  g_names_at_once_size.store(0);  // not read while it changes
  size_t size = 0;
  const auto add = [&](const std::string& name) {
    if (size + name.size() + 1 > g_names_at_once.size()) return false;
    std::memcpy(g_names_at_once.data() + size, name.c_str(), name.size() + 1);
    size += name.size() + 1;
    return true;
  };
  if (!add(lock.path)) return;
  for (const std::vector<std::string>* levels : {&lock.made, &lock.passed})
    for (const std::string& level : *levels)
      if (!add(level)) {
        g_names_at_once_size.store(size);
        return;
      }
  g_names_at_once_size.store(size);
}

std::string cannot_export(std::string_view folder, std::string_view reason) {
  return fmt::format("Cannot export into {}: {}", folder, reason);
}

// Why files cannot be made in the folder, if they cannot: it is missing (a
// part of its path is a file, its name is too long), it is no folder, or its
// permission bits forbid writing (held to the superuser too, whom they would
// not stop, so that the export does not fail at its first file instead).
// `vanished`, when given, says whether it is missing.
std::optional<std::string> folder_problem(const std::string& folder, bool* vanished = nullptr) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (vanished != nullptr) *vanished = errno == ENOENT;
    return qio::file_error_text(errno);
  }
  if (!S_ISDIR(st.st_mode)) return std::string("it is not a folder");
  const bool writable = ::geteuid() == 0 ? (st.st_mode & 0222) != 0
                                         : ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  if (!writable) return std::string("the folder is read-only");
  return std::nullopt;
}

// When a process started, in clock ticks since the boot (the 22nd field of
// /proc/<pid>/stat); 0 when it is unknown (no such process).
uint64_t start_time_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  const size_t name_end = stat.rfind(')');  // the name may hold spaces and brackets
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return 0;
  uint64_t ticks = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  return error == std::errc() ? ticks : 0;
}

// This machine as a lock file names it: its host name and the kernel's boot
// id, which tells apart two boots of one host and two machines that share a
// name. Empty when the system does not say.
std::string host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  std::string text(name.data());
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  in >> id;
  return id;
}

// The holder a lock file names: "<process number> <start time> <boot id>
// <host>", or as the previous version wrote it, "<process number> <start
// time>" (a holder of this host). A process number of 0 when it names none
// that can be read.
struct Holder {
  pid_t pid = 0;
  uint64_t start_time = 0;
  bool names_machine = false;  // boot id and host given
  std::string boot;
  std::string host;
};

Holder holder_in(int fd) {
  char text[512] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return {};
  std::istringstream fields(std::string(text, size_t(n)));
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  if (words.empty() || words.size() == 3 || words.size() > 4) return {};
  long pid = 0;
  const auto [end, error] = std::from_chars(words[0].data(), words[0].data() + words[0].size(), pid);
  if (error != std::errc() || end != words[0].data() + words[0].size() || pid <= 0 || pid > 0x3fffffff) return {};
  Holder holder{pid_t(pid), 0, false, {}, {}};
  if (words.size() >= 2) std::from_chars(words[1].data(), words[1].data() + words[1].size(), holder.start_time);
  if (words.size() == 4) {
    holder.names_machine = true;
    holder.boot = words[2];
    holder.host = words[3];
  }
  return holder;
}

// Whether the holder still runs: the process of that number is the one that
// wrote the file (it started when the file says), not a process that took
// the number since. A file without a start time is judged by the program
// the process runs.
bool holder_alive(const Holder& holder) {
  if (holder.pid <= 0 || (::kill(holder.pid, 0) != 0 && errno != EPERM)) return false;
  if (holder.start_time != 0) return start_time_of(holder.pid) == holder.start_time;
  std::array<char, 4096> theirs{}, ours{};
  const ssize_t a = ::readlink(fmt::format("/proc/{}/exe", holder.pid).c_str(), theirs.data(), theirs.size() - 1);
  const ssize_t b = ::readlink("/proc/self/exe", ours.data(), ours.size() - 1);
  if (a < 0 || b < 0) return true;  // cannot be told apart: it may be an export
  return std::string_view(theirs.data(), size_t(a)) == std::string_view(ours.data(), size_t(b));
}

// What this process writes into its lock file.
std::string holder_record() {
  const std::string boot = boot_id(), host = host_name();
  return fmt::format("{} {} {} {}\n", ::getpid(), start_time_of(::getpid()), boot.empty() ? "-" : boot,
                     host.empty() ? "-" : host);
}

// Whether the open file is still the one under the lock's name: a holder
// removes the name before it lets go, so a lock taken on a removed file
// holds nothing.
bool still_named(int fd, const std::string& path) {
  struct stat open_file {}, named {};
  return ::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

bool same_file(int fd, const std::string& path) { return still_named(fd, path); }

std::string in_use(std::string_view folder, pid_t holder) {
  if (holder > 0)
    return fmt::format("The output folder {} is in use by another export (process {}); each export needs a folder "
                       "of its own",
                       folder, holder);
  return fmt::format("The output folder {} is in use by another export; each export needs a folder of its own",
                     folder);
}

// How the lock file found in the folder is judged. Only a holder of this
// host can be seen to have ended: one of this boot whose process is gone,
// or one of an earlier boot, whose processes all are. A file of an earlier
// boot stands for one only where no other machine reaches the folder (a
// local file system), or where the file's own lock was granted (the lock
// service of a shared one answers for every machine): elsewhere another
// machine of this host's name may hold it. A file of another host, and one
// that names nobody readable, hold the folder until the user removes it.
enum class Verdict : uint8_t { Stale, Stale_Earlier_Boot, Held_Here, Held_Elsewhere, Unjudged };

Verdict judge(const Holder& holder, bool shared, bool lock_granted) {
  if (holder.pid <= 0) return Verdict::Unjudged;
  if (holder.names_machine) {
    const std::string boot = boot_id(), host = host_name();
    if (boot.empty() || host.empty() || holder.host != host) return Verdict::Held_Elsewhere;
    if (holder.boot != boot) return !shared || lock_granted ? Verdict::Stale_Earlier_Boot : Verdict::Held_Elsewhere;
  }
  return holder_alive(holder) ? Verdict::Held_Here : Verdict::Stale;
}

std::string held_elsewhere(std::string_view folder, const Holder& holder, const std::string& path) {
  const std::string where = holder.host == host_name()
                                ? fmt::format("of host {} in another boot (or of another machine of that name)",
                                              holder.host)
                                : fmt::format("of host {}", holder.host);
  return fmt::format("The output folder {} is in use by another export (process {} {}), which this host cannot "
                     "see; each export needs a folder of its own. If that export has ended, remove {} and start "
                     "again",
                     folder, holder.pid, where, path);
}

std::string unjudged(std::string_view folder, const std::string& path) {
  return fmt::format("The output folder {} holds a lock file that names no export this host can judge; each export "
                     "needs a folder of its own. If no export runs into the folder, remove {} and start again",
                     folder, path);
}

// Whether a link that failed with `error` says that the file system makes
// no second names (vfat and exFAT answer EPERM, FUSE mounts of object
// stores ENOTSUP), rather than that the name is taken or cannot be made.
bool links_unsupported(int error) { return error == EPERM || error == ENOTSUP; }

// Puts the file moved aside back under the lock's name, unless a job took
// the name meanwhile: by a link where the file system makes them, else by a
// rename that replaces nothing.
bool put_back(const std::string& aside, const std::string& path) {
  const int linked = qio::sys_link(aside.c_str(), path.c_str());
  if (linked == 0) return true;
  if (!links_unsupported(linked)) return false;
  return ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
}

// A job that made the lock's name by an exclusive create writes its record
// just after: a file found empty may be one of those. It is looked at again
// for this long (in pauses of a millisecond) before it counts as naming
// nobody.
constexpr int EMPTY_LOCK_PAUSES = 1000;

void pause_a_millisecond() {
  const timespec pause{0, 1'000'000};
  ::nanosleep(&pause, nullptr);
}

// Locks the lock file a job has just made by an exclusive create. A job
// that found the name meanwhile may hold the file's lock for as long as it
// looks at the file, which is short: it is waited for, a bounded while.
int lock_made_file(int fd) {
  int locked = qio::sys_lock(fd, LOCK_EX | LOCK_NB);
  for (int pause = 0; locked == EWOULDBLOCK && pause < EMPTY_LOCK_PAUSES; ++pause) {
    pause_a_millisecond();
    locked = qio::sys_lock(fd, LOCK_EX | LOCK_NB);
  }
  return locked;
}

// Whether the file open as `fd`, a takeover claim, stays empty: its maker
// writes its record just after the exclusive create, so a claim empty for
// longer than that (older than EMPTY_CLAIM_SECONDS, or still empty after
// EMPTY_LOCK_PAUSES looks) was left by a job that ended in between.
constexpr int64_t EMPTY_CLAIM_SECONDS = 10;

bool left_empty(int fd) {
  // Those this thread found so, not waited for again when it draws anew
  // (told by their time of making too: a number the system gives again
  // names a new file).
  using File = std::tuple<dev_t, ino_t, time_t, long>;
  thread_local std::vector<File> found;
  for (int pause = 0;; ++pause) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != 0) return false;
    const File file{st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (std::ranges::find(found, file) != found.end()) return true;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - st.st_mtim.tv_sec > EMPTY_CLAIM_SECONDS || pause >= EMPTY_LOCK_PAUSES) {
      if (found.size() >= 64) found.erase(found.begin());
      found.push_back(file);
      return true;
    }
    pause_a_millisecond();
  }
}

// A name beside the lock file that nobody else takes: "<lock>.<16 hex
// digits>.<suffix>".
std::string unique_beside(const std::string& path, std::string_view suffix) {
  static std::atomic<uint64_t> counter{0};
  std::random_device device;
  const uint64_t mixed = (uint64_t(device()) << 32 | device()) ^ (uint64_t(::getpid()) << 20) ^
                         (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  return fmt::format("{}.{:016x}.{}", path, mixed, suffix);
}

}  // namespace

std::string takeover_claim_name(int stale, std::string_view lock_path, int turn) {
  struct stat st {};
  if (::fstat(stale, &st) != 0) return {};
  const uint64_t id = (uint64_t(st.st_dev) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(st.st_ino) << 17) ^
                      uint64_t(st.st_mtim.tv_sec) * 1'000'000'007ull ^ uint64_t(st.st_mtim.tv_nsec);
  return fmt::format("{}.{:016x}.{}.claim", lock_path, id, turn);
}

namespace {

// Whether a name in a folder is one of the lock's temporaries, made beside
// it for a moment by a job that takes or takes over the folder:
// ".export.lock.<hex>.tmp", ".stale" or ".claim".
bool is_lock_temporary(std::string_view name) {
  return name.starts_with(std::string(EXPORT_LOCK_NAME) + ".") &&
         (name.ends_with(".tmp") || name.ends_with(".stale") || name.ends_with(".claim"));
}

// Whether the takeover claim `name` was left by a job that ended: it names
// a process that has ended, or it stays empty (its maker ended between its
// create and its record). `missing` says that it is not there (let go).
bool claim_of_ended_job(const std::string& name, bool shared, bool* missing) {
  *missing = false;
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT;
    return false;
  }
  const Holder claimant = holder_in(fd);  // none yet while its maker writes it
  const bool abandoned = claimant.pid <= 0 && left_empty(fd);
  ::close(fd);
  if (abandoned) return true;
  const Verdict verdict = judge(claimant, shared, false);
  return verdict == Verdict::Stale || verdict == Verdict::Stale_Earlier_Boot;
}

// How many jobs may stand in line for one stale file.
constexpr int CLAIM_TURNS = 64;

// A job's right to take over one stale lock file where the file system keeps
// no flock, which there tells the one job that may move the file aside: the
// file's own flock does that elsewhere. Without it, two jobs that both
// judged the file stale would each move aside what stands under the lock's
// name, and the later one could move the earlier one's fresh lock file.
// The right is a file made by an exclusive create under a name that follows
// from the stale file (its device, number and time of writing), which all
// who judge it draw alike; it holds the maker's record. One left by a job
// that ended (killed while it took over) counts for nothing: the next name
// in turn is drawn instead. Let go when it goes out of scope.
class Takeover_Claim {
 public:
  Takeover_Claim() = default;
  Takeover_Claim(const Takeover_Claim&) = delete;
  Takeover_Claim& operator=(const Takeover_Claim&) = delete;
  ~Takeover_Claim() {
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  // Takes the right to the stale file open as `stale` under `path`; false
  // while another job that runs has it (or it cannot be made).
  bool take(int stale, const std::string& path, const std::string& record, bool shared) {
    int redrawn = 0;
    for (int turn = 0; turn < CLAIM_TURNS; ++turn) {
      std::string name = takeover_claim_name(stale, path, turn);
      if (name.empty()) return false;
      const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) {
        const bool written = ::pwrite(fd, record.data(), record.size(), 0) == ssize_t(record.size());
        ::close(fd);
        if (!written) {
          ::unlink(name.c_str());
          return false;
        }
        name_ = std::move(name);
        return true;
      }
      if (errno != EEXIST) return false;
      bool missing = false;
      if (claim_of_ended_job(name, shared, &missing)) continue;
      if (!missing) return false;
      if (++redrawn > 1000) return false;
      --turn;  // let go meanwhile: drawn again
    }
    return false;
  }

  // Once the stale file open as `stale` under `path` has been moved aside,
  // its claims stand for nothing (a job that draws one then finds another
  // file under the lock's name): those that jobs which ended left on it go,
  // whether this job drew one or the file's flock told it that the holder
  // had ended (claims of jobs for which flock failed). Those of jobs that
  // run are theirs to remove.
  void remove_ended(int stale, const std::string& path, bool shared) const {
    for (int turn = 0; turn < CLAIM_TURNS; ++turn) {
      const std::string name = takeover_claim_name(stale, path, turn);
      if (name.empty()) return;
      bool missing = false;
      if (name != name_ && claim_of_ended_job(name, shared, &missing)) ::unlink(name.c_str());
    }
  }

 private:
  std::string name_;
};

}  // namespace

namespace {

// As export_folder_problem; `vanished` says whether the folder it judged
// went while it was judged.
std::optional<std::string> folder_or_parent_problem(std::string_view folder, bool* vanished) {
  *vanished = false;
  // The folder that will be written: the one named, or where it does not
  // exist yet, the nearest folder above it, in which it would be made.
  std::string level(folder);
  while (true) {
    struct stat st {};
    if (::stat(level.c_str(), &st) == 0 || (errno != ENOENT && errno != ENAMETOOLONG)) break;
    const size_t slash = level.find_last_of('/');
    if (slash == std::string::npos || slash == 0) {
      level = slash == 0 ? "/" : ".";
      break;
    }
    level.resize(slash);
  }
  if (level == folder) return folder_problem(level, vanished);
  struct stat st {};
  if (::stat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;  // told once made
  if (std::optional<std::string> problem = folder_problem(level, vanished))
    return fmt::format("{} ({})", *problem, level);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> export_folder_problem(std::string_view folder) {
  bool vanished = false;
  return folder_or_parent_problem(folder, &vanished);
}

void (*g_folder_made_hook)(std::string_view folder) = nullptr;

namespace {

std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why a folder could not be made in `parent`, from the error of mkdir.
std::string cannot_make(int error, const std::string& parent) {
  if (error == EACCES || error == EPERM) return fmt::format("the folder cannot be written ({})", parent);
  if (error == EROFS) return fmt::format("the disk or folder is read-only ({})", parent);
  return qio::file_error_text(error);
}

// Whether `name` is "<base>.<16 hex digits>.making".
bool is_making_name(std::string_view name, std::string_view base) {
  constexpr std::string_view SUFFIX = ".making";
  if (name.size() != base.size() + 1 + 16 + SUFFIX.size() || !name.starts_with(base) || name[base.size()] != '.' ||
      !name.ends_with(SUFFIX))
    return false;
  const std::string_view digits = name.substr(base.size() + 1, 16);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(uint8_t(c)) != 0; });
}

// A folder's name while it is made: "<folder>.<16 hex digits>.making", the
// first 8 digits the making process's number, so that a folder left without
// a lock file still names its maker.
std::string making_name(const std::string& folder) {
  std::random_device device;
  return fmt::format("{}.{:08x}{:08x}.making", folder, uint32_t(::getpid()), uint32_t(device()));
}

pid_t maker_of(std::string_view name, std::string_view base) {
  uint32_t pid = 0;
  const char* digits = name.data() + base.size() + 1;
  std::from_chars(digits, digits + 8, pid, 16);
  return pid_t(pid);
}

// Removes the lock's temporary names (see is_lock_temporary) in a folder
// nobody can reach by its name any more, and the lock file itself when
// `with_lock`.
void remove_lock_names(const std::string& folder, bool with_lock) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if ((with_lock && name == EXPORT_LOCK_NAME) || is_lock_temporary(name)) names.emplace_back(name);
  }
  ::closedir(d);
  for (const std::string& name : names) ::unlink(fmt::format("{}/{}", folder, name).c_str());
}

// Removes a folder chain: `levels`, deepest first, each the folder above
// the one before; stops at the first that holds something.
void remove_levels(const std::vector<std::string>& levels) {
  for (const std::string& level : levels)
    if (::rmdir(level.c_str()) != 0) break;
}

// The levels of `top` + `rest` ("/a/b"), deepest first.
std::vector<std::string> chain_of(const std::string& top, const std::string& rest) {
  std::vector<std::string> levels{top};
  for (size_t slash = rest.find('/', 1); slash != std::string::npos; slash = rest.find('/', slash + 1))
    levels.push_back(top + rest.substr(0, slash));
  if (!rest.empty()) levels.push_back(top + rest);
  std::reverse(levels.begin(), levels.end());
  return levels;
}

// A folder left half made by a job that ended before it named it (a kill
// at that moment): "<level>.<hex>.making" beside `level`, with `rest` below
// it and the job's lock file at the bottom. It is removed when the lock file
// names a process that has ended (or, without one, its name does), and kept
// while its maker may still run.
void remove_left_making(const std::string& level, const std::string& rest) {
  const std::string parent = parent_of(level), base = base_of(level);
  DIR* d = ::opendir(parent.c_str());
  if (d == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(d))
    if (is_making_name(e->d_name, base)) found.emplace_back(e->d_name);
  ::closedir(d);
  for (const std::string& name : found) {
    const std::string making = parent == "/" ? "/" + name : fmt::format("{}/{}", parent, name);
    const std::string deepest = making + rest;
    const std::string lock_path = fmt::format("{}/{}", deepest, EXPORT_LOCK_NAME);
    pid_t maker = maker_of(name, base);
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      const int locked = qio::sys_lock(fd, LOCK_EX | LOCK_NB);
      struct stat st {};
      const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
      const Holder holder = empty ? Holder{maker, 0, false, {}, {}} : holder_in(fd);
      const bool shared = qio::sys_shared_file_system(fd);
      ::close(fd);
      if (locked == EWOULDBLOCK || (locked != 0 && locked != ENOLCK)) continue;
      if (empty && shared) continue;  // a number of another machine, perhaps
      const Verdict verdict = judge(holder, shared, locked == 0);
      if (verdict != Verdict::Stale && verdict != Verdict::Stale_Earlier_Boot) continue;
      maker = holder.pid;
    } else {
      // No lock file yet: judged by the number in its name, on this machine.
      struct stat st {};
      if (errno != ENOENT || ::stat(making.c_str(), &st) != 0) continue;
      const int dir_fd = ::open(making.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const bool shared = dir_fd >= 0 && qio::sys_shared_file_system(dir_fd);
      if (dir_fd >= 0) ::close(dir_fd);
      if (shared || maker <= 0 || ::kill(maker, 0) == 0 || errno == EPERM) continue;
    }
    remove_lock_names(deepest, true);
    remove_levels(chain_of(making, rest));
    if (::access(making.c_str(), F_OK) != 0)
      qlog::info("Removed the folder {} left by process {}, which has ended", making, maker);
  }
}

// Holds a folder that exists: its lock file made in it (see lock_folder).
std::optional<std::string> hold_existing(std::string_view folder, const std::string& dir, Folder_Lock* lock,
                                         bool* vanished) {
  *vanished = false;
  // A name of the folder found missing says that it went meanwhile.
  const auto error_text = [&](int error) {
    *vanished = *vanished || error == ENOENT;
    return qio::file_error_text(error);
  };
  const auto refuse = [](std::string text) { return std::optional<std::string>(std::move(text)); };
  if (std::optional<std::string> problem = folder_problem(dir, vanished))
    return refuse(cannot_export(folder, *problem));
  const std::string path = fmt::format("{}/{}", dir, EXPORT_LOCK_NAME);
  const std::string record = holder_record();
  // The lock file comes into being whole and at once where the file system
  // makes second names: this process's file, written under a name of its
  // own, is linked to the lock's name, which fails when the name is taken,
  // on a shared file system too. Where it makes none (vfat, exFAT, FUSE
  // mounts of object stores), the lock file itself is made by an exclusive
  // create, which fails the same way, and written just after. Its flock,
  // where the file system keeps them, tells a holder that ended from one
  // that runs whatever the file says.
  bool by_link = true;
  int taking_over = 0;
  int empty_seen = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (by_link) {
      const std::string own = unique_beside(path, "tmp");
      const int fd = ::open(own.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0 && errno == EEXIST) continue;  // another job's name: draw again
      if (fd < 0) return refuse(cannot_export(folder, error_text(errno)));
      const auto drop_own = [&] {
        ::unlink(own.c_str());
        ::close(fd);
      };
      const int own_lock = qio::sys_lock(fd, LOCK_EX | LOCK_NB);
      if (own_lock != 0 && own_lock != ENOLCK) {
        drop_own();
        return refuse(cannot_export(folder, error_text(own_lock)));
      }
      if (::pwrite(fd, record.data(), record.size(), 0) != ssize_t(record.size())) {
        const int error = errno;
        drop_own();
        return refuse(cannot_export(folder, error_text(error)));
      }
      const int linked = qio::sys_link(own.c_str(), path.c_str());
      // A shared file system may answer a link that was made with an error
      // (its reply lost): the name then is this file all the same.
      if (linked == 0 || (linked != EEXIST && same_file(fd, path))) {
        ::unlink(own.c_str());
        *lock = {path, fd, own_lock == ENOLCK, {}};
        return std::nullopt;
      }
      drop_own();
      if (links_unsupported(linked)) {
        by_link = false;
        --attempt;
        continue;
      }
      if (linked != EEXIST) return refuse(cannot_export(folder, error_text(linked)));
    } else {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) {
        const auto drop_made = [&](int error) {
          ::unlink(path.c_str());
          ::close(fd);
          return refuse(cannot_export(folder, error_text(error)));
        };
        const int own_lock = lock_made_file(fd);
        if (own_lock != 0 && own_lock != ENOLCK) return drop_made(own_lock);
        if (::pwrite(fd, record.data(), record.size(), 0) != ssize_t(record.size())) return drop_made(errno);
        *lock = {path, fd, own_lock == ENOLCK, {}};
        return std::nullopt;
      }
      if (errno != EEXIST) return refuse(cannot_export(folder, error_text(errno)));
    }

    // The name is taken: by a holder that runs, or by one that ended.
    const int theirs = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (theirs < 0) {
      if (errno == ENOENT) continue;  // let go meanwhile
      return refuse(cannot_export(folder, error_text(errno)));
    }
    const int their_lock = qio::sys_lock(theirs, LOCK_EX | LOCK_NB);
    struct stat their_file {};
    if (::fstat(theirs, &their_file) == 0 && their_file.st_size == 0 && empty_seen < EMPTY_LOCK_PAUSES) {
      // Made this moment by a job that has yet to write it: its lock is let
      // go (the job waits for it) and the file looked at again.
      ::close(theirs);
      ++empty_seen;
      --attempt;
      pause_a_millisecond();
      continue;
    }
    const Holder holder = holder_in(theirs);
    const bool shared = qio::sys_shared_file_system(theirs);
    if (their_lock == EWOULDBLOCK) {
      ::close(theirs);
      // A file of a holder that ended, locked: another job is taking it
      // over this moment. Its own file comes next.
      const Verdict verdict = judge(holder, shared, false);
      if ((verdict == Verdict::Stale || verdict == Verdict::Stale_Earlier_Boot) && ++taking_over < 10000) {
        --attempt;
        sched_yield();
        continue;
      }
      return refuse(in_use(folder, holder.pid));
    }
    if (their_lock != 0 && their_lock != ENOLCK) {
      ::close(theirs);
      return refuse(cannot_export(folder, error_text(their_lock)));
    }
    const Verdict verdict = judge(holder, shared, their_lock == 0);
    switch (verdict) {
      case Verdict::Held_Here:
        ::close(theirs);
        return refuse(in_use(folder, holder.pid));
      case Verdict::Held_Elsewhere:
        ::close(theirs);
        return refuse(held_elsewhere(folder, holder, path));
      case Verdict::Unjudged:
        ::close(theirs);
        return refuse(unjudged(folder, path));
      case Verdict::Stale:
      case Verdict::Stale_Earlier_Boot: break;
    }
    // Without flock, only the job that holds the file's takeover claim
    // moves it; the others wait for the name to be free again.
    Takeover_Claim claim;
    if (their_lock == ENOLCK && !claim.take(theirs, path, record, shared)) {
      ::close(theirs);
      if (++taking_over < 10000) {
        --attempt;
        sched_yield();
        continue;
      }
      return refuse(in_use(folder, holder.pid));
    }
    // Taken over: the stale file is moved aside, then the next attempt makes
    // this process's own. Whatever was moved aside that is not the file
    // judged (a job that took the name meanwhile) goes back at once. The log
    // says so afterwards, not to widen the moment between the judging and
    // the move.
    // Judging takes a while (the holder's process is looked up): a job that
    // took the file over meanwhile has its own under the name by now, which
    // is judged afresh rather than moved aside.
    if (!same_file(theirs, path)) {
      ::close(theirs);
      if (++taking_over < 10000) --attempt;
      continue;
    }
    const std::string aside = unique_beside(path, "stale");
    bool took_over = false;
    if (::rename(path.c_str(), aside.c_str()) == 0) {
      took_over = same_file(theirs, aside);
      if (!took_over && !put_back(aside, path))
        qlog::warn("Could not put back the lock file of the export that took {} meanwhile", folder);
      ::unlink(aside.c_str());
    }
    if (took_over) claim.remove_ended(theirs, path, shared);
    ::close(theirs);
    if (took_over && verdict == Verdict::Stale)
      qlog::info("Took over the lock file {} of process {}, which has ended", path, holder.pid);
    if (took_over && verdict == Verdict::Stale_Earlier_Boot)
      qlog::info("Took over the lock file {} of process {} of an earlier boot of this host, which no longer runs",
                 path, holder.pid);
  }
  return refuse(cannot_export(folder, "its lock file keeps changing"));
}

// The hold being made, kept for an end at once (see keep_names_at_once).
void keep_if_exported(const Folder_Lock* lock, const Folder_Lock& held) {
  if (lock == &g_export_folder) keep_names_at_once(held);
}

// Signals held back while a folder changes its name and the names an end at
// once removes follow it, so that such an end finds the names as they are.
struct Signals_Held {
  sigset_t before{};
  Signals_Held() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
  }
  ~Signals_Held() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
};

// The path with its empty names ("a//b") and its "." left out: the same
// folder to the system, and no level of its own to make.
std::string without_empty_names(std::string_view path) {
  std::string tidy = path.starts_with('/') ? "/" : "";
  for (size_t at = 0; at <= path.size();) {
    const size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (!tidy.empty() && tidy.back() != '/') tidy += '/';
    tidy += name;
  }
  return tidy.empty() ? "." : tidy;
}

// Where the last ".." among `rest`'s names ends ("/a/../b" gives 5); 0 when
// it has none.
size_t end_of_last_up(std::string_view rest) {
  size_t end = 0;
  for (size_t at = 0; at < rest.size();) {
    const size_t next = std::min(rest.find('/', at + 1), rest.size());
    if (rest.substr(at, next - at) == "/..") end = next;
    at = next;
  }
  return end;
}

std::optional<std::string> lock_folder_making(std::string_view folder, Folder_Lock* lock,
                                              std::vector<std::string>* passed);

int64_t nanoseconds_of(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// When a folder came into being, on the real-time clock; none where the
// file system does not say.
std::optional<int64_t> born_ns(const std::string& folder) {
  struct statx st {};
  if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0) return std::nullopt;
  if ((st.stx_mask & STATX_BTIME) == 0) return std::nullopt;
  return int64_t(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec;
}

// The earliest start, on the real-time clock, of the running jobs of this
// host and boot that hold a folder in `parent` other than `own`; none when
// no such job holds one.
std::optional<int64_t> earliest_sibling_start_ns(const std::string& parent, std::string_view own) {
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return std::nullopt;
  std::optional<uint64_t> earliest;
  DIR* d = ::opendir(parent.c_str());
  if (d == nullptr) return std::nullopt;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    // A folder still being made is no sibling's yet, and may be of `own`.
    if (name == "." || name == ".." || name == own || name.ends_with(".making")) continue;
    const std::string path = fmt::format("{}/{}/{}", parent, name, EXPORT_LOCK_NAME);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    const Holder holder = holder_in(fd);
    ::close(fd);
    if (holder.start_time == 0 || judge(holder, false, false) != Verdict::Held_Here) continue;
    if (!earliest || holder.start_time < *earliest) earliest = holder.start_time;
  }
  ::closedir(d);
  if (!earliest) return std::nullopt;
  timespec real{}, boot{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  return nanoseconds_of(real) - nanoseconds_of(boot) + int64_t(*earliest) * 1'000'000'000 / ticks_per_second;
}

// The folder above `made`'s outermost, where a running job holding a
// folder beside it made it after it started (a new parent its sibling made,
// which this job found there): appended, so that the last of them to let go
// removes it when left empty, as when they raced to make it. A folder there
// before the sibling started stays the user's, and so does every level
// above it. Told by the folders' birth times: where the file system keeps
// none, nothing is shared.
void share_siblings_new_parent(std::vector<std::string>* made) {
  if (made->empty()) return;
  const std::string parent = parent_of(made->back());
  if (parent == "/" || parent == ".") return;
  const std::optional<int64_t> started = earliest_sibling_start_ns(parent, base_of(made->back()));
  const std::optional<int64_t> born = started ? born_ns(parent) : std::nullopt;
  // A start is known to a clock tick: the folder must be younger by more.
  const int64_t tick = 1'000'000'000 / std::max(1L, ::sysconf(_SC_CLK_TCK));
  if (born && *born > *started + tick) made->push_back(parent);
}

// Why `level`, which the system finds missing, cannot be made: it is a
// symbolic link whose target does not exist, or the first of a chain of
// links whose last one's target does not exist: the reason names that last
// link (found where the one before it leads), the one that leads nowhere.
// None for a name not there.
std::optional<std::string> dangling_link(const std::string& level) {
  struct stat st {};
  if (::lstat(level.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  std::string link = level;
  // The system gives up on a path through more links than this as well.
  for (int hop = 0; hop < 40; ++hop) {
    std::array<char, 4096> read{};
    const ssize_t size = ::readlink(link.c_str(), read.data(), read.size() - 1);
    if (size < 0) return fmt::format("{} is a symbolic link that leads nowhere", link);
    const std::string target(read.data(), size_t(size));
    // A relative target is found from the link's own folder.
    const std::string parent = parent_of(link);
    const std::string next = target.starts_with('/') ? target
                             : parent == "."         ? target
                             : parent == "/"         ? "/" + target
                                                     : fmt::format("{}/{}", parent, target);
    if (::lstat(next.c_str(), &st) != 0)
      return fmt::format("{} is a symbolic link to {}, which does not exist", link, target);
    if (!S_ISLNK(st.st_mode)) return std::nullopt;  // made meanwhile
    link = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> lock_folder(std::string_view folder, Folder_Lock* lock) {
  unlock_folder(lock);
  std::vector<std::string> passed;
  std::optional<std::string> error = lock_folder_making(folder, lock, &passed);
  if (error)
    for (const std::string& level : passed) ::rmdir(level.c_str());  // kept where it holds something
  else
    lock->passed = std::move(passed);
  return error;
}

namespace {

// As lock_folder; `passed` gets the folders made on the way to one named
// through "..", deepest first.
std::optional<std::string> lock_folder_making(std::string_view folder, Folder_Lock* lock,
                                              std::vector<std::string>* passed) {
  std::string dir = without_empty_names(folder);
  // The folders still to be made are made whole, the lock in the deepest,
  // under a name of their own beside the outermost of them, which is then
  // given its name; that fails when it appeared meanwhile. So a folder shows
  // only once the job that made it holds it, every folder a job made is its
  // own, and a job that did not win leaves none behind: it removes its own
  // and holds the folder as it now stands (or is refused).
  // The levels another job made while this one made them too, deepest
  // first: they are that job's and, once it has ended, this one's, so that
  // the last of the two to let go removes them when they are left empty.
  std::vector<std::string> raced;
  const auto with_raced = [&](std::vector<std::string> made) {
    for (const std::string& level : raced)
      if (!made.empty() && level == parent_of(made.back())) made.push_back(level);
    share_siblings_new_parent(&made);
    return made;
  };
  for (int attempt = 0; attempt < 64; ++attempt) {
    bool vanished = false;
    if (std::optional<std::string> problem = folder_or_parent_problem(dir, &vanished)) {
      if (vanished) continue;  // removed by a job that let go meanwhile
      return cannot_export(folder, *problem);
    }
    // The outermost folder missing now.
    std::string top;
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
      const std::string level = slash == std::string::npos ? dir : dir.substr(0, slash);
      struct stat st {};
      if (!level.empty() && ::stat(level.c_str(), &st) != 0) {
        if (errno != ENOENT) return cannot_export(folder, qio::file_error_text(errno));
        // A name that stands but leads nowhere cannot be made.
        if (std::optional<std::string> dangling = dangling_link(level)) return cannot_export(folder, *dangling);
        top = level;
        break;
      }
      if (slash == std::string::npos) break;
    }
    // A ".." among the names still to be made names the folder above the one
    // made before it: the folders up to it are made where they go (the path
    // runs through them), and the chain starts after it.
    if (const size_t up = top.empty() ? 0 : end_of_last_up(dir.substr(top.size())); up != 0) {
      const std::string through = dir.substr(0, top.size() + up);
      for (size_t slash = top.size();; slash = through.find('/', slash + 1)) {
        const std::string level = slash == std::string::npos ? through : through.substr(0, slash);
        if (::mkdir(level.c_str(), 0777) == 0)
          passed->insert(passed->begin(), level);
        else if (errno != EEXIST)
          return cannot_export(folder, cannot_make(errno, parent_of(level)));
        if (slash == std::string::npos) break;
      }
      continue;
    }
    // A job killed while it made its folders leaves them under a making
    // name beside the outermost one it was missing, which may be any level
    // of the path: another job may have made the levels above since.
    const size_t first = std::min(dir.find('/', 1), dir.size());
    for (const std::string& level : chain_of(dir.substr(0, first), dir.substr(first)))
      if (level != "/") remove_left_making(level, dir.substr(level.size()));
    if (top.empty()) {
      Folder_Lock held;
      std::optional<std::string> error = hold_existing(folder, dir, &held, &vanished);
      if (error && vanished) continue;  // removed meanwhile: made again
      if (!error) {
        *lock = std::move(held);
        keep_if_exported(lock, *lock);
      }
      return error;
    }
    const std::string rest = dir.substr(top.size());
    const std::string making = making_name(top);
    if (::mkdir(making.c_str(), 0777) != 0) {
      if (errno == EEXIST || errno == ENOENT) continue;  // a name drawn twice, or the folder above went
      return cannot_export(folder, cannot_make(errno, parent_of(top)));
    }
    // Deepest first: what this job made, under the making name and the final one.
    std::vector<std::string> made_here{making}, made_there{top};
    const auto drop = [&](std::optional<std::string> error) {
      remove_lock_names(made_here.front(), true);
      remove_levels(made_here);
      return error;
    };
    // A holder letting go of the folders above moves them aside whole, and
    // this job's making with them, where it cannot reach it by its name any
    // more (the holder removes it): it starts again.
    bool moved_away = false;
    for (size_t slash = rest.find('/', 1);; slash = rest.find('/', slash + 1)) {
      const std::string below = slash == std::string::npos ? rest : rest.substr(0, slash);
      if (below.empty()) break;
      if (::mkdir((making + below).c_str(), 0777) != 0) {
        if (errno == ENOENT) {
          moved_away = true;
          break;
        }
        return drop(cannot_export(folder, cannot_make(errno, parent_of(top + below))));
      }
      made_here.insert(made_here.begin(), making + below);
      made_there.insert(made_there.begin(), top + below);
      if (slash == std::string::npos) break;
    }
    if (moved_away) {
      drop(std::nullopt);
      continue;
    }
    if (g_folder_made_hook != nullptr) g_folder_made_hook(dir);
    Folder_Lock inner;
    if (std::optional<std::string> error = hold_existing(folder, making + rest, &inner, &vanished)) {
      drop(error);
      if (vanished) continue;
      return error;
    }
    inner.made = made_here;
    keep_if_exported(lock, inner);
    int moved = 0;
    {
      Signals_Held held;
      moved = ::renameat2(AT_FDCWD, making.c_str(), AT_FDCWD, top.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
      // Without the flag, a folder that holds files is not replaced either.
      if (moved == EINVAL || moved == ENOSYS) moved = ::rename(making.c_str(), top.c_str()) == 0 ? 0 : errno;
      if (moved == 0) {
        inner.path = fmt::format("{}/{}", dir, EXPORT_LOCK_NAME);
        inner.made = with_raced(made_there);
        *lock = std::move(inner);
        keep_if_exported(lock, *lock);
        return std::nullopt;
      }
    }
    if (lock == &g_export_folder) g_names_at_once_size.store(0);
    unlock_folder(&inner);
    if (moved == EEXIST || moved == ENOTEMPTY) {  // made meanwhile: held where it stands
      raced.insert(raced.begin(), top);
      continue;
    }
    if (moved == ENOENT) continue;  // moved away with the folder above
    // A file system that renames no folders: the folders are made where they
    // go, each one this job made by its own call.
    std::vector<std::string> made;
    std::vector<std::string> levels = chain_of(top, rest);
    std::reverse(levels.begin(), levels.end());
    for (const std::string& level : levels) {
      if (::mkdir(level.c_str(), 0777) == 0) {
        made.insert(made.begin(), level);
      } else if (errno != EEXIST) {
        remove_levels(made);
        return cannot_export(folder, cannot_make(errno, parent_of(level)));
      }
    }
    Folder_Lock held;
    if (std::optional<std::string> error = hold_existing(folder, dir, &held, &vanished)) {
      remove_levels(made);
      return error;
    }
    held.made = with_raced(std::move(made));
    *lock = std::move(held);
    keep_if_exported(lock, *lock);
    return std::nullopt;
  }
  return cannot_export(folder, "its folders keep changing");
}

// Whether `name` is a folder being made ("<base>.<16 hex digits>.making").
bool is_some_making_name(std::string_view name) {
  constexpr std::string_view SUFFIX = ".making";
  if (name.size() < 2 + 16 + SUFFIX.size() || !name.ends_with(SUFFIX)) return false;
  return is_making_name(name, name.substr(0, name.size() - SUFFIX.size() - 17));
}

// Whether the folder holds nothing but `only`, the lock's temporaries and
// folders other jobs are making in it; a folder that is gone holds nothing.
bool holds_only(const std::string& folder, std::string_view only) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return errno == ENOENT;
  bool alone = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == only || is_lock_temporary(name) || is_some_making_name(name)) continue;
    alone = false;
    break;
  }
  ::closedir(d);
  return alone;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a folder another job was making, which its maker can no longer
// reach by its name: its folders and the lock's names in them, nothing else
// (a file stays, and so do the folders that hold it).
void remove_making(const std::string& folder, int depth = 0) {
  constexpr int DEEPEST = 256;
  if (depth > DEEPEST) return;
  remove_lock_names(folder, true);
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  std::vector<std::string> below;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != ".." && (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN))
      below.push_back(fmt::format("{}/{}", folder, name));
  }
  ::closedir(d);
  for (const std::string& level : below)
    if (is_folder(level)) remove_making(level, depth + 1);
  ::rmdir(folder.c_str());
}

// Removes the folders other jobs are making in `folder`.
void remove_makings_in(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  std::vector<std::string> makings;
  while (const dirent* e = ::readdir(d))
    if (is_some_making_name(e->d_name)) makings.push_back(fmt::format("{}/{}", folder, e->d_name));
  ::closedir(d);
  for (const std::string& making : makings)
    if (is_folder(making)) remove_making(making);
}

}  // namespace

void unlock_folder(Folder_Lock* lock) {
  if (lock->fd < 0) return;
  const bool ours = still_named(lock->fd, lock->path) && (!lock->pid_only || holder_in(lock->fd).pid == ::getpid());
  // The folders this hold made go with it when nothing else is in them.
  // They go from the outermost, moved aside at once under a name of its own
  // while the lock is still in place, so that no job sees a folder of this
  // one's half gone and makes its own inside it, which would keep the
  // outer folder here after both ended. A folder another job is making in
  // them counts for nothing: it moves aside with them, where its maker can
  // no longer reach it by its name and starts again, and it is removed
  // with them.
  bool gone = false;
  if (ours && !lock->made.empty()) {
    bool unused = holds_only(lock->made.front(), EXPORT_LOCK_NAME);
    for (size_t i = 1; unused && i < lock->made.size(); ++i)
      unused = holds_only(lock->made[i], base_of(lock->made[i - 1]));
    const std::string& top = lock->made.back();
    const std::string aside = making_name(top);
    if (unused && ::rename(top.c_str(), aside.c_str()) == 0) {
      std::vector<std::string> levels;
      for (const std::string& level : lock->made) levels.push_back(aside + level.substr(top.size()));
      // A job that looked the folder up before it moved may still make its
      // lock's temporary or its making in it; it finds its name gone and
      // draws again or starts again, and what it made is removed here on the
      // next round. Anything else that came in stays where it was.
      for (int round = 0; round < 1000 && !gone; ++round) {
        for (const std::string& level : levels) remove_makings_in(level);
        remove_lock_names(levels.front(), true);
        remove_levels(levels);
        gone = ::access(aside.c_str(), F_OK) != 0;
        bool only_temporaries = holds_only(levels.front(), EXPORT_LOCK_NAME);
        for (size_t i = 1; only_temporaries && i < levels.size(); ++i)
          only_temporaries = holds_only(levels[i], base_of(levels[i - 1]));
        if (!only_temporaries) break;
        if (!gone) sched_yield();
      }
      if (!gone && ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, top.c_str(), RENAME_NOREPLACE) != 0)
        qlog::warn("Could not put back the folder {} (now {})", top, aside);
    }
  }
  if (!gone && ours) ::unlink(lock->path.c_str());
  ::close(lock->fd);
  if (!gone) remove_levels(lock->made);  // it holds files now, or could not be moved
  // The folders made on the way go with the made ones, or alone where the
  // folder was there before.
  if (ours && (lock->made.empty() || ::access(lock->made.back().c_str(), F_OK) != 0))
    for (const std::string& level : lock->passed) ::rmdir(level.c_str());  // kept where it holds something
  *lock = {};
}

std::optional<std::string> claim_export_folder(Args args) {
  if (!args_export(args) || args_convert_to_read_only(args)) return std::nullopt;
  const std::optional<std::string_view> folder = args_export_folder(args);
  if (!folder || folder->empty()) return std::nullopt;  // the export reports it
  std::string host(*folder);
  // A mount's name ("exe://out") is held through the host folder it names.
  if (host.find("://") != std::string::npos) {
    qio::make_directories(&qio::g_ctx, host);
    std::optional<std::string> named = qio::path_absname(host);
    if (!named || named->find("://") != std::string::npos) return std::nullopt;
    host = std::move(*named);
  }
  std::optional<std::string> error = lock_folder(host, &g_export_folder);
  if (!error) {
    keep_names_at_once(g_export_folder);
    qlog::info("Holding the output folder {} for this export", *folder);
  }
  return error;
}

void release_export_folder() {
  g_names_at_once_size.store(0);
  unlock_folder(&g_export_folder);
}

void release_export_folder_at_once() {
  const size_t size = g_names_at_once_size.exchange(0);
  if (size == 0) return;
  const char* name = g_names_at_once.data();
  ::unlink(name);  // the process ends holding it: nobody else can have taken the name
  for (name += std::strlen(name) + 1; name < g_names_at_once.data() + size; name += std::strlen(name) + 1)
    if (::rmdir(name) != 0) break;  // it holds files
}

}  // namespace flamelux2
