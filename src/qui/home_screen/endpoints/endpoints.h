#pragma once
// The web addresses of the home screen's downloads and buttons and of the
// tutorials' documentation links.
#include <string>
#include <string_view>

namespace qui_home_screen {

// The web addresses the home screen and the tutorials use: hosts without a
// scheme (everything is fetched and opened over https), full links for the
// buttons. Filled from the build's settings, all empty unless configured;
// tests replace them. An empty host starts no download, an empty link opens
// nothing.
struct Endpoints {
  std::string video_list_host;       // serves the tutorial and stream lists
  std::string video_site_host;       // the channel feed and the video links
  std::string video_channel_id;      // the channel of "What's New"
  std::string video_thumbnail_host;  // the video service's image server
  std::string community_link;
  std::string forum_link;
  std::string facebook_link;
  std::string twitter_link;
  std::string youtube_link;
  std::string linkedin_link;
  std::string documentation_host;  // the getting-started page's site
  std::string website_link;        // the maker's home page (the Help menu)
};
Endpoints& endpoints();

// Whether a link may be handed to the desktop: an https address with a host
// and no blanks or control characters.
bool is_https_link(std::string_view link);

}  // namespace qui_home_screen
