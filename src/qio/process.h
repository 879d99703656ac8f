#pragma once
// Child processes: an argument vector started without a shell, its three
// standard streams as pipes readable and writable through the file system
// (a "process" mount labelled "pid:<id>" with the files "0", "1" and "2"),
// and a join that waits for the child and releases everything.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qio/context.h"
#include "qts/bit_set.h"

namespace qio {

struct Stream;
struct Process;  // opaque

enum class Process_Flag : uint8_t {
  COMBINE_OUTPUT = 0,       // standard error goes into the output pipe
  INHERIT_ENVIRONMENT = 1,  // the child starts from the context's environment
  DETACHED = 2,             // no pipes, no handle: the caller never waits; reaped when it ends
  // The child leads a process group of its own (its id the child's), so that
  // stopping it stops what it started too: `terminate`, `process_follow`'s
  // stop and `kill_process_groups_at_once` signal the whole group.
  OWN_PROCESS_GROUP = 3,
};
using Process_Flags = Bit_Set<Process_Flag, uint8_t>;

struct Process_Result {
  Process* process = nullptr;
  bool ok = false;
  int error = 0;  // of a refused start: its error number (E2BIG, EAGAIN, ENOENT...)
};

// The procedure table of a process back end, name first. `running` never
// waits (a child found ended is collected, and `join` still releases it);
// `terminate` kills the child (its group, with OWN_PROCESS_GROUP); `join`
// must follow either.
struct Process_Provider {
  const char* name;
  Process_Result (*spawn)(Context* ctx, const std::vector<std::string>& command, const String_Map& environment,
                          Process_Flags flags);
  int64_t (*join)(Process* process);
  bool (*terminate)(Process* process);
  Stream* (*stdin_)(Process* process);
  Stream* (*stdout_)(Process* process);
  Stream* (*stderr_)(Process* process);
  bool (*running)(Process* process);
};

// command[0] is looked up on this program's PATH, as a shell does, and
// started without copying this program's address space (the child shares it
// until its exec, while the spawning thread waits), so a start costs the
// same from a program of any size; every child starts with descriptors 0, 1
// and 2 only, every signal at its default action and none blocked. A child
// with OWN_PROCESS_GROUP puts its group in `kill_process_groups_at_once`'s
// table before its program can run. `join` exactly once after a spawn that
// gave a process; it discards output the caller left unread. A child nobody
// can join (detached, or one whose pipes could not be set up) is reaped by a
// thread of its own when it ends.
extern const Process_Provider posix_process_provider;
// Starts nothing: spawn fails, join answers 1.
extern const Process_Provider null_process_provider;

// The mount kind of a child's pipes.
extern const Mount_Operations process_kind;

// A command as the log shows it: whole up to LOGGED_COMMAND_BYTES, else
// cut there (at a character's start) and followed by its length in bytes.
inline constexpr size_t LOGGED_COMMAND_BYTES = 200;
std::string command_in_log(std::string_view command);
std::string command_in_log(const std::vector<std::string>& command);

// Logs "Spawning: [...]" and starts the child through the context's provider
// (the "posix" one when the context has none yet).
Process_Result process_spawn(Context* ctx, const std::vector<std::string>& command, const String_Map& environment,
                             Process_Flags flags);
// A process by id and name (its command name as the kernel keeps it, at
// most 15 bytes).
struct Process_Member {
  int pid = 0;
  std::string name;
};

// "sleep (pid 1234), sh (pid 1240)".
std::string process_members_in_words(const std::vector<Process_Member>& members);

// How a followed child ended.
struct Process_End {
  enum class Kind : uint8_t {
    EXITED,     // `code` is its exit status
    SIGNALLED,  // ended by the signal `code`
    UNKNOWN,    // its status could not be collected (`code` what join answered)
  };
  Kind kind = Kind::UNKNOWN;
  int code = 0;
  // The child (with OWN_PROCESS_GROUP, unasked to stop) had ended while
  // others of its group still ran, and those were ended: SIGTERM, SIGKILL
  // once the stop's grace passed.
  bool rest_of_group_ended = false;
  // Those processes, in the order of their ids: every one found in the
  // group from the child's end until the group was empty.
  std::vector<Process_Member> rest_of_group;
};

// What `process_follow` does with a child's output, and when it stops it.
struct Process_Follow {
  // Each line of the child's standard output (1) or error (2), as it comes,
  // without its newline; a last line without one when the pipe ends; a line
  // longer than LINE_LIMIT bytes in parts of that size. Runs on the
  // following thread.
  std::function<void(int stream, std::string_view line)> line;
  // Looked at between reads, at least every tenth of a second: once it
  // answers true the child (its group, with OWN_PROCESS_GROUP) is sent
  // SIGTERM, and SIGKILL once `grace_ns` passed without its end.
  std::function<bool()> stop;
  int64_t grace_ns = 2'000'000'000;
  static constexpr size_t LINE_LIMIT = 65536;
};

// In place of `join`: reads the child's standard output and error as they
// come, line by line, until both end or the child has ended (then what is
// already in the pipes is read, for a fifth of a second at most: a
// grandchild that holds a pipe, silent or writing, cannot hold the caller),
// stops it when asked, then waits for it and releases everything. A child
// leading its own group leaves nothing running: once it has ended, the rest
// of its group is ended (`Process_End::rest_of_group_ended`) before the
// follow returns its status. Read
// nothing through the child's streams before. A provider other than
// "posix" reads standard output to its end and then joins; its answer
// counts as an exit status.
Process_End process_follow(const Process_Provider* provider, Process* process, const Process_Follow& follow);

// Sends SIGKILL to the process group of every child started with
// OWN_PROCESS_GROUP that has not been waited for yet, and ends a child on
// its way to its program whose group it may have missed: for a program that
// must end at once (async-signal-safe; the table grows with the groups, so
// there is no limit to them).
void kill_process_groups_at_once();

// Stand-ins for tests, run in a child started with OWN_PROCESS_GROUP before
// its program: `group_made` once the child leads its group, before the group
// is in `kill_process_groups_at_once`'s table; `group_registered` once it is
// and the child has looked for a kill that may have missed it, right before
// its exec. They run in the child, which shares this program's memory while
// the spawning thread waits: async-signal-safe calls only, no allocation.
struct Process_Hooks {
  void (*group_made)(int group) = nullptr;
  void (*group_registered)(int group) = nullptr;
};
extern Process_Hooks process_hooks;

// The provider that `process_spawn` uses for the context.
const Process_Provider* process_provider_of(const Context* ctx);

// Reads the child's standard output to its end while reading and discarding
// its standard error, so that a child writing much to either never blocks.
// Read nothing through the child's streams before. False when the output
// cannot be read.
bool process_read_output(const Process_Provider* provider, Process* process, std::string* out);

}  // namespace qio
