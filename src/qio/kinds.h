#pragma once
// The mount kinds that reach the host: "sys" (the host file system), "dev"
// (the devices "random" and "null") and "path" (one host directory under a
// label of its own, reached through the context's "sys" mount).
#include <cstdint>
#include <string>
#include <string_view>

#include "qio/mount.h"

namespace qio {

extern const Mount_Operations sys_kind;
extern const Mount_Operations dev_kind;
extern const Mount_Operations path_kind;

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

// Test seam: one kind of host call of the "sys" kind fails with `error`, as
// on a full or failing disk or a file system without locks. WRITE fails the
// writes that would take a file past `after` bytes; FLUSH is the bringing of
// bytes to the disk; RENAME the renaming of one name over another; LOCK the
// locking of a file (`sys_lock`); LINK the making of a second name for a
// file (`sys_link`). Set it while no other thread works on host files.
enum class Sys_Fault_Call : uint8_t { NONE, WRITE, FLUSH, RENAME, LOCK, LINK };
struct Sys_Fault {
  Sys_Fault_Call call = Sys_Fault_Call::NONE;
  int error = 0;
  uint64_t after = 0;
};
extern Sys_Fault g_sys_fault;

// Test seam: when set, called with the folder's name while a folder is read
// for stale temporaries, that folder's lock held.
extern void (*g_folder_sweep_hook)(std::string_view folder);

// Locks an open host file with flock(2) `operation`: 0, or the system's
// reason (EWOULDBLOCK for a held lock under LOCK_NB; ENOLCK where the file
// system keeps no locks, whichever of ENOLCK, EOPNOTSUPP or ENOTSUP it
// answers). The one way every writer of the program locks a file.
int sys_lock(int fd, int operation);
// Gives the file `from` the second name `to` with link(2): 0, or the
// system's reason (EEXIST for a name taken; EPERM or ENOTSUP where the file
// system makes no second names, as vfat, exFAT and FUSE mounts of object
// stores).
int sys_link(const char* from, const char* to);

// Whether an open host file lies on a file system that other machines may
// reach too: false only for the kinds known to belong to this machine alone
// (disks, memory, overlays, removable media); NFS, SMB, cluster and FUSE
// mounts, and kinds not known, count as shared.
bool sys_shared_file_system(int fd);
// Test seam: every file counts as on a local (LOCAL) or a shared (SHARED)
// file system, whatever it is on; ACTUAL asks the system.
enum class Sys_File_System : uint8_t { ACTUAL, LOCAL, SHARED };
extern Sys_File_System g_sys_file_system;

// The system's reason (an errno value) for the last host-file call of this
// thread that failed (open, write, truncate, flush, close), kept until
// cleared; 0 when none failed since. A file that could not be created
// because its directory is missing reports why that directory could not be
// there (read-only file system, permission denied).
int host_error();
void clear_host_error();
// Keeps a reason found outside the "sys" kind's own calls (a file refused
// before it was opened).
void note_host_error(int error);

}  // namespace qio
