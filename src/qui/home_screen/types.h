#pragma once
// The home screen's records: its retained context, the item every card
// shows, the frame's result and the compiled-in web addresses. The card grid
// (qui_thumbnail) and the home screen (qui_home_screen) share them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qui/home_screen/meta_cache/meta_cache.h"
#include "qui/thumbnail/fl2_atlas.h"

namespace http {
struct Context;
struct Future;
}  // namespace http
namespace qio {
struct Context;
}
namespace qam {
struct Context;
}
namespace qui_thumbnail {
struct Context;
}

namespace qui_home_screen {

enum class Home_Section : int64_t { None = 0, Home = 1, Learn = 2, Presets = 3, My_Projects = 4 };
enum class Learn_Section : int64_t { Guided_Tours = 0, Tutorials = 1, Live_Streams = 2 };
enum class Item_Sort_Field : int64_t { Name = 0, Modified_Date = 1, Creation_Date = 2 };
enum class Item_Type : int64_t { Project = 1, Preset = 2, Template = 3, Video = 4, Guided_Tour = 5 };

// One card. The strings live in the context's items arena; copies share them.
struct Item {
  Item_Type type = Item_Type::Project;
  std::string_view path;  // project file, video link, or tour id
  std::string_view name;
  std::string_view description;
  int64_t creation_time = 0;      // nanoseconds since 1970; project files only
  int64_t modification_time = 0;  // nanoseconds since 1970; project files only
};

enum class Home_Screen_Result_Tag : uint64_t { None = 0, New_Project = 1, Open_Project = 2, Refresh = 3, Open_Item = 4 };
struct Home_Screen_Result {
  Home_Screen_Result_Tag tag = Home_Screen_Result_Tag::None;
  Item item;  // Open_Item only
};

enum class Download_Kind : int64_t { Json_Video_List = 0, Channel_Feed = 1 };
struct Pending_Download {
  http::Future* future = nullptr;
  Download_Kind kind = Download_Kind::Json_Video_List;
};

struct Tag_Entry {
  std::string_view label;
  std::string_view tag;
  std::string_view icon;
};

// A fixed buffer handed out front to back: strings that no longer fit are
// refused, and the whole buffer is freed at once.
struct Items_Arena {
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  size_t used = 0;
};
inline constexpr size_t ITEMS_ARENA_SIZE = 2 * 1024 * 1024;

struct Context {
  http::Context* http_client = nullptr;
  std::vector<Pending_Download> pending;
  meta_cache::Meta_Cache meta_cache;
  qui_thumbnail::Atlas atlas;
  Home_Section section = Home_Section::None;
  Learn_Section learn_section = Learn_Section::Guided_Tours;
  std::string version;
  std::string search;
  Items_Arena items_arena;
  std::vector<Item> items;
  Item_Sort_Field sort_field = Item_Sort_Field::Modified_Date;
  bool descending = true;
  std::vector<Tag_Entry> tags;
  uint32_t tag_mask = 0;
  qui_thumbnail::Context* thumbnails = nullptr;
  qio::Context* qio_ctx = nullptr;
  qam::Context* qam_ctx = nullptr;
};

}  // namespace qui_home_screen
