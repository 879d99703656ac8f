#pragma once
// One source file of the render interface as read into memory, its identity
// (path and 128-bit digest of its bytes) and a piece of source text with its
// count of line feeds.
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace qri
