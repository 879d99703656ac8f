// Writing and loading a points archive of one million particles, and the
// sample digest on small and large inputs.
#include <benchmark/benchmark.h>

#include <vector>

#include "qam/abc/archive_write.h"
#include "qam/abc/spooky.h"

using namespace alembic;

namespace {

constexpr size_t PARTICLES = 1'000'000;

// Holds the sample arrays and the object tree describing them. top is declared last, so it is
// destroyed before the arrays its samples were taken from.
struct Points {
  std::vector<float> positions = std::vector<float>(PARTICLES * 3, 1.0f);
  std::vector<float> velocities = std::vector<float>(PARTICLES * 3, 0.5f);
  std::vector<uint64_t> ids = std::vector<uint64_t>(PARTICLES, 7);
  std::vector<float> colours = std::vector<float>(PARTICLES * 3, 0.25f);
  std::vector<float> density = std::vector<float>(PARTICLES, 0.1f);
  std::vector<float> age = std::vector<float>(PARTICLES, 2.0f);
  Writer_Object top;

  template <typename T>
  static std::span<const uint8_t> bytes(const std::vector<T>& v) {
    // The span borrows the vector's storage, so the vector must outlive it and must not be
    // resized. For positions it covers 3,000,000 floats, 12,000,000 bytes.
    return {reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(T)};
  }
  static Writer_Property array(std::string_view name, Plain_Old_Data_Type pod, uint8_t extent,
                               std::span<const uint8_t> sample) {
    Writer_Property p;
    p.name = name;
    p.type = Property_Type::Array;
    p.data_type = {pod, extent};
    p.samples = {sample};
    return p;
  }

  // Builds the tree from the leaves up: each property or object is filled before it is put into
  // its parent, ending with top.
  Points() {
    Writer_Property geom;
    geom.name = ".geom";
    geom.properties = {array("P", Plain_Old_Data_Type::Float32, 3, bytes(positions)),
                       array(".pointIds", Plain_Old_Data_Type::Uint64, 1, bytes(ids)),
                       array(".velocities", Plain_Old_Data_Type::Float32, 3, bytes(velocities))};
    Writer_Property arb;
    arb.name = ".arbGeomParams";
    add_vector(arb.properties, colours.data(), PARTICLES);
    add_scalar(arb.properties, "density", density.data(), PARTICLES);
    add_scalar(arb.properties, "age", age.data(), PARTICLES);
    geom.properties.push_back(arb);
    Writer_Object points;
    points.name = "particles";
    points.properties = {geom};
    top.children = {points};
  }

  // Returns the finished file, or an empty vector if a checked step fails. Each step runs only
  // while ok holds, but writer_destroy is reached either way and is told the outcome.
  std::vector<uint8_t> write() const {
    Memory_Sink sink;
    memory_sink_init(sink);
    // The raw samples total 52,000,000 bytes and this reserves 67,108,864, so the buffer need not
    // regrow and copy itself while they are written.
    sink.bytes.reserve(64 << 20);
    Writer w;
    bool ok = writer_init_internal(w, &sink);
    // Six slots are laid down first and patched later, because the positions they refer to are not
    // known yet.
    Write_Result root = ok ? write_u64_aligned(w, 6) : Write_Result{};
    // Only the lowest byte of the root's position is stored and the other seven stay zero, so the
    // position must be below 256. A position of 16 gives the bytes 16, 0, 0 and so on.
    const uint8_t ref[8] = {uint8_t(root.value)};
    ok = root.ok && sink.write(&sink, ref, 8, 8) && patch_slot(w, root.value, 0, write_aligned(w, 0).value) &&
         patch_slot(w, root.value, 1, write_aligned(w, 10716).value);
    for (uint64_t k : {3, 4, 5}) ok = ok && patch_slot(w, root.value, k, EMPTY_DATA);
    Write_Result object = ok ? write_archive_root(w, top.properties, top.children) : Write_Result{};
    // Slot 2 is patched last, since its value exists only once the whole object tree has been
    // written.
    ok = object.ok && patch_slot(w, root.value, 2, object.value);
    writer_destroy(w, ok);
    // Without the move, the conditional would copy the whole buffer into the result.
    return ok ? std::move(sink.bytes) : std::vector<uint8_t>{};
  }
};

void BM_WritePointsArchive(benchmark::State& state) {
  Points points;
  size_t bytes = 0;
  // The source arrays are built once outside the loop, while allocating and freeing each output
  // buffer is part of the measured time.
  for (auto _ : state) {
    std::vector<uint8_t> file = points.write();
    if (file.empty()) state.SkipWithError("write failed");
    bytes = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_WritePointsArchive)->Unit(benchmark::kMillisecond);

void BM_LoadPointsArchive(benchmark::State& state) {
  // The temporary Points is gone after this line, so only the file's bytes stay in memory during
  // the loads.
  const std::vector<uint8_t> file = Points().write();
  for (auto _ : state) {
    Archive_Result r = load_ogawa_archive_from_data(file);
    if (r.error != Error::None) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(r.archive.top);
    // Runs inside the loop, so the time covers teardown as well as loading, and archives do not
    // pile up across iterations.
    archive_destroy(r.archive);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * file.size()));
}
BENCHMARK(BM_LoadPointsArchive)->Unit(benchmark::kMicrosecond);

void BM_SpookyHash(benchmark::State& state) {
  std::vector<uint8_t> input(size_t(state.range(0)), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(spooky_hash(input.data(), input.size()));
  state.SetBytesProcessed(int64_t(state.iterations() * input.size()));
}
// 64 bytes shows mostly the fixed cost of a call, 1,048,576 bytes mostly the cost per byte.
BENCHMARK(BM_SpookyHash)->Arg(64)->Arg(1 << 20);

}  // namespace
