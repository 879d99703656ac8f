#pragma once
// The tags of project files for the home screen's cards, read lazily: a path
// asked for is read by a later `update`, one file per frame, and kept until
// the cache is cleared (every frame while the home screen is hidden).
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qio {
struct Context;
}

namespace meta_cache {

struct Meta_Cache {
  qio::Context* qio_ctx = nullptr;
  std::unordered_map<std::string, std::vector<std::string>> items;
  std::unordered_set<std::string> pending;
};

struct Get_Result {
  const std::vector<std::string>* tags = nullptr;  // null when not found
  bool found = false;
};

// The tags of the file when they have been read; otherwise the path is
// registered for reading and nothing is found.
Get_Result get_item(Meta_Cache* cache, std::string_view path);
// Reads the tags of at most one registered file.
void update(Meta_Cache* cache);
// Reads one file's tags into the cache: split at every blank, so two blanks
// in a row give an empty tag; a file that cannot be read has none.
void load_item(Meta_Cache* cache, std::string_view path);
// Forgets every entry, keeping the maps' storage.
void clear_cache(Meta_Cache* cache);
void delete_cache(Meta_Cache* cache);

}  // namespace meta_cache
