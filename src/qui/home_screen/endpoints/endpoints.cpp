/*
 * Keeps one process-wide set of addresses, built on first use and handed out by reference, so
 * whatever a caller writes into it is seen by later readers, and decides which links count as
 * https ones.
 */
#include "qui/home_screen/endpoints/endpoints.h"

#include <cstdint>

#include "qui/formatted_text.h"

namespace qui_home_screen {

Endpoints& endpoints() {
  static Endpoints e{
      FLAMELUX_VIDEO_LIST_HOST,  FLAMELUX_VIDEO_SITE_HOST, FLAMELUX_VIDEO_CHANNEL_ID, FLAMELUX_VIDEO_THUMBNAIL_HOST,
      FLAMELUX_COMMUNITY_LINK,   FLAMELUX_FORUM_LINK,      FLAMELUX_FACEBOOK_LINK,    FLAMELUX_TWITTER_LINK,
      FLAMELUX_YOUTUBE_LINK,     FLAMELUX_LINKEDIN_LINK,   FLAMELUX_DOCUMENTATION_HOST, FLAMELUX_WEBSITE_LINK,
  };
  return e;
}

bool is_https_link(std::string_view link) {
  constexpr std::string_view scheme = "https://";
  if (!link.starts_with(scheme)) return false;
  for (const char c : link)
    if (uint8_t(c) <= 0x20 || c == 0x7f) return false;
  const std::string_view rest = link.substr(scheme.size());
  const size_t end = rest.find_first_of("/?#");
  return end != 0 && !rest.empty();
}

}  // namespace qui_home_screen
