#pragma once
// The output folder of a command-line export: made and held for the whole
// run, once its project has been read and before the window and the GPU
// programs, so that a folder that cannot be written is said at once and two
// jobs never write into one folder. The hold is a lock file
// in the folder that only one job can make, on a shared file system too:
// made whole under a name of its own and linked to the lock's name, or,
// where the file system makes no second names (vfat, exFAT, FUSE mounts of
// object stores), made under the lock's name by an exclusive create and
// written just after. It is locked with flock where the file system keeps
// locks (ended by the system with its process, however that ends). The file
// names its process, that process's start time, the boot and the host: a
// process of this host and boot that is gone holds nothing, nor does one of
// an earlier boot of this host where no other machine can hold the folder
// (a local file system) or the file's flock is granted; their files are
// taken over (and the log says so). A file of another host, of an earlier
// boot on a shared file system that keeps no locks, or one that names
// nobody, holds the folder until the user removes it. Where the file system
// keeps no flock, a stale file is taken over only by the job that made its
// takeover claim, a file beside it that stands for the stale file's flock.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/args.h"

namespace flamelux2 {

inline constexpr std::string_view EXPORT_LOCK_NAME = ".export.lock";

struct Folder_Lock {
  std::string path;  // of the lock file; empty while nothing is held
  int fd = -1;
  bool pid_only = false;  // held by the process number in the file alone
  // The folders the lock made, deepest first, then those above them that
  // another job made while this one made them too: removed again when they
  // are left empty, so that a run that could not run leaves nothing behind.
  std::vector<std::string> made;
  // The folders made on the way to one named through ".." ("x" of "x/../y"),
  // deepest first: removed when left empty once the made ones went, so that
  // a run that wrote nothing leaves none of them either.
  std::vector<std::string> passed;
};

// Why an export could not write into the folder, if it could not: it is no
// folder, a part of its path is a file, its name is too long, or it is
// read-only (its permission bits, held to the superuser too, whom they would
// not stop, so that the export does not fail at its first file instead).
// A folder still to be made is judged by the folder above it that exists,
// in which it would be made (its name then follows the reason).
std::optional<std::string> export_folder_problem(std::string_view folder);

// Test seam: when set, called with the folder's name once `lock_folder` has
// made the folders it was missing, before it takes the lock: another job's
// start at that moment.
extern void (*g_folder_made_hook)(std::string_view folder);

// Makes the folder (and its missing parents) and holds it: the folders
// still to be made are made under a name of their own beside the outermost
// of them ("<folder>.<hex>.making", the hex beginning with the process
// number), with the lock in the deepest, and then given their name, so that
// they show only held and every folder a job made is its own. A job that
// did not win removes its own and holds the folder as it now stands or is
// refused; a folder it lost so stays its maker's and becomes its own too,
// so that the last of them to let go removes it when left empty. Folders of
// a job killed before it named them are removed by the next job into that
// folder (whichever level of its path they stand beside) once their lock
// file (or, without one, their name) names a process that has ended. Nothing on success; else the line
// for the user: the folder cannot be written ("Cannot export into
// <folder>: <reason>", the system's own reason for a folder it would not
// make) or another export holds it, and the folders this call made are gone
// again (the refusal of a lock file this host cannot judge names the file to
// remove). The lock is qio's `sys_lock`; the file's own words judge it where
// the file system keeps none: a process that took the number since holds
// nothing.
std::optional<std::string> lock_folder(std::string_view folder, Folder_Lock* lock);
// Removes the lock file and lets the folder go, and the folders the lock made
// when nothing was written into them (moved aside whole first, so that no job
// finds them half removed and makes its own inside; a folder another job is
// making inside them goes with them, and that job starts again); nothing when
// none is held.
void unlock_folder(Folder_Lock* lock);

// The name of the takeover claim of the stale lock file open as `stale`
// under `lock_path`, the `turn`th in line (a claim whose maker ended yields
// to the next); empty when the file cannot be told.
std::string takeover_claim_name(int stale, std::string_view lock_path, int turn);

// The process's one hold: the folder after the export option, when the
// command line asks for an export (nothing to do otherwise).
std::optional<std::string> claim_export_folder(Args args);
// Lets it go as the process ends (its exits call this; the system ends the
// lock of any other exit, and a later job ignores the file left behind).
void release_export_folder();
// The same from a signal handler (async-signal-safe): removes the lock file
// and the folders the hold made that are still empty.
void release_export_folder_at_once();

}  // namespace flamelux2
