// Write and read throughput of a 1 MB stream of mixed values.
#include <benchmark/benchmark.h>

#include <string>

#include "qse/qse.h"

namespace {

// The size is tested only before an object, so the stream ends with a whole object and may run
// past 1 MiB by less than one object.
void write_mixed(qse::Writer& w) {
  while (w.size < (1u << 20)) {
    qse::write_object_begin(w);
    qse::write_tag_and_string(w, "position");
    qse::write_value(w, std::array<double, 3>{1, 2, 3});
    qse::write_tag_and_string(w, "name");
    qse::write_value(w, std::string_view("node"));
    qse::write_tag_and_string(w, "count");
    qse::write_value(w, int64_t(w.size));
    qse::write_tag_and_string(w, "flags");
    qse::write_value(w, std::array<bool, 4>{true, false, true, false});
    qse::write_end(w);
  }
}

void BM_Write1MB(benchmark::State& state) {
  for (auto _ : state) {
    qse::Writer w = qse::make_writer();
    write_mixed(w);
    benchmark::DoNotOptimize(w.data);
    // Adds to the running figure, since each iteration builds its own stream.
    state.SetBytesProcessed(state.bytes_processed() + int64_t(w.size));
    qse::destroy_writer(w);
  }
}
BENCHMARK(BM_Write1MB);

void BM_Read1MB(benchmark::State& state) {
  qse::Writer w = qse::make_writer();
  write_mixed(w);
  const auto bytes = qse::writer_bytes(w);
  for (auto _ : state) {
    qse::Reader r = qse::make_reader(bytes);
    // Each pass takes one top-level object, until the offset reaches the end of the stream.
    while (r.offset < int64_t(bytes.size())) {
      const qse::Value obj = qse::read_value(r);
      const int level = std::get<qse::Object>(obj).level;
      // skip_to_end runs before every read, and its result says whether this object has another
      // item; a result that is not ok ends the object. Tags and values are read alike.
      for (qse::Read_Result k = qse::skip_to_end(r, level); k.ok; k = qse::skip_to_end(r, level))
        benchmark::DoNotOptimize(qse::read_value(r));
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  qse::destroy_writer(w);
}
BENCHMARK(BM_Read1MB);

}  // namespace
