// The home-screen context, its items and their order.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "http/http.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qts/version.h"
#include "qui/app_hooks.h"
#include "qui/common.h"
#include "qui/home_screen/home_screen.h"
#include "qui/thumbnail/thumbnail.h"

namespace qui_home_screen {

namespace {

// The columns follow Tag_Entry: label, tag, icon name. init_context copies the rows into
// home->tags in this order.
constexpr Tag_Entry TAG_TABLE[] = {
    {"Fire & Smoke", "fire-and-smoke", "home_screen_fire_smoke"},
    {"Fire", "fire", "home_screen_fire"},
    {"Smoke", "smoke", "home_screen_smoke"},
    {"Explosion", "explosion", "home_screen_explosion"},
    {"Magic", "magic", "home_screen_magic"},
    {"Particles", "particles", "home_screen_particles"},
    {"8 GB", "8-gb", "home_screen_8gb"},
    {"24 GB", "24-gb", "home_screen_24gb"},
};

// The retained state holds only this pointer: the context owns strings and
// lists, which the toolkit's zeroed state objects cannot.
struct Holder {
  // Null until init_context allocates the context, and null again once deinit_context has freed
  // it.
  Context* home;
};

// The host path of a name the file system resolves, for its status.
std::string host_path(Context* home, std::string_view path) {
  // When there is no file system, or the name has no mount or host path, the name itself is
  // returned, and stat then takes it as an ordinary host path.
  if (home->qio_ctx != nullptr) {
    qio::Mount* m = nullptr;
    std::string_view rest;
    std::string out;
    if (qio::resolve(home->qio_ctx, path, &m, &rest) && qio::mount_abspath(m, rest, &out)) return out;
  }
  return std::string(path);
}

// The leading number of a name: ASCII digits from the first byte, then
// optionally "." and digits. Signs, blanks, "inf" and "nan" are text.
bool leading_number(std::string_view s, double* value) {
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
  if (i == 0) return false;
  // The dot counts only when a digit follows it: "2.5 fox" gives 2.5, "3. Intro" gives 3, and
  // "1.2.3" gives 1.2 because a second dot ends the number.
  if (i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') {
    i++;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
  }
  *value = std::strtod(std::string(s.substr(0, i)).c_str(), nullptr);
  return true;
}

bool less_folded(std::string_view a, std::string_view b) {
  // Folding to uint8_t makes bytes above 127 sort after ASCII whether or not char is signed.
  const auto fold = [](char c) { return uint8_t(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return fold(x) < fold(y); });
}

}  // namespace

void items_arena_reset(Context* home, size_t capacity) {
  // The items go first because their strings are views into the buffer that the next line frees.
  home->items.clear();
  home->items_arena.buffer.reset(capacity > 0 ? new (std::nothrow) char[capacity] : nullptr);
  // A failed allocation leaves a capacity of 0, so every non-empty copy is then refused instead of
  // written through null.
  home->items_arena.capacity = home->items_arena.buffer ? capacity : 0;
  home->items_arena.used = 0;
}

std::optional<std::string_view> items_arena_copy(Context* home, std::string_view text) {
  Items_Arena& a = home->items_arena;
  // Empty text takes no space, so it succeeds even without a buffer; the caller can tell it from a
  // refusal, which is nullopt.
  if (text.empty()) return std::string_view();
  // Comparing with the space left cannot wrap, since used never exceeds capacity: with capacity 10
  // and used 7, a text of 4 bytes is refused and one of 3 fits. No terminator is stored, so the
  // views must not be used as C strings.
  if (a.buffer == nullptr || text.size() > a.capacity - a.used) return std::nullopt;
  char* dst = a.buffer.get() + a.used;
  std::memcpy(dst, text.data(), text.size());
  a.used += text.size();
  return std::string_view(dst, text.size());
}

Context* init_context(qui::Context* ctx) {
  const uint64_t id = qui::get_id(ctx, "#home_screen_context");
  const qui::State_Object_Of<Holder> s = qui::get_state_object_by_id<Holder>(ctx, id, deinit_context);
  // A retained object whose pointer is null counts as new and gets a fresh context.
  if (s.found && s.object->home != nullptr) return s.object->home;
  auto* home = new Context;
  s.object->home = home;
  home->meta_cache.qio_ctx = ctx->qio_ctx;
  home->thumbnails = &qui_thumbnail::g_ctx;
  qui_thumbnail::atlas_create(&home->atlas, ctx);
  items_arena_reset(home, ITEMS_ARENA_SIZE);
  home->sort_field = Item_Sort_Field::Modified_Date;
  home->descending = true;
  home->qio_ctx = ctx->qio_ctx;
  home->qam_ctx = ctx->qam_ctx;
  home->http_client = qui::app_hooks.http;
  home->version = version_to_string();
  home->tags.assign(std::begin(TAG_TABLE), std::end(TAG_TABLE));
  return home;
}

void deinit_context(qui::Context*, void* object) {
  auto* holder = static_cast<Holder*>(object);
  Context* home = holder->home;
  if (home == nullptr) return;
  // This must come before the delete: the pending list holds raw future pointers, which destroying
  // the vector would not dispose of.
  clear_items(home);
  qui_thumbnail::atlas_release(&home->atlas);
  meta_cache::delete_cache(&home->meta_cache);
  delete home;
  holder->home = nullptr;
}

void add_item(Context* home, const Item& item) { home->items.push_back(item); }

void add_project_item(Context* home, Item_Type type, std::string_view path) {
  Item item;
  item.type = type;
  if (type == Item_Type::Project) {
    struct stat st {};
    // When stat fails both times stay 0 and the item is still added; in an ascending sort by date
    // it then comes before files with later times.
    if (::stat(host_path(home, path).c_str(), &st) == 0) {
      // Seconds are widened to 64 bits before scaling, so 2 s and 5 ns become 2,000,000,005.
      // st_ctim is the last status change, so a change of permissions moves this value too.
      item.creation_time = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
      item.modification_time = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    }
  }
  // Only the last extension is cut: "a/b/12.5 fox.json" becomes "12.5 fox". A name without a slash
  // is used from its start.
  std::string_view base = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  if (const size_t dot = base.find_last_of('.'); dot != std::string_view::npos) base = base.substr(0, dot);
  // Remembers the fill level, so that a path which fitted is given back when its name does not.
  const size_t mark = home->items_arena.used;
  const std::optional<std::string_view> p = items_arena_copy(home, path);
  const std::optional<std::string_view> n = p ? items_arena_copy(home, qui::prettify_name(base)) : std::nullopt;
  // An item with a lost path would open the file dialog instead of the
  // project: what does not fit is left out whole.
  if (!p || !n || (p->empty() && !path.empty())) {
    home->items_arena.used = mark;
    return;
  }
  item.path = *p;
  item.name = *n;
  add_item(home, item);
}

void add_project_items_from_directory(Context* home, Item_Type type, std::string_view directory) {
  // Without a file system no directory can be listed: nothing to add.
  if (home->qio_ctx == nullptr) return;
  std::optional<std::vector<qio::Ent>> ents = qio::list_directory(home->qio_ctx, directory);
  if (!ents) return;
  for (const qio::Ent& e : *ents)
    if (e.kind == qio::Ent_Kind::FILE) add_project_item(home, type, std::string(directory) + "/" + e.name);
  // The listing can go now, because add_project_item has copied the strings it keeps into the
  // arena.
  qio::ents_free(&*ents);
}

std::vector<Item> get_items_of_type(const Context* home, Item_Type type) {
  std::vector<Item> out;
  for (const Item& i : home->items)
    if (i.type == type) out.push_back(i);
  return out;
}

bool item_less_by_name(const Item& a, const Item& b) {
  double x = 0, y = 0;
  // With two different numbers "2 b" sorts before "10 a", which plain text order would reverse.
  // Equal numbers, as in "2 a" and "02 b", fall through to the text comparison, as does a pair
  // where only one name has a number.
  if (leading_number(a.name, &x) && leading_number(b.name, &y) && x != y) return x < y;
  return less_folded(a.name, b.name);
}
bool item_less_by_modified(const Item& a, const Item& b) { return a.modification_time < b.modification_time; }
bool item_less_by_created(const Item& a, const Item& b) { return a.creation_time < b.creation_time; }

std::vector<Item> sorted_items(std::span<const Item> items, Item_Sort_Field field, bool descending) {
  std::vector<Item> out(items.begin(), items.end());
  const size_t f = size_t(field);
  // A field outside the table leaves the order as given. std::sort is not stable, so items with
  // equal keys come out in no promised order.
  if (out.size() >= 2 && f < std::size(item_comparators)) std::sort(out.begin(), out.end(), item_comparators[f]);
  if (descending) std::reverse(out.begin(), out.end());
  return out;
}

// The buffer is kept and filled again from the front, so every string view taken from the arena
// earlier, including those in copied Items, must no longer be used after this call.
void clear_items(Context* home) {
  home->items.clear();
  home->items_arena.used = 0;
  for (const Pending_Download& d : home->pending) http::dispose(d.future);
  home->pending.clear();
  home->tag_mask = 0;
  qui::replace_string(&home->search, "");
}

}  // namespace qui_home_screen
