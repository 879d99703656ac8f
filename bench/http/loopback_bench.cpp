// Parallel HTTPS GETs over loopback: each pays its own connection and TLS
// handshake, so this measures the client's per-request cost.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "http/http.h"
#include "http/test_server.h"
#include "qts/context.h"

namespace {

void BM_ParallelLoopbackGets(benchmark::State& state) {
  const int64_t batch = state.range(0);
  auto dir = std::filesystem::temp_directory_path() / ("flamelux-bench-http-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  test_http::Server server;
  if (!server.start(dir)) {
    state.SkipWithError("the test server did not start");
    return;
  }
  http::Settings s;
  // set_settings takes no client, so these values hold process-wide until the empty settings are
  // put back at the end.
  s.ca_file = server.ca_file();
  http::set_settings(s);
  qts::init();
  http::Context client;
  http::init(client, &qts::g_ctx);

  http::Request r;
  r.url = server.url("/ok");
  std::vector<http::Future*> futures(size_t(batch), nullptr);
  int64_t failed = 0;
  for (auto _ : state) {
    // The whole batch is started before the first wait; waiting inside this loop would run the
    // requests one after another.
    for (auto& f : futures) f = http::request(client, r);
    for (auto* f : futures) {
      http::wait(*f);
      // Alternative 1 of the response counts as success; anything else is tallied and the run goes
      // on.
      if (f->response.index() != 1) ++failed;
      http::dispose(f);
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["failed"] = double(failed);

  // Teardown order matters: the client goes before the qts context it was given, and the directory
  // only after the server has stopped.
  http::fini(client);
  qts::fini();
  server.stop();
  http::set_settings({});
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ParallelLoopbackGets)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
