#pragma once
// One source file of the render interface as read into memory, its identity
// (path and 128-bit digest of its bytes) and a piece of source text with its
// count of line feeds.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qio {
struct Context;
struct Mount;
}  // namespace qio

namespace qri {

struct Hash128 {
  uint64_t lo = 0;
  uint64_t hi = 0;
  bool operator==(const Hash128&) const = default;
};

struct File_Info {
  std::string name;  // the full path, scheme included
  Hash128 hash;      // XXH3-128 of the bytes; zero matches no file
  bool operator==(const File_Info&) const = default;
};

struct File {
  File_Info info;
  std::string contents;
};

// Text and the number of "\n" bytes in it (not of lines).
struct Source_Fragment {
  std::string contents;
  int64_t lines = 0;
};

void file_info_init(File_Info& info, std::string_view path, Hash128 hash);
void file_info_fini(File_Info& info);
File_Info file_info_clone(const File_Info& info);

int64_t source_fragment_init(Source_Fragment& fragment, std::string_view text);
void source_fragment_fini(Source_Fragment& fragment);

// XXH3-128 (default secret, seed 0) of the bytes.
Hash128 hash_bytes(std::string_view bytes);

using Files = std::vector<std::unique_ptr<File>>;

// Reads the whole file, hashes it and appends it; false adds nothing.
bool file_read(qio::Context* fs, std::string_view path, Files& files);
void file_fini(File& file);
// Reads a directory tree depth first; a directory that cannot be listed
// counts as empty; false at the first file that cannot be read.
bool files_read_directory(qio::Context* fs, std::string_view directory, Files& files);
// Every directory below the source directory (when one is set), then the
// same directories in the resource archive. A relative path read from the
// source directory hides the archive's copy, so a source folder mirroring
// the archive starts and reloads.
bool files_read(qio::Context* fs, const std::vector<std::string>& directories, qio::Mount* resource_mount,
                Files& files);
void files_clear(Files& files);
void files_fini(Files& files);

// The absolute folder (a checkout's shaders/ folder) whose "qri/" subfolder
// the host pass reads; empty, the default, reads nothing from the host. A
// relative or missing folder is warned about once and ignored: the start
// folder must not decide the GPU programs.
void set_source_directory(std::string_view directory);
// "sys://<directory>/qri", or empty when no usable source directory is set.
std::string source_root();

}  // namespace qri
