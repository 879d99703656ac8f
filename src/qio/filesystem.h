#pragma once
// Whole-file operations by name: read, write, list, create directories, the
// absolute name of a path, and single namespace queries on a mount.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qio/mount.h"

namespace qio {

struct Context;

// The whole file, or nothing when the name does not resolve or open. A host
// file that is not a regular file (a FIFO, a device) is refused at once.
std::optional<std::vector<uint8_t>> read_entire_file(Context* ctx, std::string_view path);

// Why a host file (the "sys" and "path" kinds) cannot be read whole, in
// words for a message: the system's reason when it is missing or unreadable,
// "it is a directory", "it is not a regular file". Nothing for a readable
// regular file and for names of other mounts.
std::optional<std::string> host_file_problem(Context* ctx, std::string_view path);

// What tells one host file from every other, whatever name reaches it (a
// relative name, "..", a symbolic link): the device and inode of the file
// the name leads to, with its size and last change, so that the file
// rewritten since is another.
struct File_Identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime = 0;  // nanoseconds since 1970-01-01 UTC
  bool operator==(const File_Identity&) const = default;
};
// Nothing for a name that leads to no host file (another mount's name, a
// missing file).
std::optional<File_Identity> host_file_identity(Context* ctx, std::string_view path);

// Replaces the file's contents; true only when every byte reached the file.
// Host files (the "sys" and "path" kinds) are written beside the target and
// renamed over it, so a failure leaves the old file as it was. On the host:
// - a symbolic link stays a link: the file it leads to is the one replaced;
// - a file whose permission bits forbid writing is refused (the superuser
//   too), as is anything but a regular file;
// - a file with hard links is refused: replacing one name would leave the
//   others with the old content, and writing in place could leave all of
//   them half written;
// - the temporary files "<name>.<16 hex digits>.tmp" that killed saves of the
//   same file left behind are removed first.
// Refusals are logged at error level with the reason.
bool write_entire_file(Context* ctx, std::string_view path, const void* data, uint64_t size);
// The same; on failure `*reason` says why in words a message can show
// ("the folder does not exist", "the disk is full", "the file is read-only").
bool write_entire_file(Context* ctx, std::string_view path, const void* data, uint64_t size, std::string* reason);

// The system error number in words for a message about a file.
std::string file_error_text(int error_number);

// Removes the file; false when it does not resolve or cannot be removed.
bool remove_file(Context* ctx, std::string_view path);

std::optional<std::vector<Ent>> list_directory(Context* ctx, std::string_view path);
void ents_free(std::vector<Ent>* ents);

// Creates the directory and its missing parents, stopping at the first level
// that cannot be made.
void make_directories(Context* ctx, std::string_view path);

// The absolute name of a path in the process's context: a host path, or a
// label, "://" and the rest for a mount that answers with a virtual name.
std::optional<std::string> path_absname(std::string_view path);

// One query, abspath or removal on the mount, under the mount's lock.
bool mount_query(Mount* m, std::string_view path, Ent_Kind* out_kind);
bool mount_abspath(Mount* m, std::string_view path, std::string* out_path);
bool mount_remove(Mount* m, std::string_view path);

}  // namespace qio
