// The learn section's downloads: the JSON video lists, the channel feed and
// the built-in guided tours.
#include <fmt/format.h>

#include "http/http.h"
#include "qts/json5.h"
#include "qui/home_screen/home_screen.h"

namespace qui_home_screen {

namespace {

// Adds an item whose three strings live in the arena, all or nothing: each copy is tried only when
// the one before it succeeded, so testing the last one covers them all.
void add_text_item(Context* home, Item_Type type, std::string_view path, std::string_view title,
                   std::string_view description) {
  const size_t mark = home->items_arena.used;
  const std::optional<std::string_view> p = items_arena_copy(home, path);
  const std::optional<std::string_view> n = p ? items_arena_copy(home, title) : std::nullopt;
  const std::optional<std::string_view> d = n ? items_arena_copy(home, description) : std::nullopt;
  if (!d) {
    // Gives back what the earlier copies took, so a failed item leaves no unused bytes in the
    // arena.
    home->items_arena.used = mark;
    return;
  }
  Item item;
  item.type = type;
  item.path = *p;
  item.name = *n;
  item.description = *d;
  add_item(home, item);
}

// False means only that the pending list could not grow. An empty URL, a missing client and a
// request that yields no future all return true without queueing anything.
bool start_download(Context* home, std::string_view url, Download_Kind kind) {
  if (url.empty() || home->http_client == nullptr) return true;
  try {
    // Room is made before the request starts, so the push_back below cannot throw and lose a
    // future that nobody would dispose of.
    home->pending.reserve(home->pending.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  http::Request r;
  r.url = std::string(url);
  http::Future* f = http::request(*home->http_client, r);
  if (f == nullptr) return true;
  home->pending.push_back({f, kind});
  return true;
}

}  // namespace

std::string tutorial_list_url() {
  const std::string& host = endpoints().video_list_host;
  return host.empty() ? std::string() : "https://" + host + "/meta/flamelux/tutorial_videos.json";
}

std::string stream_list_url() {
  const std::string& host = endpoints().video_list_host;
  return host.empty() ? std::string() : "https://" + host + "/meta/flamelux/stream_videos.json";
}

bool add_youtube_items_from_url_json(Context* home, std::string_view url) {
  return start_download(home, url, Download_Kind::Json_Video_List);
}

void add_youtube_items_from_channel_feed(Context* home, std::string_view channel_id) {
  const std::string& site = endpoints().video_site_host;
  if (site.empty() || channel_id.empty()) return;
  start_download(home, fmt::format("https://{}/feeds/videos.xml?channel_id={}", site, channel_id),
                 Download_Kind::Channel_Feed);
}

void add_guided_tour_item(Context* home, std::string_view id, std::string_view title, std::string_view description) {
  add_text_item(home, Item_Type::Guided_Tour, id, title, description);
}

void add_youtube_video_item(Context* home, std::string_view link, std::string_view title,
                            std::string_view description) {
  // The link is what a click hands to the desktop: only https addresses.
  if (!is_https_link(link)) return;
  add_text_item(home, Item_Type::Video, link, title, description);
}

void add_guided_tour_items(Context* home) {
  add_guided_tour_item(home, "basic_overview", "Basic Overview", "A basic overview of Flamelux's user interface.");
  add_guided_tour_item(home, "export_image", "Image Export",
                       "An overview of how to export a flipbook or image sequence from a project.");
}

void add_items_from_json_list(Context* home, std::string_view data) {
  const std::optional<qts::json5::Value> doc = qts::json5::parse(data);
  if (!doc || !doc->is(qts::json5::Value::Kind::ARRAY)) return;
  for (const qts::json5::Value& v : doc->items) {
    const qts::json5::Value* url = v.find("url");
    const qts::json5::Value* name = v.find("name");
    const qts::json5::Value* desc = v.find("desc");
    const auto is_string = [](const qts::json5::Value* m) { return m && m->is(qts::json5::Value::Kind::STRING); };
    // A malformed entry is skipped on its own; the rest of the list still loads.
    if (!is_string(url) || !is_string(name) || !is_string(desc)) continue;
    add_youtube_video_item(home, url->string, name->string, desc->string);
  }
}

// Takes the text between each start and end marker, in the order of the pairs, searching each from
// where the last one stopped. With the pairs (<a>, </a>) and (<b>, </b>), "<a>x</a>..<b>y</b>z"
// gives x and y and leaves the cursor at z. One missing marker discards the whole set, with the
// cursor left behind the last marker found. The matches are views into the caller's text.
std::optional<std::vector<std::string_view>> match_between_multi_iter(
    std::string_view* cursor, std::span<const std::pair<std::string_view, std::string_view>> pairs) {
  std::vector<std::string_view> matches;
  std::string_view text = *cursor;
  for (const auto& [start, end] : pairs) {
    const size_t s = text.find(start);
    if (s == std::string_view::npos) {
      *cursor = text;
      return std::nullopt;
    }
    text.remove_prefix(s + start.size());
    const size_t e = text.find(end);
    if (e == std::string_view::npos) {
      *cursor = text;
      return std::nullopt;
    }
    matches.push_back(text.substr(0, e));
    text.remove_prefix(e + end.size());
  }
  *cursor = text;
  return matches;
}

void add_items_from_channel_feed(Context* home, std::string_view data) {
  const std::string& site = endpoints().video_site_host;
  if (site.empty()) return;
  // Must outlive `pairs`, which holds only a view of it.
  const std::string media_link = "https://" + site + "/v/";
  // The order is part of the pattern: title, then media link, then description. What stands
  // between the link's prefix and the "?" is the video's id.
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"<media:title>", "</media:title>"},
      {media_link, "?"},
      {"<media:description>", "</media:description>"},
  };
  std::string_view cursor = data;
  // Each success consumes at least its markers, so the loop always ends; an incomplete last entry
  // is dropped.
  while (const std::optional<std::vector<std::string_view>> m = match_between_multi_iter(&cursor, pairs)) {
    // The feed's media link is not used itself; a watch link is rebuilt from the id, so "abc"
    // becomes a link ending in "v=abc".
    const std::string link = fmt::format("https://{}/watch?v={}", site, (*m)[1]);
    add_youtube_video_item(home, link, (*m)[0], (*m)[2]);
  }
}

// Polls the downloads without waiting. A finished one is handled once and removed whatever its
// outcome; a failure or a status other than 200 adds no items and is not tried again here.
void check_http(Context* home) {
  for (size_t i = 0; i < home->pending.size();) {
    // A copy, because the record is erased from the vector at the end of the turn.
    const Pending_Download d = home->pending[i];
    if (!d.future->done.load(std::memory_order_acquire)) {
      i++;
      continue;
    }
    d.future->mutex.lock();
    // Copied under the lock, so parsing runs unlocked and on data of its own.
    const http::Response response = d.future->response;
    d.future->mutex.unlock();
    if (const auto* r = std::get_if<http::Event_Response>(&response); r != nullptr && r->code == 200) {
      if (d.kind == Download_Kind::Json_Video_List) add_items_from_json_list(home, r->data);
      if (d.kind == Download_Kind::Channel_Feed) add_items_from_channel_feed(home, r->data);
    }
    http::dispose(d.future);
    // The index stays put, since the next record moves into this slot.
    home->pending.erase(home->pending.begin() + std::ptrdiff_t(i));
  }
}

}  // namespace qui_home_screen
