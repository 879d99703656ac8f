#pragma once
// Child processes: an argument vector started without a shell, its three
// standard streams as pipes readable and writable through the file system
// (a "process" mount labelled "pid:<id>" with the files "0", "1" and "2"),
// and a join that waits for the child and releases everything.
#include <cstdint>
#include <string>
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
};
using Process_Flags = Bit_Set<Process_Flag, uint8_t>;

struct Process_Result {
  Process* process = nullptr;
  bool ok = false;
};

// The procedure table of a process back end, name first. `running` never
// waits (a child found ended is collected, and `join` still releases it);
// `terminate` kills the child; `join` must follow either.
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

// command[0] is looked up on PATH and started with posix_spawnp; every child
// starts with descriptors 0, 1 and 2 only. `join` exactly once after a spawn
// that gave a process; it discards output the caller left unread. A child
// nobody can join (detached, or one whose pipes could not be set up) is
// reaped by a thread of its own when it ends.
extern const Process_Provider posix_process_provider;
// Starts nothing: spawn fails, join answers 1.
extern const Process_Provider null_process_provider;

// The mount kind of a child's pipes.
extern const Mount_Operations process_kind;

// Logs "Spawning: [...]" and starts the child through the context's provider
// (the "posix" one when the context has none yet).
Process_Result process_spawn(Context* ctx, const std::vector<std::string>& command, const String_Map& environment,
                             Process_Flags flags);
// The provider that `process_spawn` uses for the context.
const Process_Provider* process_provider_of(const Context* ctx);

// Reads the child's standard output to its end while reading and discarding
// its standard error, so that a child writing much to either never blocks.
// Read nothing through the child's streams before. False when the output
// cannot be read.
bool process_read_output(const Process_Provider* provider, Process* process, std::string* out);

}  // namespace qio
