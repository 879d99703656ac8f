#include "qri/file.h"

#include <algorithm>

namespace qri {

void file_info_init(File_Info& info, std::string_view path, Hash128 hash) {
  info.name.assign(path);
  info.hash = hash;
}

void file_info_fini(File_Info& info) { info = File_Info{}; }

File_Info file_info_clone(const File_Info& info) { return info; }

int64_t source_fragment_init(Source_Fragment& fragment, std::string_view text) {
  fragment.contents.assign(text);
  fragment.lines = std::count(text.begin(), text.end(), '\n');
  return fragment.lines;
}

void source_fragment_fini(Source_Fragment& fragment) { fragment = Source_Fragment{}; }

}  // namespace qri
