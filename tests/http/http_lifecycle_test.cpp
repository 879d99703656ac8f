// Client start and finish, the shared library initialisation, and disposal
// of futures before, during and after their transfer. Clients live on the
// heap and are freed right after `fini`, so that any job still touching one
// is caught by the address sanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <curl/curl.h>

#include "http/http.h"
#include "http/test_server.h"
#include "qts/context.h"
#include "support/test_support.h"

namespace {

// Holds one task-system worker until released.
struct Blocker {
  qts::Mutex m;
  qts::Cond c;
  bool started = false;
  bool released = false;

  static void job(void* data, int) {
    auto* b = static_cast<Blocker*>(data);
    b->m.lock();
    b->started = true;
    b->c.broadcast();
    while (!b->released) b->c.wait(b->m);
    b->m.unlock();
  }
  void hold(qts::Context* ctx) {
    qts::queue(ctx, job, this);
    m.lock();
    while (!started) c.wait(m);
    m.unlock();
  }
  void release() {
    m.lock();
    released = true;
    c.broadcast();
    m.unlock();
  }
};

size_t disposed_count(http::Context& client) {
  client.dispose_mutex.lock();
  size_t n = client.disposed.size();
  client.dispose_mutex.unlock();
  return n;
}

class HttpLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(http::global_init_count(), 0);
    ASSERT_TRUE(server.start(test_support::temp_dir()));
    http::Settings s;
    s.ca_file = server.ca_file();
    http::set_settings(s);
  }

  void TearDown() override {
    qts::fini();
    server.stop();
    http::set_settings({});
    EXPECT_EQ(http::global_init_count(), 0);
  }

  http::Future* get(http::Context& client, std::string_view path) {
    http::Request r;
    r.url = server.url(path);
    return http::request(client, r);
  }

  test_http::Server server;
};

TEST_F(HttpLifecycle, DisposeBeforeTheTransferStarts) {
  qts::resize(1);
  auto client = std::make_unique<http::Context>();
  ASSERT_TRUE(http::init(*client, &qts::g_ctx));
  Blocker blocker;
  blocker.hold(&qts::g_ctx);  // the only worker

  http::Future* f = get(*client, "/ok");
  EXPECT_EQ(client->pending.load(), 1);
  http::dispose(f);
  http::dispose(f);  // still awaiting disposal: not listed twice
  EXPECT_EQ(client->pending.load(), 0);
  EXPECT_TRUE(client->queued.empty());
  EXPECT_EQ(disposed_count(*client), 1u);

  // The transfer and disposal jobs are still queued when `fini` starts: it
  // must wait for them before the record goes away.
  blocker.release();
  http::fini(*client);
  client.reset();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpLifecycle, DisposeWhileTheTransferRuns) {
  qts::init();
  auto client = std::make_unique<http::Context>();
  ASSERT_TRUE(http::init(*client, &qts::g_ctx));
  http::Future* f = get(*client, "/stall");
  ASSERT_TRUE(server.wait_for("/stall"));
  http::dispose(f);
  http::dispose(f);
  // The stalled transfer holds the future: it stays listed, not freed.
  EXPECT_EQ(disposed_count(*client), 1u);
  EXPECT_EQ(client->pending.load(), 1);

  http::Future* release = get(*client, "/release");
  http::wait(*release);
  http::dispose(release);
  // Once the transfer has ended the disposal job frees both; the transfer
  // job lowers the count right after it hands the response over.
  for (int i = 0; i < 1000 && (disposed_count(*client) != 0 || client->pending.load() != 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(disposed_count(*client), 0u);
  EXPECT_EQ(client->pending.load(), 0);
  http::fini(*client);
}

TEST_F(HttpLifecycle, FiniAbortsARunningTransfer) {
  qts::init();
  auto client = std::make_unique<http::Context>();
  ASSERT_TRUE(http::init(*client, &qts::g_ctx));
  http::Future* f = get(*client, "/stall");  // no time limit: only `fini` ends it
  ASSERT_TRUE(server.wait_for("/stall"));
  http::fini(*client);
  client.reset();
  ASSERT_TRUE(f->done.load());
  ASSERT_EQ(f->response.index(), 2u);
  EXPECT_EQ(std::get<http::Event_Error>(f->response).error, http::Error::Unknown);
  EXPECT_TRUE(http::future_dispose(f));
}

// Counts the library's global calls while still making them.
int g_inits = 0, g_cleanups = 0;
bool g_fail_init = false;
int counting_init(long flags) {
  ++g_inits;
  return g_fail_init ? int(CURLE_FAILED_INIT) : int(curl_global_init(flags));
}
void counting_cleanup() {
  ++g_cleanups;
  curl_global_cleanup();
}

TEST(HttpLibrary, SharedInitialisation) {
  ASSERT_EQ(http::global_init_count(), 0);
  http::library_hooks = {counting_init, counting_cleanup};
  g_inits = g_cleanups = 0;
  g_fail_init = false;
  qts::init();

  http::Context a, b;
  ASSERT_TRUE(http::init(a, &qts::g_ctx));
  ASSERT_TRUE(http::init(b, &qts::g_ctx));
  EXPECT_EQ(g_inits, 1);
  EXPECT_EQ(http::global_init_count(), 2);
  http::fini(a);  // whichever finishes first keeps the library for the other
  EXPECT_EQ(g_cleanups, 0);
  http::fini(b);
  EXPECT_EQ(g_cleanups, 1);
  EXPECT_EQ(http::global_init_count(), 0);

  http::Context c;  // after the last one out the library starts again
  ASSERT_TRUE(http::init(c, &qts::g_ctx));
  EXPECT_EQ(g_inits, 2);
  http::fini(c);
  EXPECT_EQ(g_cleanups, 2);

  // Without a task system the client is refused and holds nothing.
  http::Context none;
  EXPECT_FALSE(http::init(none, nullptr));
  EXPECT_EQ(http::global_init_count(), 0);
  EXPECT_EQ(g_cleanups, 3);

  // A client whose library start failed still works as a client but must not
  // give back a count that another client holds.
  g_fail_init = true;
  http::Context failed;
  ASSERT_TRUE(http::init(failed, &qts::g_ctx));
  EXPECT_EQ(http::global_init_count(), 0);
  g_fail_init = false;
  http::Context holder;
  ASSERT_TRUE(http::init(holder, &qts::g_ctx));
  http::fini(failed);
  EXPECT_EQ(http::global_init_count(), 1);
  EXPECT_EQ(g_cleanups, 3);
  http::fini(holder);
  EXPECT_EQ(http::global_init_count(), 0);
  EXPECT_EQ(g_cleanups, 4);

  qts::fini();
  http::library_hooks = {};
}

}  // namespace
