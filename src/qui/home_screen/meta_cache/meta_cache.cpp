/*
 * Caches tags by path and spreads the file reading over calls: get_item queues an unknown path,
 * update takes one path off the queue, and load_item reads and splits its tags.
 */
#include "qui/home_screen/meta_cache/meta_cache.h"

#include <optional>

#include "serialize/tags.h"

namespace meta_cache {

Get_Result get_item(Meta_Cache* cache, std::string_view path) {
  const std::string key(path);
  const auto it = cache->items.find(key);
  // The pointer leads into the map; adding other entries leaves it valid, clearing the cache does
  // not.
  if (it != cache->items.end()) return {&it->second, true};
  cache->pending.insert(key);
  return {};
}

void load_item(Meta_Cache* cache, std::string_view path) {
  std::vector<std::string> tags;
  // Without a file system the file cannot be read: it has no tags.
  const std::optional<std::string> text =
      cache->qio_ctx != nullptr ? serialize::read_tags_from_file(cache->qio_ctx, path) : std::nullopt;
  if (text && !text->empty()) {
    std::string_view rest = *text;
    while (true) {
      const size_t blank = rest.find(' ');
      tags.emplace_back(rest.substr(0, blank));
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
  }
  // Stored even when nothing was read, so the next get_item finds an empty list and does not queue
  // the path again.
  cache->items[std::string(path)] = std::move(tags);
}

void update(Meta_Cache* cache) {
  if (cache->pending.empty()) return;
  const auto first = cache->pending.begin();
  // Copied first, since erasing destroys the string in the set.
  const std::string path = *first;
  cache->pending.erase(first);
  load_item(cache, path);
}

void clear_cache(Meta_Cache* cache) {
  cache->items.clear();
  cache->pending.clear();
}

void delete_cache(Meta_Cache* cache) {
  clear_cache(cache);
  std::unordered_map<std::string, std::vector<std::string>>().swap(cache->items);
  std::unordered_set<std::string>().swap(cache->pending);
}

}  // namespace meta_cache
