// Transfers against a local HTTPS server whose certificate authority the
// client trusts only through the CA-file setting.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "http/http.h"
#include "http/test_server.h"
#include "qts/context.h"
#include "support/test_support.h"

namespace {

// Each test gets a fresh server process, certificate directory and client. The settings and
// `qts::g_ctx` are global, so `TearDown` has to put them back for the next test.
class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start(test_support::temp_dir()));
    // Comes after the server start, because `ca_file` is built from the directory that `start`
    // records.
    trust_test_ca(true);
    qts::init();
    ASSERT_TRUE(http::init(client, &qts::g_ctx));
  }

  // The client finishes first because its transfers run as jobs of the task system that
  // `qts::fini` ends. Resetting the settings last keeps this server's CA path from reaching
  // another test.
  void TearDown() override {
    http::fini(client);
    qts::fini();
    server.stop();
    http::set_settings({});
  }

  // Replaces the settings as a whole, so any field changed earlier goes back to its default along
  // with the CA file.
  void trust_test_ca(bool trust) {
    http::Settings s;
    s.ca_file = trust ? server.ca_file() : "";
    http::set_settings(s);
  }

  // Runs a request to the end and hands the future back.
  http::Response fetch(const http::Request& r) {
    http::Future* f = http::request(client, r);
    http::wait(*f);
    // Copied out before the disposal, since the future may be freed by it.
    http::Response out = f->response;
    http::dispose(f);
    return out;
  }

  // `timeout` is in nanoseconds; the default 0 leaves the request without a limit of its own.
  http::Response get(std::string_view path, int64_t timeout = 0) {
    http::Request r;
    r.url = server.url(path);
    r.timeout = timeout;
    return fetch(r);
  }

  test_http::Server server;
  http::Context client;
};

// Returns a reference into `r`, or to a shared placeholder when `r` holds no response, so a failed
// transfer shows up as a wrong code instead of an exception. With a temporary argument the
// reference is good only until the end of the full expression.
const http::Event_Response& response_of(const http::Response& r) {
  static const http::Event_Response none{-1};
  const auto* e = std::get_if<http::Event_Response>(&r);
  return e ? *e : none;
}

http::Error error_of(const http::Response& r) {
  const auto* e = std::get_if<http::Event_Error>(&r);
  return e ? e->error : http::Error::None;
}

TEST_F(HttpClient, Responses) {
  struct Row {
    const char* path;
    int64_t code;
    const char* body;
  } rows[] = {
      {"/ok", 200, "ok"},
      {"/404", 404, "missing page"},  // an error status is a response, not an error
      {"/redir/3", 200, "done"},
      {"/nolength", 200, "abc"},
  };
  for (const Row& row : rows) {
    http::Response r = get(row.path);
    ASSERT_EQ(r.index(), 1u) << row.path;
    EXPECT_EQ(response_of(r).code, row.code) << row.path;
    EXPECT_EQ(response_of(r).data, row.body) << row.path;
  }

  // Held by value: the response that `get` returns is gone after this statement, and a reference
  // into it would dangle.
  const http::Event_Response ok = response_of(get("/ok"));
  EXPECT_EQ(ok.content_type, "text/plain");
  // Header names are looked up in lower case, the form `parse_header_line` gives them.
  EXPECT_EQ(ok.headers.at("x-test"), "v");
  EXPECT_EQ(ok.headers.at("content-length"), "2");
  EXPECT_EQ(ok.cookies, "");
}

TEST_F(HttpClient, UrlWithoutSchemeIsFetchedOverTls) {
  http::Request r;
  // Put together by hand because `server.url` would add the scheme.
  r.url = "127.0.0.1:" + std::to_string(server.https_port()) + "/ok";
  EXPECT_EQ(response_of(fetch(r)).code, 200);
  auto seen = server.requests_for("/ok");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].scheme, "https");
}

TEST_F(HttpClient, UntrustedPeerIsRefused) {
  trust_test_ca(false);
  EXPECT_EQ(error_of(get("/ok")), http::Error::Unknown);
  // An empty log shows that the refusal came before any request was sent, not after an answer had
  // been received.
  EXPECT_TRUE(server.requests_for("/ok").empty());
}

// What the server receives for each way of shaping a request.
TEST_F(HttpClient, RequestsAsTheServerSeesThem) {
  // The method sent depends on the body too: a Get with body "x" arrives as POST, while a Post
  // stays POST with an empty body. Query values are encoded, so "v w" arrives as `v%20w`.
  struct Row {
    http::Method method;
    const char* body;
    const char* cookies;
    http::Map query;
    const char* seen_method;
    const char* seen_path;
  } rows[] = {
      {http::Method::Post, "", "", {}, "POST", "/echo"},
      {http::Method::Get, "x", "", {}, "POST", "/echo"},
      {http::Method::Get, "", "a=1; b=2", {}, "GET", "/echo"},
      {http::Method::Get, "", "", {{"k", "v w"}}, "GET", "/echo?k=v%20w"},
  };
  for (const Row& row : rows) {
    http::Request r;
    r.method = row.method;
    r.url = server.url("/echo");
    r.body = row.body;
    r.cookies = row.cookies;
    r.query = row.query;
    EXPECT_EQ(response_of(fetch(r)).data, row.body);
    // The log holds the requests of the earlier rows as well; the last entry belongs to this row.
    auto seen = server.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method, row.seen_method) << row.body;
    EXPECT_EQ(seen.back().path, row.seen_path);
    EXPECT_EQ(seen.back().cookie, row.cookies);
    EXPECT_EQ(seen.back().body, row.body);
  }
}

TEST_F(HttpClient, BinaryBodyAndRequestHeaders) {
  http::Request r;
  r.url = server.url("/echo");
  // The explicit length keeps all three bytes; built from the literal alone, the string would end
  // at the zero byte and hold just "a".
  r.body = std::string("a\0b", 3);
  EXPECT_EQ(response_of(fetch(r)).data, r.body);
  EXPECT_EQ(server.requests_for("/echo").at(0).body, r.body);

  http::Request h;
  h.url = server.url("/headers");
  h.headers = {{"X-One", "1"}, {"X-Two", "two words"}};
  const std::string seen = response_of(fetch(h)).data;
  EXPECT_NE(seen.find("X-One: 1\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("X-Two: two words\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("User-Agent: Mozilla/5.0\n"), std::string::npos) << seen;
}

TEST_F(HttpClient, RedirectsStayBoundedAndSecure) {
  EXPECT_EQ(error_of(get("/loop")), http::Error::Unknown);
  // The first request and then as many redirects as allowed.
  EXPECT_EQ(server.requests_for("/loop").size(), size_t(http::max_redirects + 1));

  // The redirect leads from https to plain http. One logged request for the path and no entry with
  // another scheme show that it was not followed.
  EXPECT_EQ(error_of(get("/to-http")), http::Error::Unknown);
  ASSERT_EQ(server.requests_for("/to-http").size(), 1u);
  for (const auto& seen : server.requests()) EXPECT_EQ(seen.scheme, "https") << seen.path;
}

TEST_F(HttpClient, StalledServerTimesOut) {
  // 200,000,000 ns is 200 ms.
  EXPECT_EQ(error_of(get("/stall", 200'000'000)), http::Error::Timedout);

  // Without a request limit the low-speed limit ends the transfer.
  http::Settings s = http::settings();
  // Changes a copy of the current settings, so the CA file stays set. Without it the transfer
  // would fail on the certificate with `Unknown` and never reach the limit.
  s.low_speed_time = 1'000'000'000;
  http::set_settings(s);
  EXPECT_EQ(error_of(get("/stall")), http::Error::Timedout);
}

TEST_F(HttpClient, ProgressFollowsContentLength) {
  http::Request r;
  r.url = server.url("/partial");
  http::Future* f = http::request(client, r);
  // One of three bytes has arrived; the rest waits for /release.
  int64_t seen = 0;
  // Waits for the first non-zero progress, at most 1000 times 10 ms.
  for (int i = 0; i < 1000 && (seen = f->progress.load()) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // One of three bytes is 33.3 percent, which is rounded up.
  EXPECT_EQ(seen, 34);
  EXPECT_FALSE(f->done.load());
  // Sent on the same client while the first transfer is still open, so the two have to run side by
  // side.
  EXPECT_EQ(response_of(get("/release")).code, 200);
  http::wait(*f);
  EXPECT_EQ(response_of(f->response).data, "abc");
  EXPECT_EQ(f->progress.load(), 100);
  http::dispose(f);

  // Without a length the total is unknown and nothing is reported.
  http::Request n;
  n.url = server.url("/nolength");
  http::Future* g = http::request(client, n);
  http::wait(*g);
  EXPECT_EQ(response_of(g->response).data, "abc");
  EXPECT_EQ(g->progress.load(), 0);
  http::dispose(g);
}

}  // namespace
