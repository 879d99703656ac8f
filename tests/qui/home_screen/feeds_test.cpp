// The learn section's downloads against a local HTTPS server whose
// certificate authority is trusted only through the CA-file setting: the
// JSON video lists, the channel feed, failures, and abandoned downloads.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "http/http.h"
#include "http/test_server.h"
#include "qts/context.h"
#include "qui/app_hooks.h"
#include "qui/home_screen/home_fixture.h"

namespace {

using namespace home_test;
using hs::Item;
using hs::Item_Type;

// Tests the feeds at two levels: the list parser and the pair matcher run directly on strings,
// while the fixture's tests fetch from a local server. There a route is set first, a call adds an
// entry to the home context's pending list, and collect() waits for the futures and lets one
// check_http call turn the answers into items. Clearing the items also abandons whatever is
// pending. The hosts and the HTTP settings are process-wide, so the fixture puts them back after
// each test.
constexpr std::string_view TUTORIALS = "/meta/flamelux/tutorial_videos.json";
constexpr std::string_view STREAMS = "/meta/flamelux/stream_videos.json";

// Copies the names in list order, because the items' strings lie in the context's arena and would
// not outlive a clear.
std::vector<std::string> names_of(const hs::Context* home) {
  std::vector<std::string> out;
  for (const Item& i : home->items) out.emplace_back(i.name);
  return out;
}

TEST(Home_Feeds_Json, OnlyWellFormedHttpsVideosBecomeItems) {
  struct Case {
    std::string_view json;
    std::vector<std::string> names;
  };
  // An unknown key such as "x" is ignored, but a missing or non-string desc drops the entry, while
  // an empty one is fine. Links that are not https drop theirs too. Bad entries do not spoil their
  // neighbours: after 1, "two" and [] the object "A" still arrives. A top-level object, a cut-off
  // list and an empty body give nothing.
  const Case cases[] = {
      {"[]", {}},
      {R"([{"name":"A","desc":"a","url":"https://v.test/watch?v=1"},{"name":"B","desc":"b","url":"https://v.test/watch?v=2","x":1}])",
       {"A", "B"}},
      {R"([{"name":"A","url":"https://v.test/1"},{"name":"B","desc":2,"url":"https://v.test/2"},{"name":"C","desc":"c","url":"https://v.test/3"}])",
       {"C"}},
      {R"([{"name":"H","desc":"","url":"http://v.test/1"},{"name":"F","desc":"","url":"file:///etc/passwd"},{"name":"X","desc":"","url":"-x"},{"name":"S","desc":"","url":"https://v.test/ok"}])",
       {"S"}},
      {R"({"name":"A","desc":"a","url":"https://v.test/1"})", {}},
      {R"([1, "two", [], {"name":"A","desc":"a","url":"https://v.test/1"}])", {"A"}},
      {"[{\"name\": \"A\"", {}},
      {"", {}},
  };
  ui_harness::Harness h;
  for (const Case& c : cases) {
    hs::Context* home = hs::init_context(h.ctx);
    // Starts each case from an empty list, so the names compared come from this JSON alone.
    hs::clear_items(home);
    hs::add_items_from_json_list(home, c.json);
    EXPECT_EQ(names_of(home), c.names) << c.json;
    for (const Item& i : home->items) {
      EXPECT_EQ(i.type, Item_Type::Video);
      EXPECT_EQ(i.modification_time, 0);
    }
  }
}

// Each call takes one match per pair, in the order of the pairs, and moves the cursor past them.
// The first call yields 1 and 2, the second resumes there and yields 3 and 4, and the third finds
// 5 but no <b> after it, which fails the whole match.
TEST(Home_Feeds_Match, PairsAreFoundInTurnAndTheCursorWalksOn) {
  std::string_view cursor = "<a>1</a><b>2</b> <a>3</a><b>4</b> <a>5</a>";
  const std::pair<std::string_view, std::string_view> pairs[] = {{"<a>", "</a>"}, {"<b>", "</b>"}};
  auto m = hs::match_between_multi_iter(&cursor, pairs);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::vector<std::string_view>{"1", "2"}));
  m = hs::match_between_multi_iter(&cursor, pairs);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::vector<std::string_view>{"3", "4"}));
  EXPECT_FALSE(hs::match_between_multi_iter(&cursor, pairs)) << "the last entry has no second pair";
}

// Joins the home context, a real HTTP client and the test server; host is the server's address
// with its port, used for both endpoints.
class Home_Feeds : public Home_Fixture {
 protected:
  // The order matters. The client needs the job system, and the hook must point at the client
  // before the base SetUp creates the home context, which picks it up from there. The server's
  // folder needs the base's directory, and its CA file and port are read only after it has
  // started.
  void SetUp() override {
    qts::init();
    ASSERT_TRUE(http::init(client, &qts::g_ctx));
    qui::app_hooks.http = &client;
    Home_Fixture::SetUp();
    ASSERT_EQ(home->http_client, &client);
    fs::create_directories(dir / "server");
    ASSERT_TRUE(server.start(dir / "server"));
    http::Settings s;
    s.ca_file = server.ca_file();
    http::set_settings(s);
    saved_endpoints = hs::endpoints();
    host = "127.0.0.1:" + std::to_string(server.https_port());
    hs::endpoints().video_list_host = host;
    hs::endpoints().video_site_host = host;
  }
  // Held answers are released first so that nothing waits on them. The home context then goes
  // while the client is still alive, the client goes before the job system it was given, and the
  // server stops last.
  void TearDown() override {
    release();
    Home_Fixture::TearDown();  // drops what is still pending
    qui::app_hooks.http = nullptr;
    hs::endpoints() = saved_endpoints;
    http::fini(client);
    qts::fini();
    server.stop();
    http::set_settings({});
  }
  // Lets held answers go.
  void release() {
    http::Request r;
    r.url = server.url("/release");
    // The caller owns the returned future: it is waited for, then disposed of.
    http::Future* f = http::request(client, r);
    http::wait(*f);
    http::dispose(f);
  }
  // Waits (60 s at most) until every pending download is done, then runs
  // one frame's collection.
  void collect() {
    // The limit keeps a stuck download from hanging the run. When it passes, collection still runs
    // once and the test's own checks report what is missing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      bool all = true;
      for (const hs::Pending_Download& d : home->pending) all = all && d.future->done.load();
      if (all) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    hs::check_http(home);
  }
  // Nothing is escaped, so the name and link must not contain quotes or backslashes.
  static std::string video(std::string_view name, std::string_view url) {
    return "{\"name\":\"" + std::string(name) + "\",\"desc\":\"d\",\"url\":\"" + std::string(url) + "\"}";
  }

  test_http::Server server;
  http::Context client;
  hs::Endpoints saved_endpoints;
  std::string host;
};

TEST_F(Home_Feeds, AListArrivesAsVideoItemsAndItsEntryIsGone) {
  server.set_route(TUTORIALS, 200, "[" + video("One", "https://v.test/1") + "," + video("Two", "https://v.test/2") + "]");
  ASSERT_EQ(hs::tutorial_list_url(), "https://" + host + std::string(TUTORIALS));
  ASSERT_TRUE(hs::add_youtube_items_from_url_json(home, hs::tutorial_list_url()));
  ASSERT_EQ(home->pending.size(), 1u);
  collect();
  EXPECT_TRUE(home->pending.empty());
  EXPECT_EQ(names_of(home), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(home->items[1].path, "https://v.test/2");
  EXPECT_EQ(server.requests_for(TUTORIALS).size(), 1u);
}

// Covers an error status, a body that is not JSON and a dropped connection. The 404 carries a
// valid list, so only its status can keep "Lost" out.
TEST_F(Home_Feeds, FailedDownloadsAddNothingAndLeaveTheSameFrame) {
  server.set_route(TUTORIALS, 404, "[" + video("Lost", "https://v.test/1") + "]");
  server.set_route(STREAMS, 200, "not json at all");
  server.set_route("/dropped.json", 200, "[]", {"X-Test-Drop: 1"});
  ASSERT_TRUE(hs::add_youtube_items_from_url_json(home, hs::tutorial_list_url()));
  ASSERT_TRUE(hs::add_youtube_items_from_url_json(home, hs::stream_list_url()));
  ASSERT_TRUE(hs::add_youtube_items_from_url_json(home, server.url("/dropped.json")));
  ASSERT_EQ(home->pending.size(), 3u);
  collect();
  EXPECT_TRUE(home->pending.empty());
  EXPECT_TRUE(home->items.empty());
}

// Both downloads are done before the single check_http call, so that call must handle two entries
// while it removes them. The items follow the order of the requests, not of the answers.
TEST_F(Home_Feeds, TwoFinishedDownloadsAreBothHandledInListOrder) {
  server.set_route(TUTORIALS, 200, "[" + video("First", "https://v.test/1") + "]");
  server.set_route(STREAMS, 200, "[" + video("Second", "https://v.test/2") + "]");
  ASSERT_TRUE(hs::add_youtube_items_from_url_json(home, hs::tutorial_list_url()));
  ASSERT_TRUE(hs::add_youtube_items_from_url_json(home, hs::stream_list_url()));
  collect();
  EXPECT_EQ(names_of(home), (std::vector<std::string>{"First", "Second"}));
}

TEST_F(Home_Feeds, AnAbandonedListNeverReachesTheItems) {
  server.set_route(TUTORIALS, 200, "[" + video("Tutorial", "https://v.test/1") + "]", {"X-Test-Hold: 1"});
  server.set_route(STREAMS, 200, "[" + video("Stream", "https://v.test/2") + "]");
  ASSERT_TRUE(hs::add_youtube_items_from_url_json(home, hs::tutorial_list_url()));
  // Makes sure the request has reached the server, so that a download already under way is
  // abandoned, not one that never started.
  ASSERT_TRUE(server.wait_for(TUTORIALS));
  hs::clear_items(home);  // the Live Streams tab pressed: a Refresh
  EXPECT_TRUE(home->pending.empty());
  ASSERT_TRUE(hs::add_youtube_items_from_url_json(home, hs::stream_list_url()));
  collect();
  // Lets the held answer go and collects again, giving the abandoned list its chance to show up
  // wrongly.
  release();
  hs::check_http(home);
  EXPECT_EQ(names_of(home), (std::vector<std::string>{"Stream"}));
}

TEST_F(Home_Feeds, TheChannelFeedGivesOneVideoPerCompleteEntry) {
  const std::string media = "https://" + host + "/v/";
  // Builds one feed entry. The video's id sits between "/v/" and "?version=3", and an empty desc
  // leaves the element out altogether.
  const auto entry = [&](std::string_view title, std::string_view id, std::string_view desc) {
    std::string e = "<entry><media:group><media:title>" + std::string(title) + "</media:title><media:content url=\"" +
                    media + std::string(id) + "?version=3\"/>";
    if (!desc.empty()) e += "<media:description>" + std::string(desc) + "</media:description>";
    return e + "</media:group></entry>";
  };
  const std::string feed = "<feed>" + entry("Fire &amp; Smoke", "abc_1", " first ") + entry("Second", "def-2", "two") +
                           entry("No description", "ghi3", "") + "</feed>";
  hs::endpoints().video_channel_id = "chan";
  server.set_route("/feeds/videos.xml?channel_id=chan", 200, feed);
  hs::add_youtube_items_from_channel_feed(home, "chan");
  ASSERT_EQ(home->pending.size(), 1u);
  collect();
  ASSERT_EQ(home->items.size(), 2u) << "the last entry has no description";
  EXPECT_EQ(home->items[0].name, "Fire &amp; Smoke") << "entities stay as written";
  EXPECT_EQ(home->items[0].description, " first ");
  // The link is rebuilt from the id alone: ".../v/abc_1?version=3" turns into "/watch?v=abc_1".
  EXPECT_EQ(home->items[0].path, "https://" + host + "/watch?v=abc_1");
  EXPECT_EQ(home->items[1].path, "https://" + host + "/watch?v=def-2");
}

TEST_F(Home_Feeds, WithoutConfiguredHostsNothingIsFetched) {
  hs::endpoints().video_list_host.clear();
  hs::endpoints().video_site_host.clear();
  EXPECT_EQ(hs::tutorial_list_url(), "");
  // An empty URL counts as success with nothing to do, so the call returns true yet adds no
  // pending entry.
  EXPECT_TRUE(hs::add_youtube_items_from_url_json(home, hs::tutorial_list_url()));
  hs::add_youtube_items_from_channel_feed(home, "chan");
  EXPECT_TRUE(home->pending.empty());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
