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

// The whole file, or nothing when the name does not resolve or open.
std::optional<std::vector<uint8_t>> read_entire_file(Context* ctx, std::string_view path);

// Replaces the file's contents; true only when every byte reached the file.
// Host files (the "sys" and "path" kinds) are written beside the target and
// renamed over it, so a failure leaves the old file as it was.
bool write_entire_file(Context* ctx, std::string_view path, const void* data, uint64_t size);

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
