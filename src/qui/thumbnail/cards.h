#pragma once
// The home screen's card grid: project cards (the file's stored preview,
// animated, its name, age and a 24 GB badge), video and guided-tour cards,
// filtered by the search text and the selected tags.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qui/context.h"
#include "qui/draw.h"
#include "qui/home_screen/types.h"
#include "qui/layout.h"

namespace qui_thumbnail {

struct Thumbnail;

// Draws the cards of items into the current layout; rows limits the grid
// (-1: none). None, or Open_Item with a copy of the clicked item. Video
// cards open their https links themselves and leave the result alone.
qui_home_screen::Home_Screen_Result item_grid(qui::Context* ctx, qui_home_screen::Context* home,
                                              std::span<const qui_home_screen::Item> items, int rows);

// A card with an image loaded from `image` through the thumbnail cache (the
// icon while it is not there), the title with the search matches emphasised
// and the first line of the description. Left_Released when clicked.
qui::Widget_Result media_card(qui::Context* ctx, qui_home_screen::Context* home, std::string_view icon,
                              std::string_view image, std::string_view title, std::string_view description,
                              std::span<const qui::Text_Range> matches);

// The current frame of a Loaded thumbnail in rect, through the atlas:
// covering it, cropped (`Crop`), or whole and centred (`Fit`); `phase`
// offsets the animation of each card.
void draw_thumbnail(qui::Context* ctx, qui_home_screen::Context* home, const Thumbnail* thumbnail, qui::Rect rect,
                    uint16_t phase, qui::Widget_Opts rounding, qui::Crop_Mode mode);

// Which frames an animated thumbnail shows at a clock time: `frame` at alpha
// 1, then, when `fade_frame` is not -1, `fade_frame` over it at `fade_alpha`.
// Previews of 40 frames or more play frames 16 to n - 1 and fade frames 0 to
// 15 in over the last 16 steps, so the loop is seamless.
struct Thumbnail_Frames {
  int64_t frame = 0;
  int64_t fade_frame = -1;
  double fade_alpha = 0;
};
Thumbnail_Frames thumbnail_frames(double clock, uint16_t phase, double fps, int64_t frame_count, int64_t columns,
                                  int64_t rows);

// Whether some tag equals `tag`, ASCII letters compared without case.
bool thumbnail_tag_match(std::span<const std::string> tags, std::string_view tag);

// The video id at the end of a link: its last run of letters, digits, "_"
// and "-".
std::string_view video_id_of_link(std::string_view link);

}  // namespace qui_thumbnail
