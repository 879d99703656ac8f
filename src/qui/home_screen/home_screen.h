#pragma once
// The home screen: the page shown in place of the editing panels while no
// project is being edited. Its state lives in one context kept in the UI
// context's retained state; each frame `home_screen` polls the downloads,
// reads one project file's tags, draws the page and returns what the main
// window is to do.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qui/context.h"
#include "qui/home_screen/endpoints/endpoints.h"
#include "qui/home_screen/types.h"

namespace qui_home_screen {

// ---- context and items

// The context kept under "#home_screen_context", made on first use with the
// program's HTTP client (`qui::app_hooks.http`) and thumbnail context.
Context* init_context(qui::Context* ctx);
// The finaliser of the retained state: drops the downloads and frees
// everything.
void deinit_context(qui::Context* ctx, void* home);

// The items arena's capacity; a new buffer, the items emptied.
void items_arena_reset(Context* home, size_t capacity);
// A copy of text in the items arena, or nothing when it does not fit.
std::optional<std::string_view> items_arena_copy(Context* home, std::string_view text);

void add_item(Context* home, const Item& item);
// A card for a project file: its prettified file name, and for a Project its
// status-change and modification times (0 when the file is gone). An item
// whose strings do not fit the arena is left out.
void add_project_item(Context* home, Item_Type type, std::string_view path);
// A card for every file (not directory) of a directory, in listing order.
void add_project_items_from_directory(Context* home, Item_Type type, std::string_view directory);

std::vector<Item> get_items_of_type(const Context* home, Item_Type type);
// A copy sorted by field, ascending, then reversed when descending.
std::vector<Item> sorted_items(std::span<const Item> items, Item_Sort_Field field, bool descending);
// Names beginning with a number (ASCII digits, an optional "." and digits)
// compare by its value when both have one; otherwise without regard to ASCII
// case, byte by byte, a prefix first.
bool item_less_by_name(const Item& a, const Item& b);
bool item_less_by_modified(const Item& a, const Item& b);
bool item_less_by_created(const Item& a, const Item& b);
using Item_Less = bool (*)(const Item&, const Item&);
inline constexpr Item_Less item_comparators[3] = {item_less_by_name, item_less_by_modified, item_less_by_created};

// Frees the items, drops the pending downloads, clears the tag filter and
// the search text.
void clear_items(Context* home);

// ---- learn-section feeds

// Starts a download of a JSON video list; false when the pending list
// cannot take it. An empty url starts nothing.
bool add_youtube_items_from_url_json(Context* home, std::string_view url);
// Starts the download of the channel's feed from the video site; nothing
// when the site or the channel is not configured.
void add_youtube_items_from_channel_feed(Context* home, std::string_view channel_id);
void add_guided_tour_item(Context* home, std::string_view id, std::string_view title, std::string_view description);
void add_youtube_video_item(Context* home, std::string_view link, std::string_view title,
                            std::string_view description);
// The two built-in guided tours, in order.
void add_guided_tour_items(Context* home);
// The lists' addresses on the configured host; empty without one.
std::string tutorial_list_url();
std::string stream_list_url();
// Turns finished downloads into items and forgets them, in list order.
void check_http(Context* home);
// Handlers of a finished download's body.
void add_items_from_json_list(Context* home, std::string_view data);
void add_items_from_channel_feed(Context* home, std::string_view data);

// Finds each start and end marker pair in turn from *cursor on; the texts
// between them, or nothing when a marker is missing. The cursor stays after
// the last end marker found, so repeated calls walk the text.
std::optional<std::vector<std::string_view>> match_between_multi_iter(
    std::string_view* cursor, std::span<const std::pair<std::string_view, std::string_view>> pairs);

// ---- widgets and the page

void nav_group(qui::Context* ctx, int n);
qui::Widget_Result learn_section_tab(qui::Context* ctx, Context* home, Learn_Section section);
qui::Widget_Result tag_button(qui::Context* ctx, std::string_view label, std::string_view icon, bool selected);
void external_link_button(qui::Context* ctx, std::string_view label, std::string_view icon, std::string_view link);
void social_button(qui::Context* ctx, std::string_view label, std::string_view icon, std::string_view link);
// Opens an https link in the desktop's handler without waiting; other links
// and empty ones open nothing.
void open_web_link(qui::Context* ctx, std::string_view link);

// The tag filter after a click on chip i with the held modifiers.
uint32_t tag_mask_after_click(uint32_t mask, size_t i, bool ctrl_only);

Home_Screen_Result home_screen(qui::Context* ctx, Context* home);

// What the main panel says when its section lists nothing and nothing is
// being downloaded: that there is nothing, and where the items come from.
std::string_view empty_section_text(const Context* home);

}  // namespace qui_home_screen
