// The technique language's front end: preprocessing throughput, a large
// technique, and the worst lookup of the fixed table.
#include <benchmark/benchmark.h>

#include <string>

#include <unistd.h>

#include "qri/fixed_map.h"
#include "qri/module.h"
#include "qri/preprocessor.h"
#include "qri/technique.h"

namespace {

// About 1 MB of module GLSL: directives, code and blank lines.
void BM_PreprocessModule1MB(benchmark::State& state) {
  qri::File file;
  file.info.name = "bench.glsl";
  file.contents = "#pragma QVX name bench\n#pragma QVX import common when FOR_F16\n";
  while (file.contents.size() < (1u << 20))
    file.contents +=
        "vec4 shade(vec3 p, vec3 n) { float d = max(dot(n, normalize(vec3(1.0, 2.0, 3.0))), 0.0); return vec4(d); }\n"
        "\n"
        "  #pragma unroll\n";
  // The file is built once outside the loop. Each parsed module dies at the end of the body, so
  // releasing it is part of the measured time.
  for (auto _ : state) {
    auto m = qri::preprocessor_run_module(file);
    benchmark::DoNotOptimize(m.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.contents.size()));
}
BENCHMARK(BM_PreprocessModule1MB)->Unit(benchmark::kMillisecond);

// A technique at the uniform bound with 16 inputs and 16 outputs.
void BM_PreprocessLargeTechnique(benchmark::State& state) {
  qri::File file;
  file.info.name = "large.glsl";
  std::string& t = file.contents;
  t = "#pragma QVX name large\n#pragma QVX configuration variant FOR_F16\n#pragma QVX specialize FOR_F16 USE_R\n";
  // The names run from u_image0 to u_image127, and each line carries its own condition, so the
  // condition is parsed 128 times as well.
  for (int i = 0; i < 128; ++i)
    t += "#pragma QVX uniform image2D(r_f16:rw(coherent)) u_image" + std::to_string(i) + " when FOR_F16 && USE_R\n";
  t += "#pragma QVX shader vertex\n";
  for (int i = 0; i < 16; ++i) t += "#pragma QVX input vec4 in" + std::to_string(i) + "\n";
  for (int i = 0; i < 16; ++i) t += "#pragma QVX output vec4(flat) vs_out" + std::to_string(i) + "\n";
  t += "void main() {}\n#pragma QVX shader fragment\n#pragma QVX output vec4 fs_color\nvoid main() {}\n";
  for (auto _ : state) {
    auto technique = qri::preprocessor_run_technique(file);
    benchmark::DoNotOptimize(technique.get());
  }
}
BENCHMARK(BM_PreprocessLargeTechnique)->Unit(benchmark::kMicrosecond);

// An absent key in a full 256-slot table visits every slot.
void BM_AbsentKeyInFullTable(benchmark::State& state) {
  auto map = std::make_unique<qri::Fixed_Map<int, 256>>();
  map->set_key_procedures(qri::exact_key_procedures());
  // 256 distinct keys for 256 slots leave no slot empty, so a search for a missing key has no
  // empty slot to stop at. The key procedures are set before the first insert.
  for (int i = 0; i < 256; ++i) map->insert("FOR_CONFIGURATION_" + std::to_string(i), i);
  for (auto _ : state) benchmark::DoNotOptimize(map->find("FOR_ABSENT"));
}
BENCHMARK(BM_AbsentKeyInFullTable);

}  // namespace

// ---------------------------------------------------------------- the core

#include "qri/context.h"
#include "qri/debug.h"
#include "qri/validate.h"

namespace {

// A core context set up by hand, without qri::init and so without a chosen back end. The
// constructor makes the pools and a first command buffer, which push_command and null_submit work
// on; the destructor gives back the labels, heaps and buffers a benchmark left behind. Slots of
// other pools, such as promises, are the benchmark's own job.
struct Bench_Core {
  std::unique_ptr<qri::Context> ctx = std::make_unique<qri::Context>();
  Bench_Core() {
    qri::context_pools_init(*ctx, {}, heap_allocator());
    qri::push_command_buffer(*ctx, heap_allocator());
  }
  // The order matters: labels, heaps and buffers live in slots of the context's pools, so they go
  // before context_pools_fini takes the pools down.
  ~Bench_Core() {
    qri::pool_for_each(ctx->label_pool, [](void* l) { qri::destroy_label(static_cast<qri::Label*>(l)); });
    // A heap's arena is finished before its slot goes back, since the arena is a member of the
    // heap and can't be reached once the slot is released.
    qri::pool_for_each(ctx->heap_pool, [&](void* h) {
      qri::arena_fini(static_cast<qri::Heap*>(h)->arena);
      qri::pool_delete(ctx->heap_pool, static_cast<qri::Heap*>(h));
    });
    qri::pool_for_each(ctx->buffer_pool, [&](void* b) { qri::pool_free(ctx->buffer_pool, b); });
    qri::context_pools_fini(*ctx, heap_allocator());
    for (auto& b : ctx->command_buffers) qri::command_buffer_fini(b, heap_allocator());
  }
};

// Taking and giving back a slot behind 4,000 taken ones.
void BM_PoolAllocFree(benchmark::State& state) {
  qri::Pool pool;
  qri::pool_init(pool, 64, 4096, "Bench", heap_allocator());
  // These slots stay taken through the timed loop: 4,000 of 4,096, which leaves 96 free.
  for (int i = 0; i < 4000; ++i) qri::pool_alloc(pool);
  for (auto _ : state) {
    void* slot = qri::pool_alloc(pool);
    benchmark::DoNotOptimize(slot);
    // Giving the slot back keeps the fill level equal in each iteration. Without it the 96 free
    // slots would be used up after 96 iterations.
    qri::pool_free(pool, slot);
  }
  qri::pool_for_each(pool, [&](void* s) { qri::pool_free(pool, s); });
  qri::pool_fini(pool, heap_allocator());
}
BENCHMARK(BM_PoolAllocFree);

// Allocating and freeing among 16 ranges.
void BM_ArenaSixteenRanges(benchmark::State& state) {
  qri::Arena arena;
  qri::arena_init(arena, heap_allocator());
  for (int i = 0; i < 16; ++i) qri::arena_alloc(arena, 256, heap_allocator());
  for (auto _ : state) {
    // Offset 7 * 256 = 1792 is the start of the eighth range when ranges lie back to back from 0.
    // The result of arena_find is dereferenced untested, so a range must begin there in each
    // iteration; the allocation of the same size that follows has to fill the gap again.
    qri::arena_free(arena, *qri::arena_find(arena, 7 * 256));
    benchmark::DoNotOptimize(qri::arena_alloc(arena, 256, heap_allocator()));
  }
  qri::arena_fini(arena);
}
BENCHMARK(BM_ArenaSixteenRanges);

// A million small records into the reused command buffers.
void BM_PushCommandMillion(benchmark::State& state) {
  Bench_Core core;
  for (auto _ : state) {
    for (int i = 0; i < 1000000; ++i)
      benchmark::DoNotOptimize(qri::push_command(*core.ctx, qri::Command_Kind::DRAW, 32, std::source_location::current()));
    state.PauseTiming();
    // The rewind happens with the clock stopped. It resets only the fill mark, so the buffers stay
    // in the list and keep their memory for the next iteration.
    for (auto& b : core.ctx->command_buffers) b.used = 0;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PushCommandMillion)->Unit(benchmark::kMillisecond);

// A buffer whose heap must be replaced by a larger one.
void BM_CreateBufferWithReplacement(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // The timed call changes the heap it finds, so each iteration needs a fresh core. The first 4
    // << 20 = 4,194,304 byte buffer is made off the clock to set up the heap that the second one
    // outgrows.
    auto core = std::make_unique<Bench_Core>();
    qri::create_buffer(*core->ctx, 0, 4 << 20, heap_allocator());
    state.ResumeTiming();
    benchmark::DoNotOptimize(qri::create_buffer(*core->ctx, 0, 4 << 20, heap_allocator()));
    state.PauseTiming();
    // Dropped here by hand while the clock is stopped; left to the end of the body, the teardown
    // would be counted.
    core.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateBufferWithReplacement)->Unit(benchmark::kMicrosecond);

// The first label of a group of 1,000 goes: every later one is renamed.
void BM_LabelsInAGroupOfThousand(benchmark::State& state) {
  Bench_Core core;
  // The group holds 999 labels between iterations. Each iteration adds the thousandth and destroys
  // the front one, so the size, and with it the renaming work, stays constant.
  for (int i = 0; i < 999; ++i) qri::create_label(*core.ctx, "Font", qri::Label_Type::TEXTURE_2D);
  for (auto _ : state) {
    qri::Label* l = qri::create_label(*core.ctx, "Font", qri::Label_Type::TEXTURE_2D);
    // Only the name "Font" is used, so the first entry of the map is that group. Its front is one
    // of the older labels, not l, which is therefore still alive below.
    qri::destroy_label(core.ctx->labels.begin()->second->labels.front());
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_LabelsInAGroupOfThousand)->Unit(benchmark::kMicrosecond);

}  // namespace

// ---------------------------------------------------------------- programs

#include "qri/compiler.h"
#include "qri/program.h"

namespace {

// A permute of 10 names: 1,024 programs.
void BM_CompilePermuteOfTen(benchmark::State& state) {
  qri::File file;
  file.info.name = "permute.glsl";
  file.contents = "#pragma QVX name p\n#pragma QVX configuration permute FOR_P\n";
  // Ten independent names, HAS_0 to HAS_9, give 2^10 = 1,024 combinations. The uniform below
  // depends on HAS_3, which is set in half of them, 512.
  for (int i = 0; i < 10; ++i) file.contents += "#pragma QVX specialize FOR_P HAS_" + std::to_string(i) + "\n";
  file.contents += "#pragma QVX uniform float u_f when HAS_3\n#pragma QVX shader compute\nvoid main() {}\n";
  for (auto _ : state) {
    // The technique is parsed anew in each iteration so that technique_compile starts from an
    // uncompiled one; the time covers parsing, compiling and releasing.
    auto t = qri::preprocessor_run_technique(file);
    benchmark::DoNotOptimize(qri::technique_compile(*t, {}));
  }
}
BENCHMARK(BM_CompilePermuteOfTen)->Unit(benchmark::kMillisecond);

// A ready record: one lock, one test, the return.
void BM_EvaluateReady(benchmark::State& state) {
  Bench_Core core;
  qri::File file;
  file.info.name = "qui.glsl";
  file.contents =
      "#pragma QVX name qui\n#pragma QVX configuration general FOR_MAIN\n#pragma QVX uniform mat4x4 u_proj\n"
      "#pragma QVX shader compute\n";
  auto t = qri::preprocessor_run_technique(file);
  qri::technique_compile(*t, {});
  qri::Technique_Program& tp = *qri::find_technique_program(*t, "FOR_MAIN", 0);
  // The first evaluation happens outside the loop and null_submit then works off the command
  // buffer, so that the timed evaluations meet a program that is already finished. The lookup
  // above is dereferenced untested: FOR_MAIN must exist in the technique.
  qri::technique_program_evaluate(*core.ctx, tp);
  qri::null_submit(nullptr, core.ctx->command_buffers.back(), heap_allocator());
  for (auto _ : state) benchmark::DoNotOptimize(qri::technique_program_evaluate(*core.ctx, tp));
  qri::Program* p = tp.program;
  // The pointer is cleared before the program is finished, so the technique, which lives until the
  // end of the function, isn't left pointing at a released program.
  tp.program = nullptr;
  qri::program_fini(p);
  // Bench_Core's destructor doesn't sweep the promise pool, so promises taken by the evaluation
  // are returned here.
  qri::pool_for_each(core.ctx->promise_pool, [&](void* s) { qri::pool_free(core.ctx->promise_pool, s); });
}
BENCHMARK(BM_EvaluateReady);

// 128 uniforms of mixed kinds placed in registers.
void BM_AssignRegisters128(benchmark::State& state) {
  for (auto _ : state) {
    qri::Program p;
    // The kinds are enum values 0 to 29 in turn. As 128 = 4 * 30 + 8, values 0 to 7 occur five
    // times and the others four times.
    for (int i = 0; i < 128; ++i)
      p.uniforms.push_back({&p, "u", 0, 0, {qri::Value_Kind(i % 30), std::nullopt, std::nullopt}});
    qri::assign_registers(p);
    benchmark::DoNotOptimize(p.registers.size());
    // Register data is 16-byte aligned array memory that the program doesn't release itself, hence
    // the aligned delete[] here. It runs inside the timed loop.
    for (auto& r : p.registers) ::operator delete[](r.data, std::align_val_t{16});
  }
}
BENCHMARK(BM_AssignRegisters128)->Unit(benchmark::kMicrosecond);

}  // namespace

// ---------------------------------------------------------------- life cycle

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount.h"
#include "qio/mount_mem.h"
#include "qri/lifecycle.h"
#include "qri/promise.h"

namespace {

const std::vector<std::string> BENCH_MODULES = {"render/modules"};
const std::vector<std::string> BENCH_TECHNIQUES = {"render/techniques"};

// A file system and a render interface started on the null back end.
struct Bench_Files {
  qio::Context fs;
  std::unique_ptr<qri::Context> ctx = std::make_unique<qri::Context>();
  Bench_Files() {
    fs.sys_mount = qio::mount_unlocked(&fs, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
    fs.mem_mount = qio::mount_unlocked(&fs, "mem", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::mem_kind, {});
  }
  // Kept apart from the constructor so that BM_InitNull can time it and repeat it after each fini.
  // The context gets a pointer to fs, which must therefore outlive it.
  bool start() {
    qri::Context_Description d;
    d.qio_ctx = &fs;
    return qri::init(*ctx, "qri-null", BENCH_MODULES, d, BENCH_TECHNIQUES);
  }
  ~Bench_Files() {
    // The render interface goes first because it refers to fs; then the mounts go, last one first.
    // After BM_InitNull this is a second fini on the same context, so fini has to accept one that
    // is already finished.
    qri::fini(ctx.get());
    while (!fs.mounts.empty()) qio::unmount_unlocked(&fs, qio::mount_handle(fs.mounts.back()));
  }
};

// Start-up on the null back end: pools, the staging mapping, the built-in
// techniques compiled.
void BM_InitNull(benchmark::State& state) {
  Bench_Files files;
  for (auto _ : state) {
    benchmark::DoNotOptimize(files.start());
    qri::fini(files.ctx.get());
  }
}
BENCHMARK(BM_InitNull)->Unit(benchmark::kMillisecond);

// A frame whose promise and transfer pools are full of released work: the
// sweep pairs every promise with its transfer.
void BM_ExecuteFullPools(benchmark::State& state) {
  Bench_Files files;
  files.start();
  qri::Context* ctx = files.ctx.get();
  for (auto _ : state) {
    state.PauseTiming();
    // Neither the new transfer nor its promise is tested for null, so both pools need room for
    // 4,096 more at this point. The execute call of the previous iteration provides it: it is the
    // measured work and also what empties the pools.
    for (int i = 0; i < 4096; ++i) {
      auto* t = qri::pool_new<qri::Transfer>(ctx->transfer_pool);
      t->context = ctx;
      t->promise = qri::take_promise(*ctx);
      t->promise->store(uint8_t(qri::Promise_State::RELEASED));
    }
    while (qri::Promise* p = qri::take_promise(*ctx)) p->store(uint8_t(qri::Promise_State::RELEASED));
    state.ResumeTiming();
    benchmark::DoNotOptimize(qri::execute(*ctx));
  }
}
BENCHMARK(BM_ExecuteFullPools)->Unit(benchmark::kMillisecond);

}  // namespace

// ---------------------------------------------------------------- hot reload

#include <filesystem>
#include <fstream>

#include "qri/file.h"
#include "qri/hot_reload.h"

namespace {

// A pass over 200 unchanged module files: read, hash, parse, compare.
void BM_HotReloadUnchanged200(benchmark::State& state) {
  namespace fs = std::filesystem;
  // The process id in the name keeps two runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("qri-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "qri/render/modules");
  // The imports form a ring: m0 imports m1, and m199 imports m(200 % 200) = m0. Each stream is a
  // temporary that closes at the end of its statement, so the files are complete before anything
  // reads them.
  for (int i = 0; i < 200; ++i)
    std::ofstream(dir / "qri/render/modules" / ("m" + std::to_string(i) + ".glsl"))
        << "#pragma QVX name m" << i << "\n#pragma QVX import m" << (i + 1) % 200 << "\nfloat f" << i << ";\n";
  // Set before the context starts and changed back only after the inner scope has finished it, so
  // no running context sees the directory change or vanish.
  qri::set_source_directory(dir.string());
  {
    Bench_Files files;
    files.start();
    for (auto _ : state) {
      // The request is raised again before each call, so that each iteration makes a full pass.
      files.ctx->hot_reload_queued = true;
      qri::hot_reload(files.ctx.get(), 0);
    }
  }
  qri::set_source_directory("");
  fs::remove_all(dir);
}
BENCHMARK(BM_HotReloadUnchanged200)->Unit(benchmark::kMillisecond);

}  // namespace
