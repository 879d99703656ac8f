#pragma once
// The mount kinds that reach the host: "sys" (the host file system), "dev"
// (the devices "random" and "null") and "path" (one host directory under a
// label of its own, reached through the context's "sys" mount); and "mem",
// files in process memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qio/mount.h"

namespace qio {

extern const Mount_Operations sys_kind;
extern const Mount_Operations dev_kind;
extern const Mount_Operations path_kind;
// In-memory files; for now only those made by `mem_fs_link_unlocked`.
extern const Mount_Operations mem_kind;

// Enters the caller's bytes (not copied; they must outlive the file) into a
// "mem" mount as a file named `name`, or "/tmp/<n>" without a name, and
// returns the name. The file is removed when its reader closes it; one that
// is never opened is removed by its caller. The caller holds the mount's
// lock. Nothing when the mount is not a "mem" mount or the name is taken.
std::optional<std::string> mem_fs_link_unlocked(Mount* mem, const void* bytes, uint64_t length,
                                                std::string_view name = {});

// Used inside this package: the file layer creates private files itself and
// replaces host files through a sibling.

// Creates a new file that nobody else can have opened or linked (exclusive,
// no symbolic link followed, mode 0600, close-on-exec) and returns it as a
// file of the "sys" kind. On failure `*out_errno` holds the reason.
bool sys_create_private(std::string_view path, File** out_file, int* out_errno);
// The descriptor behind a file of the "sys" kind.
int sys_descriptor(File* file);
// The host path that a "path" mount gives the inner path.
std::string path_join(Mount* m, std::string_view path);

// Test seam: when set, the "sys" kind's listing acts as on a file system that
// reports no entry types.
extern bool g_sys_list_without_types;

}  // namespace qio
