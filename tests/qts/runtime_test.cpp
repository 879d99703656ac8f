#include <gtest/gtest.h>

#include <cstring>

#include "qts/bit_set.h"
#include "qts/fixed_array.h"
#include "qts/hash.h"
#include "qts/log_location.h"
#include "qts/runtime.h"
#include "qts/version.h"

TEST(Version, TextForms) {
  struct Row {
    Version v;
    const char* text;
  } rows[] = {
      {VERSION, "1.0.8"},
      {{1, 0, 8, "beta", "abc"}, "1.0.8-beta+abc"},
      {{1, 0, 8, "", "abc"}, "1.0.8+abc"},
      {{1, 0, 8, "rc1", ""}, "1.0.8-rc1"},
      {{65535, 12, 0, "", ""}, "65535.12.0"},
  };
  for (const Row& r : rows) EXPECT_EQ(version_to_string(r.v), r.text);
}

TEST(Hash, KnownFnvValues) {
  // Reference values of the published FNV test suite.
  EXPECT_EQ(qts::fnv32a(""), 0x811c9dc5u);
  EXPECT_EQ(qts::fnv32a("a"), 0xe40c292cu);
  EXPECT_EQ(qts::fnv32("a"), 0x050c5d7eu);
  EXPECT_EQ(qts::fnv64a("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(qts::fnv64("a"), 0xaf63bd4c8601b7beull);
  EXPECT_EQ(qts::fnv64a("foobar"), 0x85944171f73967e8ull);
}

TEST(Arena, ResetKeepsOneBlockAndAlignment) {
  Arena a;
  a.block_size = 64;
  void* p1 = a.alloc(10, 1);
  void* p2 = a.alloc(8, 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p2) % 8, 0u);
  EXPECT_NE(p1, p2);
  void* big = a.alloc(1000, 16);  // larger than a block: a block of its own
  ASSERT_NE(big, nullptr);
  std::memset(big, 0xab, 1000);
  a.reset();
  ASSERT_NE(a.head, nullptr);
  EXPECT_EQ(a.used_total, 0u);
  EXPECT_NE(a.alloc(500, 16), nullptr);  // the kept block is the large one
}

// The arena's blocks follow what its periods ask, not the blocks it made
// before: a period's blocks total at most about twice what it asked, a block
// left by one large period goes once the periods after it ask far less, and
// steady periods make no block at all.
TEST(Arena, BlocksFollowWhatThePeriodsAsk) {
  constexpr size_t MIB = size_t(1) << 20;
  Arena a;
  ASSERT_NE(a.alloc(32 * MIB), nullptr);
  a.reset();
  EXPECT_GE(a.reserved(), 32 * MIB);  // kept for a period like it
  // A period asking a little more than the kept block holds: the new block
  // is what the period asked, not twice the block.
  ASSERT_NE(a.alloc(32 * MIB), nullptr);
  ASSERT_NE(a.alloc(MIB), nullptr);
  EXPECT_LE(a.reserved(), 2 * 33 * MIB + a.block_size);
  a.reset();
  // Quiet periods: the large block goes within a few of them.
  for (int period = 0; period < 4; ++period) {
    ASSERT_NE(a.alloc(1024), nullptr);
    a.reset();
  }
  EXPECT_LE(a.reserved(), a.block_size);
  EXPECT_NE(a.alloc(1024), nullptr);
  a.reset();

  // Steady periods of many small requests: after the first, one block that
  // holds a whole period, made once.
  const size_t asked = 3 * MIB;
  size_t kept = 0;
  for (int period = 0; period < 12; ++period) {
    for (size_t n = 0; n < asked; n += 1000) ASSERT_NE(a.alloc(1000, 8), nullptr);
    EXPECT_LE(a.reserved(), 2 * asked + a.block_size) << "period " << period;
    a.reset();
    if (period == 1) kept = a.reserved();
    if (period > 1) {
      EXPECT_EQ(a.reserved(), kept) << "period " << period;
    }
  }
  EXPECT_GE(kept, asked);
}

// A buffer grown through the arena's allocator at the top of its block
// grows where it stands, its bytes kept and the new ones zero; one that is
// not the arena's last allocation moves.
TEST(Arena, ResizeAtTheTopGrowsInPlace) {
  Arena a;
  const Allocator al = a.allocator();
  auto* p = static_cast<uint8_t*>(al.alloc(100, 16));
  ASSERT_NE(p, nullptr);
  std::memset(p, 7, 100);
  auto* q = static_cast<uint8_t*>(al.procedure(al.data, Allocator_Mode::RESIZE, 400, 16, p, 100, {}));
  ASSERT_EQ(q, p);
  EXPECT_EQ(a.used_total, 400u);
  for (size_t i = 0; i < 400; ++i) ASSERT_EQ(q[i], i < 100 ? 7 : 0) << i;
  void* other = al.alloc(8, 8);
  ASSERT_NE(other, nullptr);
  auto* r = static_cast<uint8_t*>(al.procedure(al.data, Allocator_Mode::RESIZE, 800, 16, q, 400, {}));
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, q);
  for (size_t i = 0; i < 800; ++i) ASSERT_EQ(r[i], i < 100 ? 7 : 0) << i;
}

TEST(TempAllocator, FormatAndCopySurviveUntilReset) {
  std::string_view a = temp_format("{}-{}", 12, "x");
  std::string_view b = temp_copy("hello");
  EXPECT_EQ(a, "12-x");
  EXPECT_EQ(b, "hello");
  EXPECT_EQ(b.data()[b.size()], '\0');
  temp_reset();
}

TEST(FixedArray, PushIndexAndOverflow) {
  Fixed_Array<int, 3> f;
  f.push_back(1);
  f.push_back(2);
  EXPECT_TRUE(f.try_push_back(3));
  EXPECT_FALSE(f.try_push_back(4));
  EXPECT_EQ(f.size(), 3u);
  int sum = 0;
  for (int v : f) sum += v;
  EXPECT_EQ(sum, 6);
  EXPECT_DEATH(f.push_back(4), "Fixed_Array overflow");
  EXPECT_DEATH((void)f[3], "out of range");
}

TEST(BitSet, Bits) {
  enum class F : uint8_t { A = 0, B = 1, C = 3 };
  Bit_Set<F, uint8_t> s{F::A, F::C};
  EXPECT_EQ(s.bits, 0b1001);
  EXPECT_TRUE(s.has(F::C));
  EXPECT_FALSE(s.has(F::B));
  s.remove(F::A);
  EXPECT_EQ(s.bits, 0b1000);
}

TEST(FatalPath, NamesTheSourceLocation) {
  EXPECT_DEATH(qts::fatal("boom"), "Flamelux/tests/qts/runtime_test.cpp\\([0-9]+:[0-9]+\\): Fatal error: boom");
  EXPECT_DEATH(qts::ensure(1 + 1 == 3, "arithmetic"), "Assertion failed: arithmetic");
}

namespace {
void recording_handler(std::string_view kind, std::string_view message, const std::source_location& loc) {
  std::fprintf(stderr, "handler got %.*s|%.*s|%u\n", int(kind.size()), kind.data(), int(message.size()),
               message.data(), unsigned(loc.line()));
}
}  // namespace

TEST(FatalPath, InstalledHandlerIsCalledThenProcessAborts) {
  EXPECT_DEATH(
      {
        context().assertion_handler = recording_handler;
        qts::fatal("custom");
      },
      "handler got Fatal error\\|custom\\|[0-9]+");
}

TEST(Logging, LevelsAndSourceLocation) {
  struct Seen {
    Log_Level level;
    std::string text;
    std::string file;
  };
  static std::vector<Seen> seen;
  seen.clear();
  Logger saved = context().logger;
  context().logger = Logger{[](void*, Log_Level l, std::string_view t, Logger_Options, const std::source_location& loc) {
                              seen.push_back({l, std::string(t), std::string(source_path_from_root(loc.file_name()))});
                            },
                            nullptr, Log_Level::INFO, 0};
  qlog::debug("hidden {}", 1);
  qlog::info("shown {}", 2);
  qlog::error("bad {}", "x");
  context().logger = saved;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].level, Log_Level::INFO);
  EXPECT_EQ(seen[0].text, "shown 2");
  EXPECT_EQ(seen[0].file, "Flamelux/tests/qts/runtime_test.cpp");
  EXPECT_EQ(seen[1].level, Log_Level::ERROR);
}

TEST(Logging, TextLocationsReachTheGivenLogger) {
  struct Seen {
    Log_Level level;
    std::string text, file, procedure;
    int32_t line;
  };
  static std::vector<Seen> seen;
  seen.clear();
  const Logger_Proc plain = [](void*, Log_Level l, std::string_view t, Logger_Options, const std::source_location& loc) {
    seen.push_back({l, std::string(t), std::string(source_path_from_root(loc.file_name())), "", 0});
  };
  const Logger_Proc paired = [](void*, Log_Level, std::string_view, Logger_Options, const std::source_location&) {
    seen.push_back({Log_Level::FATAL, "the plain procedure of a paired logger", "", "", 0});
  };
  ASSERT_TRUE(register_located_logger(paired, [](void*, Log_Level l, std::string_view t, Logger_Options,
                                                 const Log_Location& loc) {
    seen.push_back({l, std::string(t), std::string(loc.file), std::string(loc.procedure), loc.line});
  }));
  const Log_Location where{"Flamelux/src/context/import.cpp", "import_meshes", 42, 0};
  // Without a companion the message still arrives, at write_at's place.
  qlog::write_at(Logger{plain, nullptr, Log_Level::INFO, 0}, Log_Level::WARNING, "plain", where);
  qlog::write_at(Logger{paired, nullptr, Log_Level::INFO, 0}, Log_Level::DEBUG, "below the lowest level", where);
  qlog::write_at(Logger{paired, nullptr, Log_Level::INFO, 0}, Log_Level::ERROR, "located", where);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "plain");
  EXPECT_EQ(seen[0].file, "Flamelux/src/qts/runtime.cpp");
  EXPECT_EQ(seen[1].level, Log_Level::ERROR);
  EXPECT_EQ(seen[1].text, "located");
  EXPECT_EQ(seen[1].file, "Flamelux/src/context/import.cpp");
  EXPECT_EQ(seen[1].procedure, "import_meshes");
  EXPECT_EQ(seen[1].line, 42);
}

TEST(SourcePath, FromTheRootFolderOn) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"Flamelux/src/qts/context.cpp", "Flamelux/src/qts/context.cpp"},
      {"/opt/x/Flamelux/src/qio/path.cpp", "Flamelux/src/qio/path.cpp"},
      {"../../src/qts/sync.cpp", "Flamelux/src/qts/sync.cpp"},
      {"/home/me/checkout/tests/qio/a.cpp", "Flamelux/tests/qio/a.cpp"},
      {"/usr/include/c++/12/bits/stl_vector.h", "/usr/include/c++/12/bits/stl_vector.h"},
  };
  for (const Row& r : rows) EXPECT_EQ(source_path_from_root(r.in), r.out) << r.in;
  // The build maps this very file.
  EXPECT_EQ(std::string_view(std::source_location::current().file_name()), "Flamelux/tests/qts/runtime_test.cpp");
}

TEST(Duration, Text) {
  struct Row {
    int64_t ns;
    const char* text;
  } rows[] = {{0, "0ns"}, {999, "999ns"}, {1500, "1.5µs"}, {2500000, "2.5ms"}, {3000000000, "3s"}, {-1500000, "-1.5ms"}};
  for (const Row& r : rows) EXPECT_EQ(qts::format_duration(r.ns), r.text);
}

TEST(ProgramArgs, KeptInOrder) {
  char a0[] = "/bin/flamelux", a1[] = "--nosplash", a2[] = "x.flare";
  char* argv[] = {a0, a1, a2, nullptr};
  set_program_args(3, argv);
  ASSERT_EQ(program_args().size(), 3u);
  EXPECT_EQ(program_args()[0], "/bin/flamelux");
  EXPECT_EQ(program_args()[2], "x.flare");
}

TEST(HeapAllocator, OverAlignedBlocksFreeAndResizeCleanly) {
  Allocator h = heap_allocator();
  for (size_t align : {size_t(8), size_t(16), size_t(64), size_t(4096)}) {
    auto* p = static_cast<unsigned char*>(h.alloc(100, align));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << "zeroed";
    p[99] = 7;
    auto* q = static_cast<unsigned char*>(
        h.procedure(h.data, Allocator_Mode::RESIZE, 200, align, p, 100, std::source_location::current()));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[99], 7);
    EXPECT_EQ(q[150], 0);
    h.free(q, 200);  // freed without its alignment: no mismatch
  }
}
