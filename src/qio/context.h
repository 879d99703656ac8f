#pragma once
// The file-system context: the registered mounts and their aliases, the
// resolution of "label://rest" names (and plain host paths) into a mount and
// the path inside it, the environment and the platform directories.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qio/mount.h"
#include "qts/sync.h"

namespace qts {
struct Context;
}

namespace qio {

struct Process_Provider;  // the child-process back end in use

// One choice in a file dialog: its label and the extensions it shows, without
// the dot.
struct File_Filter {
  std::string name;
  std::vector<std::string> spec;
};

// The procedure table of a file-dialog back end.
struct Dialog_Provider {
  const char* name;
  bool (*init)(Context* ctx, void** out_user);
  void (*fini)(void* user);
  bool (*open_file)(void* user, std::string_view title, std::string_view dir, std::string_view file,
                    const std::vector<File_Filter>& filters, std::string* out_result);
  bool (*save_file)(void* user, std::string_view title, std::string_view dir, std::string_view file,
                    const std::vector<File_Filter>& filters, std::string* out_result);
  bool (*open_folder)(void* user, std::string_view title, std::string_view dir, std::string* out_result);
  // Its save dialog asks before it answers the name of a file that is there
  // (the tool's own overwrite question): the program need not ask again.
  bool asks_before_replacing = false;
  // Null, or a save dialog that answers a file that is there as it answers
  // a new name, without a question of its own, for a caller that asks.
  bool (*save_file_unasked)(void* user, std::string_view title, std::string_view dir, std::string_view file,
                            const std::vector<File_Filter>& filters, std::string* out_result) = nullptr;
};

struct Registered_Dialog_Provider {
  Dialog_Provider provider;
  void* user = nullptr;
};

// Lets the string-keyed maps be searched with a string_view, without a copy.
struct String_Hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using String_Map = std::unordered_map<std::string, std::string, String_Hash, std::equal_to<>>;

enum class Platform_Path : uint8_t { EXE = 0, CWD = 1, HOME = 2 };

struct Context {
  qts::Context* qts_ctx = nullptr;
  String_Map environment;
  std::array<std::string, 3> platform_paths;
  qts::Recursive_Mutex mount_mutex;
  std::vector<Mount_Private*> mounts;  // registration order
  String_Map mount_aliases;  // alias -> label
  Mount* mem_mount = nullptr;
  Mount* dev_mount = nullptr;
  Mount* net_mount = nullptr;
  Mount* sys_mount = nullptr;
  Mount* exe_mount = nullptr;
  Mount* cwd_mount = nullptr;
  Mount* home_mount = nullptr;
  std::vector<Registered_Dialog_Provider> dialog_providers;
  int64_t dialog_provider = 0;
  // The desktop's providers are registered on first use (see dialog.h);
  // until then the name to select once they are is kept here.
  bool dialog_providers_pending = false;
  std::string dialog_provider_preferred;
  const Process_Provider* process_provider = nullptr;
};

// The process's one file-system context.
extern Context g_ctx;

struct Mount_Info {
  std::string label;
  Mount_Statistics statistics;
};

// Maps a name to its mount and the path inside it. A name without "://" is a
// host path on the "sys" mount; otherwise the text before "://" is an alias
// or a label (case-sensitive, an alias is followed once). The inner path
// lives in the calling thread's temporary allocator.
bool resolve(Context* ctx, std::string_view path, Mount** out_mount, std::string_view* out_path);
bool resolve_unlocked(Context* ctx, std::string_view path, Mount** out_mount, std::string_view* out_path);

// Registers a mount of the kind under the label; nullptr when the label is
// taken by a mount or an alias, or when the kind's init fails.
Mount* mount(Context* ctx, std::string_view label, Mount_Flags flags, const Mount_Operations* kind,
             const Mount_Request& request);
Mount* mount_unlocked(Context* ctx, std::string_view label, Mount_Flags flags, const Mount_Operations* kind,
                      const Mount_Request& request);

// Removes a mount and the aliases that name it. A mount with open files stays
// and the refusal is printed on standard output.
void unmount(Context* ctx, Mount* m);
bool unmount_unlocked(Context* ctx, Mount* m);

// Adds an alias for a registered mount's label; refused (silently) when the
// alias exists, the label is itself an alias, or no mount has the label.
void register_mount_alias(Context* ctx, std::string_view alias, std::string_view label);

// A snapshot of every mount's label and counters, in registration order.
std::vector<Mount_Info> mounts(Context* ctx);

}  // namespace qio
