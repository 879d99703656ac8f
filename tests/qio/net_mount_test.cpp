// The "net" mount after a full file-system start, against a local HTTPS
// server whose answers each test scripts, with the cache's clock in the
// test's hand.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "http/http.h"
#include "http/test_server.h"
#include "qio/init.h"
#include "qio/mount_net.h"
#include "qio/net_cache.h"
#include "qio/stream.h"
#include "qio_fixture.h"
#include "qts/context.h"
#include "support/test_support.h"

using namespace qio;

namespace {

constexpr int64_t Y2000 = 946684800;  // 2000-01-01 00:00:00 UTC, a Saturday
int64_t g_now = Y2000;
int64_t test_clock() { return g_now; }

// What one open gave. The default value, no size and no bytes, is what tests expect of a failed
// request such as a 404.
struct Fetched {
  bool sized = false;  // stat succeeded
  uint64_t size = 0;
  std::string body;
  bool operator==(const Fetched&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Fetched& f) {
  return o << "{" << f.sized << ", " << f.size << ", \"" << f.body << "\"}";
}

// One server for the suite (its start dominates a test's time); each test
// uses paths of its own.
class Net_Mount : public ::testing::Test {
 protected:
  // A server that fails to start is recorded as null, and SetUp then fails each test with a
  // message.
  static void SetUpTestSuite() {
    shared_dir = new std::filesystem::path(test_support::temp_dir());
    shared = new test_http::Server;
    if (!shared->start(*shared_dir)) {
      delete shared;
      shared = nullptr;
    }
  }
  static void TearDownTestSuite() {
    // The server goes before the directory it was started in.
    delete shared;
    shared = nullptr;
    std::filesystem::remove_all(*shared_dir);
    delete shared_dir;
  }

  // The CA file, the clock and the init sources are all set before start() runs the file-system
  // start. HOME points into a directory of this test's own, so no archive of an earlier test is
  // found.
  void SetUp() override {
    ASSERT_NE(shared, nullptr) << "the test server did not start";
    dir = test_support::temp_dir();
    use_server(*shared);
    g_now = Y2000;
    g_net_cache_clock = test_clock;
    saved = g_init_sources;
    g_init_sources.environ_file = (dir / "environ").string();
    // The NUL that ends the entry is appended as a one-character string, because a plain literal
    // would stop at it.
    qio_test::write_host(g_init_sources.environ_file, "HOME=" + dir.string() + std::string(1, '\0'));
    // A symbolic link may point at nothing, so the program need not be installed on the test
    // machine.
    std::filesystem::create_symlink("/opt/flamelux/bin/flamelux", dir / "exe");
    g_init_sources.exe_link = (dir / "exe").string();
    qts::init();
    start();
  }
  void TearDown() override {
    // For a test that has already called stop() this is a second call, so qio::fini has to accept
    // a finished context. It comes before qts::fini because qio::init was given qts::g_ctx.
    qio::fini(&ctx);
    qts::fini();
    http::set_settings({});
    g_net_cache_clock = nullptr;
    g_init_sources = saved;
    std::filesystem::remove_all(dir);
  }

  test_http::Server& server() const { return *server_; }
  // The server and the CA file change together, since the client needs the file that belongs to
  // the server it talks to.
  void use_server(test_http::Server& s) {
    server_ = &s;
    http::Settings settings;
    settings.ca_file = s.ca_file();
    http::set_settings(settings);
  }
  // ARefetchReplacesTheStoredBody calls this again after stop() to begin a second run on the same
  // archive.
  void start() { ASSERT_TRUE(qio::init(&ctx, &qts::g_ctx)); }
  // Ends the run: the cache's tables are written and its archive closed.
  void stop() { qio::fini(&ctx); }

  // The port is part of the host and so of the key and the URL table, which is why expected table
  // sizes are computed from host().size().
  std::string host() const { return "127.0.0.1:" + std::to_string(server().https_port()); }
  std::string name(std::string_view path, std::string_view scheme = "https") const {
    return std::string(scheme) + "://" + host() + std::string(path);
  }
  std::string archive() const { return (dir / ".local/share/Quorvane/flamelux/net-cache.zip").string(); }
  // The key is made from host and path without the scheme, so the three schemes can share one
  // entry.
  std::string entry_of(std::string_view path) const { return net_cache_entry_name(net_cache_key(host() + std::string(path))); }
  Net_Fs* net() { return net_of(ctx.net_mount); }

  // Null means either that the name did not resolve to a mount or that the open was refused.
  Stream* open(const std::string& n, Stream_Flags flags = {Stream_Flag::READ}) {
    Mount* m = nullptr;
    std::string_view inner;
    if (!resolve(&ctx, n, &m, &inner)) return nullptr;
    return stream_open_file_on(&ctx, m, inner, flags);
  }
  // Makes 20000 tries at least 1 ms apart, so a request that does not finish fails the test after
  // some 20 seconds or more instead of hanging it.
  static bool wait_ready(Stream* s) {
    for (int i = 0; i < 20000; ++i) {
      if (stream_ready(s)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Needs a stream that is ready. An unknown size leaves the body empty, and the resize to the
  // returned count lets a short read show up as a body shorter than size.
  Fetched read_all(Stream* s) {
    Fetched f;
    std::optional<uint64_t> size = stream_size(s);
    f.sized = size.has_value();
    f.size = size.value_or(0);
    f.body.resize(f.size);
    if (f.size) f.body.resize(stream_read_at(s, f.body.data(), f.size, 0));
    return f;
  }
  // Opens, waits until ready, reads the whole file and closes it.
  Fetched fetch(std::string_view path, std::string_view scheme = "https") {
    Stream* s = open(name(path, scheme));
    EXPECT_NE(s, nullptr) << path;
    // EXPECT does not leave the function and ASSERT cannot be used in one that returns a value,
    // hence the explicit return.
    if (!s) return {};
    EXPECT_TRUE(wait_ready(s)) << path;
    Fetched f = read_all(s);
    stream_close(s);
    return f;
  }
  // Conditional requests count too, so an unchanged number shows that the cache answered without
  // asking the server.
  size_t count(std::string_view path) const { return server().requests_for(path).size(); }
  // "name=size" of every archive entry, by Python's zipfile; "" for none.
  std::string archive_listing() const {
    // Needs the archive closed, so tests call it after stop(). Sorting fixes the order: '.' comes
    // before the hex digits, which puts the two tables first.
    return qio_test::shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                           "print(' '.join(sorted('%s=%d' % (i.filename, i.file_size) for i in z.infolist())))\" " +
                           archive());
  }

  static inline std::filesystem::path* shared_dir = nullptr;
  static inline test_http::Server* shared = nullptr;
  test_http::Server* server_ = nullptr;
  std::filesystem::path dir;
  Context ctx;
  Init_Sources saved;
};

TEST_F(Net_Mount, SchemesShareOneRequestAndOneEntry) {
  server().set_route("/s/same", 200, "body", {"Cache-Control: max-age=60"});
  // The first scheme fetches and stores; the clock stands still, so the other two have to be
  // served from the cache.
  for (std::string_view scheme : {"https", "http", "net"}) EXPECT_EQ(fetch("/s/same", scheme), (Fetched{true, 4, "body"}));
  EXPECT_EQ(count("/s/same"), 1u);
  ASSERT_EQ(server().requests_for("/s/same")[0].scheme, "https") << "an http:// name still travels over TLS";
  stop();
  // One record in each table: 8 + 32 = 40 bytes of metadata, and for the URLs 8 of header, 16 of
  // key, 4 of length, the host and the 7 characters of /s/same. A host of 15 characters gives 50.
  EXPECT_EQ(archive_listing(), ".metadata=40 .urls=" + std::to_string(8 + 20 + host().size() + 7) + " " +
                                   entry_of("/s/same") + "=4");
}

TEST_F(Net_Mount, RefusalsAndMissingFiles) {
  EXPECT_EQ(open(name("/s/x"), {Stream_Flag::READ, Stream_Flag::WRITE}), nullptr);
  EXPECT_EQ(open(name("/s/x"), {Stream_Flag::WRITE, Stream_Flag::CREATE}), nullptr);
  EXPECT_EQ(count("/s/x"), 0u) << "a refused open sends nothing";

  // no-store has to win over the max-age beside it. The rows open this route twice to show that
  // the second open fetches again.
  server().set_route("/s/nostore", 200, "fresh", {"Cache-Control: no-store, max-age=60"});
  struct Row {
    std::string name;
    Fetched expected;
  } rows[] = {
      {"https://host.invalid/x", {}},
      {"https://127.0.0.1:1/x", {}},  // nothing listens there
      {name("/404"), {}},
      {name("/s/nostore"), {true, 5, "fresh"}},
      {name("/s/nostore"), {true, 5, "fresh"}},
  };
  for (const Row& r : rows) {
    Stream* s = open(r.name);
    ASSERT_NE(s, nullptr) << r.name << ": opening never waits for an answer";
    ASSERT_TRUE(wait_ready(s)) << r.name;
    // An unknown host, a refused connection and a 404 end alike: the stream becomes ready, has no
    // size and reads nothing.
    EXPECT_EQ(read_all(s), r.expected) << r.name;
    char c;
    EXPECT_EQ(stream_read_at(s, &c, 1, 0), r.expected.size ? 1u : 0u) << "a body taken again from the answer";
    stream_close(s);
  }
  EXPECT_EQ(count("/s/nostore"), 2u) << "no-store: every open fetches";
  EXPECT_EQ(count("/404"), 1u);
  stop();
  // Both tables are still written with a count of zero, which leaves just their 8-byte headers.
  EXPECT_EQ(archive_listing(), ".metadata=8 .urls=8") << "404 and no-store store nothing";
}

TEST_F(Net_Mount, TheOtherSlots) {
  Mount* m = ctx.net_mount;
  // The list and the kind start with values that the calls must overwrite: although both calls
  // fail, the list has to come back empty and the kind as FILE.
  std::vector<Ent> ents{{"x"}};
  Ent_Kind kind = Ent_Kind::DIRECTORY;
  std::string abs;
  EXPECT_FALSE(call_list(m, "host", &ents));
  EXPECT_TRUE(ents.empty());
  EXPECT_FALSE(call_query(m, "host/x", &kind));
  EXPECT_EQ(kind, Ent_Kind::FILE);
  EXPECT_FALSE(call_mkdir(m, "host/d"));
  EXPECT_FALSE(call_rmdir(m, "host/d"));
  EXPECT_FALSE(call_remove(m, "host/x"));
  EXPECT_FALSE(call_rename(m, "host/x", "host/y"));
  EXPECT_TRUE(call_abspath(m, "host/x?q=1", &abs));
  EXPECT_EQ(abs, "host/x?q=1");

  // While only a revalidation is out, reads and size queries answer at once.
  http::Future pending;
  // Built by hand with nothing set but the revalidation. No request runs behind it, so the state
  // cannot change during the checks.
  Net_File f;
  f.revalidation = &pending;
  File* file = reinterpret_cast<File*>(&f);
  char c;
  // Starts at 7 to show that a failing stat still sets the size to 0.
  uint64_t size = 7;
  EXPECT_FALSE(call_ready(m, file));
  EXPECT_EQ(call_read_at(m, file, &c, 1, 0), 0u);
  EXPECT_FALSE(call_stat(m, file, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(call_write_at(m, file, "x", 1, 0), 0u);
  EXPECT_FALSE(call_truncate(m, file, 0));
  EXPECT_FALSE(call_flush(m, file));
}

TEST_F(Net_Mount, ReadsOfAStoredBody) {
  server().set_route("/s/body", 200, "0123456789abcdef", {"Cache-Control: max-age=60"});
  // First while the body is stored by this very file, then from the cache.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "stored while open" : "opened from the cache");
    Stream* s = open(name("/s/body"));
    ASSERT_TRUE(wait_ready(s));
    char buffer[10] = {};
    EXPECT_EQ(stream_read_at(s, buffer, 0, 0), 0u) << "size 0 asks nothing";
    stream_reset(s);
    EXPECT_EQ(stream_size(s), 16u);
    // Offsets 16 and 99 lie at and past the end of the 16-byte body.
    EXPECT_EQ(stream_read_at(s, buffer, 10, 16), 0u);
    EXPECT_EQ(stream_read_at(s, buffer, 10, 99), 0u);
    stream_reset(s);  // the outer stream's own flag; the stored copy stays good
    EXPECT_EQ(stream_size(s), 16u) << "a read at the end leaves the body's size";
    // Ten bytes are asked for at offset 12 of 16, and the 4 that are left come back.
    EXPECT_EQ(stream_read_at(s, buffer, 10, 12), 4u);
    EXPECT_EQ(std::string_view(buffer, 4), "cdef");
    stream_close(s);
  }
  EXPECT_EQ(count("/s/body"), 1u);
  stop();
  EXPECT_NE(archive_listing().find(entry_of("/s/body") + "=16"), std::string::npos)
      << "a read at the end of a stored body keeps its entry: " << archive_listing();
}

TEST_F(Net_Mount, Freshness) {
  // Age and elapsed time add up against max-age: 20 + 39 = 59 is still fresh, 20 + 40 = 60 is
  // stale. A stale entry with must-revalidate leads to a conditional request; one without it is
  // simply fetched again.
  struct Row {
    const char* cache_control;
    int64_t age;        // the answer's Age header, which counts against max-age
    int64_t later;      // seconds after the body was stored
    size_t requests;    // in all, for the two opens
    bool conditional;   // the second request carried If-Modified-Since (answered 304)
  } rows[] = {
      {"max-age=60", 0, 30, 1, false},
      {"max-age=60", 0, 60, 2, false},
      {"max-age=60, must-revalidate", 0, 30, 1, false},
      {"max-age=60, must-revalidate", 0, 60, 2, true},
      {"max-age=60", 20, 39, 1, false},
      {"max-age=60", 20, 40, 2, false},
  };
  int n = 0;
  for (const Row& r : rows) {
    // A path for each row keeps the request counts and stored entries of the rows apart.
    std::string path = "/s/fresh" + std::to_string(n++);
    SCOPED_TRACE(std::string(r.cache_control) + ", age " + std::to_string(r.age) + ", " + std::to_string(r.later) + " s later");
    const std::vector<std::string> headers{std::string("Cache-Control: ") + r.cache_control, "Age: " + std::to_string(r.age)};
    server().set_route(path, 200, "v", headers);
    g_now = Y2000;
    EXPECT_EQ(fetch(path).body, "v");
    // The 304 carries no body, so the "v" expected below can only come from the stored copy.
    if (r.conditional) server().set_route(path, 304, "", headers);
    g_now = Y2000 + r.later;
    EXPECT_EQ(fetch(path).body, "v");
    auto logged = server().requests_for(path);
    ASSERT_EQ(logged.size(), r.requests);
    EXPECT_EQ(logged[0].if_modified_since, "");
    if (r.requests == 2) {
      EXPECT_EQ(logged[1].if_modified_since, r.conditional ? "Sat, 01 Jan 2000 00:00:00 GMT" : "");
    }
  }
}

TEST_F(Net_Mount, NoCacheRevalidatesEveryOpen) {
  const std::string path = "/s/nc";
  server().set_route(path, 200, "v1", {"Cache-Control: no-cache, max-age=600"});
  // no-cache does not prevent storing. It makes later opens ask the server first, even though
  // max-age=600 has not run out.
  EXPECT_EQ(fetch(path).body, "v1");

  // A 304 serves the stored body and takes the 304's own metadata.
  g_now = Y2000 + 10;
  server().set_route(path, 304, "", {"Cache-Control: no-cache, max-age=100"});
  EXPECT_EQ(fetch(path), (Fetched{true, 2, "v1"}));
  auto logged = server().requests_for(path);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].if_modified_since, "Sat, 01 Jan 2000 00:00:00 GMT");

  // A 200 to the conditional request is dropped and a plain GET follows.
  g_now = Y2000 + 50;
  server().set_route(path, 200, "v2", {"Cache-Control: no-cache, max-age=600"});
  EXPECT_EQ(fetch(path).body, "v2");
  logged = server().requests_for(path);
  // The first GET, the request answered 304, then the conditional request and the plain GET that
  // followed it: four.
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[2].if_modified_since, "Sat, 01 Jan 2000 00:00:10 GMT") << "the time the 304's headers arrived";
  EXPECT_EQ(logged[3].if_modified_since, "");

  // A 304 whose body left the archive gives a plain GET.
  Mount* cache = net()->cache.mount;
  // Takes away the body alone. The cache still knows the entry, so the next open begins with a
  // conditional request.
  ASSERT_TRUE(call_remove(cache, entry_of(path)));
  server().set_route(path, 304, "", {"Cache-Control: no-cache, max-age=600"});
  Stream* s = open(name(path));
  ASSERT_TRUE(wait_ready(s));
  EXPECT_EQ(read_all(s), Fetched{}) << "the plain GET got the 304 too: nothing to read";
  stream_close(s);
  logged = server().requests_for(path);
  ASSERT_EQ(logged.size(), 6u);
  EXPECT_NE(logged[4].if_modified_since, "");
  EXPECT_EQ(logged[5].if_modified_since, "");
}

TEST_F(Net_Mount, EqualKeysKeepTheirOwnBodies) {
  server().set_route("/s/a123b", 200, "body of a", {"Cache-Control: max-age=60"});
  server().set_route("/s/b123A", 200, "body of b", {"Cache-Control: max-age=60"});
  // The test means nothing unless the keys collide with the host and /s in front as well.
  ASSERT_EQ(entry_of("/s/a123b"), entry_of("/s/b123A"));
  for (int round = 0; round < 2; ++round) {
    // The order matters: the first URL fetched claims the shared key, and the other one is shut
    // out of the cache.
    EXPECT_EQ(fetch("/s/a123b").body, "body of a");
    EXPECT_EQ(fetch("/s/b123A").body, "body of b");
  }
  EXPECT_EQ(count("/s/a123b"), 1u) << "stored and served from the cache";
  EXPECT_EQ(count("/s/b123A"), 2u) << "its key is taken: fetched every time, never stored";
}

TEST_F(Net_Mount, ARefetchReplacesTheStoredBody) {
  const std::string path = "/s/re";
  server().set_route(path, 200, "old", {"Cache-Control: max-age=1"});
  EXPECT_EQ(fetch(path).body, "old");
  // Five seconds is past max-age=1, and without must-revalidate the stale body is fetched anew.
  g_now = Y2000 + 5;
  server().set_route(path, 200, "newer", {"Cache-Control: max-age=60"});
  EXPECT_EQ(fetch(path).body, "newer");
  g_now = Y2000 + 6;
  EXPECT_EQ(fetch(path).body, "newer");
  EXPECT_EQ(count(path), 2u);

  // And the tables of the second run replace those of the first.
  stop();
  // The second run has only what stop() wrote to the archive, so a request count still at 2 shows
  // that the tables were read back.
  start();
  g_now = Y2000 + 7;
  EXPECT_EQ(fetch(path).body, "newer");
  EXPECT_EQ(count(path), 2u);
  stop();
  // "old" has 3 bytes and "newer" 5. A single body entry of 5 shows that the old body was
  // replaced, not kept beside the new one.
  EXPECT_EQ(archive_listing(), ".metadata=40 .urls=" + std::to_string(8 + 20 + host().size() + path.size()) + " " +
                                   entry_of(path) + "=5");
}

TEST_F(Net_Mount, FiniDuringAStalledTransfer) {
  Stream* s = open(name("/stall"));
  ASSERT_NE(s, nullptr);
  // Once the request has reached the server, the transfer is under way when the stream is closed
  // and the context finished.
  ASSERT_TRUE(server().wait_for("/stall"));
  stream_close(s);
  stop();  // returns at once; a hang hits the test's time-out
  EXPECT_TRUE(ctx.mounts.empty());
}

TEST_F(Net_Mount, ASecondProcessServesTheStoredBody) {
  // The suite's shared server has to stay up for the other tests, so this one starts a server that
  // it can stop.
  test_http::Server own;  // stopped before the second process runs
  std::filesystem::create_directories(dir / "server");
  ASSERT_TRUE(own.start(dir / "server"));
  use_server(own);
  // The stored time has to suit that clock: a body stamped in the year 2000 would be long stale to
  // the second process.
  g_net_cache_clock = nullptr;  // the other process reads the real clock
  server().set_route("/s/long", 200, "persisted", {"Cache-Control: max-age=3600"});
  EXPECT_EQ(fetch("/s/long").body, "persisted");
  stop();
  // With the server down, the body can only come from the archive. name() below must still give
  // the same port, because the port is part of the key.
  server().stop();

  // env -i leaves HOME as the one variable, which leads the probe to the same archive. The 9 it
  // reports is the length of "persisted".
  const std::string command =
      "env -i HOME=" + dir.string() + " " + test_support::build_path("QIO_PROBE") + " --read " + name("/s/long");
  EXPECT_EQ(qio_test::shell(command + " | grep '^read'"), "read 9 persisted");
  EXPECT_EQ(std::system(("unzip -tq " + archive() + " >/dev/null").c_str()), 0);
  EXPECT_NE(archive_listing().find(".metadata=40 "), std::string::npos) << "8 + 32 bytes for one record";
  // Copied out because TearDown removes dir with the archive in it.
  std::filesystem::copy_file(archive(), test_support::output_dir() / "net-cache.zip",
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
