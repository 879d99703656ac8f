// The network cache's pure parts: keys and entry names, Cache-Control and
// Age, HTTP dates, and the two tables as bytes in a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "qio/mount_mem.h"
#include "qio/net_cache.h"
#include "qio_fixture.h"

using namespace qio;

// The largest single allocation since `start`, on this process's allocator.
namespace allocation_test {
// Atomic, because an allocation can happen on a thread other than the one that called start().
std::atomic<size_t> g_largest{0};
// Raises the maximum without a lock. A failed exchange puts the current value into seen, so the
// loop goes on only while n is still larger and ends once another thread has stored something as
// big.
void note(size_t n) {
  size_t seen = g_largest.load();
  while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
  }
}
}  // namespace allocation_test
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime owns the allocator; its hook sees malloc and new alike.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
namespace allocation_test {
void on_malloc(const volatile void*, size_t n) { note(n); }
void on_free(const volatile void*) {}
void start() {
  // The function-local static installs the hooks on the first call; later calls just reset the
  // maximum.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  (void)installed;
  g_largest = 0;
}
size_t largest() { return g_largest.load(); }
}  // namespace allocation_test
#else
// Without a sanitizer the program's own operator new notes each size; the
// code under test allocates through new only. Out of line, so that no
// caller sees a new-expression's memory reach free().
[[gnu::noinline]] void* operator new(std::size_t n) {
  allocation_test::note(n);
  // malloc(0) may return null, but operator new has to return a pointer or throw, so a request for
  // 0 bytes asks for 1.
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
namespace allocation_test {
void start() { g_largest = 0; }
size_t largest() { return g_largest.load(); }
}  // namespace allocation_test
#endif

namespace {

int64_t g_now = 1'000'000;
int64_t fixed_clock() { return g_now; }

// Holds the cache's clock at g_now for one scope. The destructor puts back null even when a test
// returns early, so no later test inherits the fixed time.
struct Fixed_Clock {
  Fixed_Clock() { g_net_cache_clock = fixed_clock; }
  ~Fixed_Clock() { g_net_cache_clock = nullptr; }
};

// In these rows a name is the four lanes in hex, lane 3 first and lane 0 last, with every lane but
// the first padded to eight digits. For "a" the groups are 1505, 00001505, 00001505 and 0002b606.
TEST(Net_Cache, KeysAndEntryNames) {
  struct Row {
    std::string_view url;
    std::string_view name;
  } rows[] = {
      {"", "1505000015050000150500001505"},
      {"a", "150500001505000015050002b606"},
      {"host/a.png", "5979a9005979460b8897fc0b8873ca"},  // lane 3's leading zeros dropped, inner ones kept
  };
  for (const Row& r : rows) EXPECT_EQ(net_cache_entry_name(net_cache_key(r.url)), r.name) << r.url;
  Net_Cache_Key zero;
  EXPECT_EQ(net_cache_entry_name(zero), "0");
  // A key alone does not identify a URL. LookupNeedsTheSameUrl depends on this very pair
  // colliding.
  EXPECT_EQ(net_cache_key("/a123b"), net_cache_key("/b123A")) << "the collision the URL table guards against";
}

TEST(Net_Cache, CacheControl) {
  Fixed_Clock clock;
  using F = Cache_Control_Flag;
  // The age is taken off max-age and the result stops at zero: 60 with age 20 gives 40, with age
  // 100 gives 0. White space is dropped in front of a directive but not behind it, and names match
  // by exact case. A max-age that does not parse leaves an earlier one alone, a later valid one
  // replaces it, and numbers too large for 32 bits stop at 4294967295.
  struct Row {
    std::string_view value;
    int64_t age;
    uint32_t max_age;
    Cache_Control_Flags flags;
  } rows[] = {
      {"max-age=60", 0, 60, {}},
      {"max-age=60", 20, 40, {}},
      {"max-age=60", 100, 0, {}},
      {"no-cache, max-age=60", 0, 60, {F::NO_CACHE}},
      {"max-age=60 ,no-store", 0, 0, {F::NO_STORE}},  // "60 " keeps its space and is no number
      {"Max-Age=60", 0, 0, {}},
      {"max-age = 60", 0, 0, {}},
      {"max-age=x", 0, 0, {}},
      {"max-age=", 0, 0, {}},
      {"max-age=1_000", 0, 1000, {}},
      {"max-age=+30", 0, 30, {}},
      {"max-age=-30", 0, 0, {}},
      {"max-age=60, max-age=10", 0, 10, {}},
      {"max-age=60, max-age=x", 0, 60, {}},
      {"must-revalidate,,public, max-age=5,", 0, 5, {F::MUST_REVALIDATE}},
      {"\u00a0\tno-store", 0, 0, {F::NO_STORE}},  // Unicode white space goes too
      {"max-age=4294967296", 0, 4294967295u, {}},
      {"max-age=99999999999999999999999", 0, 4294967295u, {}},
      {"", 0, 0, {}},
  };
  for (const Row& r : rows) {
    Net_Cache_Entry e = parse_cache_control(r.age, r.value);
    EXPECT_EQ(e.max_age, r.max_age) << r.value << " age " << r.age;
    EXPECT_EQ(e.flags, r.flags) << r.value;
    // The parser stamps the entry from the cache's clock, which is why this test installs
    // Fixed_Clock.
    EXPECT_EQ(e.time, g_now);
  }
}

// A missing, negative or malformed Age counts as 0, so it takes nothing off max-age.
TEST(Net_Cache, AgeHeader) {
  struct Row {
    http::Map headers;
    int64_t age;
  } rows[] = {
      {{}, 0}, {{{"age", "20"}}, 20}, {{{"age", "-5"}}, 0}, {{{"age", "1x"}}, 0}, {{{"age", "+"}}, 0}, {{{"age", "0"}}, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(net_cache_age(r.headers), r.age);
}

TEST(Net_Cache, FreshnessAndDates) {
  // The entry runs out at 100 + 60 = 160, and that second is already stale.
  Net_Cache_Entry e{100, 60, {}};
  EXPECT_TRUE(net_cache_fresh(e, 159));
  EXPECT_FALSE(net_cache_fresh(e, 160));
  // Here time + max_age lies beyond INT64_MAX, so a plain signed sum would overflow.
  Net_Cache_Entry longest{INT64_MAX - 10, 4294967295u, {}};
  EXPECT_TRUE(net_cache_fresh(longest, INT64_MAX - 1)) << "an end past the 64-bit range never wraps into the past";
  EXPECT_EQ(net_cache_http_date(946684800), "Sat, 01 Jan 2000 00:00:00 GMT");
  EXPECT_EQ(net_cache_http_date(1709210096), "Thu, 29 Feb 2024 12:34:56 GMT");
}

// Runs the table readers and writers over files on a memory mount, so that tests can compare the
// stored bytes and plant damaged ones.
class Net_Cache_Tables : public qio_test::Qio {
 protected:
  void SetUp() override {
    Qio::SetUp();
    mem = mount(&ctx, "m", {Mount_Flag::READ, Mount_Flag::WRITE}, &mem_kind, {});
    ASSERT_NE(mem, nullptr);
  }
  std::vector<uint8_t> bytes_of(std::string_view name) {
    Stream* s = stream_open_file_on(&ctx, mem, name, {Stream_Flag::READ});
    auto out = stream_read_all(s);
    stream_close(s);
    return out.value_or(std::vector<uint8_t>{});
  }
  // UrlTable writes over an existing name and needs the old content gone: a leftover last byte
  // would make its cut table whole again. A failed ASSERT here leaves put() only; the calling test
  // goes on.
  void put(std::string_view name, const std::vector<uint8_t>& bytes) {
    Stream* s = stream_open_file_on(&ctx, mem, name, {Stream_Flag::WRITE, Stream_Flag::CREATE});
    ASSERT_TRUE(stream_write_all(s, bytes.data(), bytes.size()));
    ASSERT_TRUE(stream_close(s));
  }
  template <typename Read, typename Out>
  bool read(std::string_view name, Read r, Out* out) {
    Stream* s = stream_open_file_on(&ctx, mem, name, {Stream_Flag::READ});
    bool ok = r(s, out);
    stream_close(s);
    return ok;
  }
  Mount* mem = nullptr;
};

// Builds one metadata record by hand, apart from the code under test: 16 bytes of key, 8 of time,
// 4 of max-age and 4 of flags, 32 in all.
std::vector<uint8_t> record(const Net_Cache_Key& k, int64_t time, uint32_t max_age, uint32_t flags) {
  std::vector<uint8_t> r;
  auto put = [&](uint64_t v, int n) {
    // Shifting picks the lowest byte first, so the result does not depend on the host's byte
    // order.
    for (int i = 0; i < n; ++i) r.push_back(uint8_t(v >> (8 * i)));
  };
  for (uint32_t lane : k.lanes) put(lane, 4);
  // The cast keeps the two's complement bits: -5 becomes fb followed by seven ff bytes.
  put(uint64_t(time), 8);
  put(max_age, 4);
  put(flags, 4);
  return r;
}

// The count is passed apart from the records, so a test can announce more records than it
// supplies.
std::vector<uint8_t> table(uint32_t version, uint32_t count, const std::vector<std::vector<uint8_t>>& records) {
  std::vector<uint8_t> t;
  for (uint32_t v : {version, count})
    for (int i = 0; i < 4; ++i) t.push_back(uint8_t(v >> (8 * i)));
  for (const auto& r : records) t.insert(t.end(), r.begin(), r.end());
  return t;
}

TEST_F(Net_Cache_Tables, MetadataLayoutAndRoundTrip) {
  const Net_Cache_Key a = net_cache_key("host/a.png");
  Net_Cache_Entries entries{{a, {-5, 60, Cache_Control_Flags{Cache_Control_Flag::MUST_REVALIDATE}}}};
  Stream* s = stream_open_file_on(&ctx, mem, "meta", {Stream_Flag::WRITE, Stream_Flag::CREATE});
  ASSERT_TRUE(net_cache_write_metadata(s, entries));
  ASSERT_TRUE(stream_close(s));
  // Comparing with hand-built bytes pins the format itself; a round trip alone would still pass if
  // writer and reader changed together. The table is 8 + 32 = 40 bytes.
  EXPECT_EQ(bytes_of("meta"), table(1, 1, {record(a, -5, 60, 4)})) << "packed little-endian, lane 0 first";

  Net_Cache_Entries back;
  ASSERT_TRUE(read("meta", net_cache_read_metadata, &back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[a].time, -5);
  EXPECT_EQ(back[a].max_age, 60u);
  EXPECT_EQ(back[a].flags.bits, 4u);
}

TEST_F(Net_Cache_Tables, DamagedMetadataLoadsNothing) {
  const Net_Cache_Key a = net_cache_key("a"), b = net_cache_key("b");
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    bool loads;
    size_t count;
  } rows[] = {
      {"version 2", table(2, 1, {record(a, 1, 1, 0)}), false, 0},
      {"count past the records", table(1, 3, {record(a, 1, 1, 0), record(b, 1, 1, 0)}), false, 0},
      {"a record cut short", [&] {
         auto t = table(1, 1, {record(a, 1, 1, 0)});
         t.pop_back();
         return t;
       }(), false, 0},
      {"no count", {1, 0, 0, 0}, false, 0},
      {"repeated key", table(1, 3, {record(a, 1, 10, 0), record(b, 2, 20, 0), record(a, 3, 30, 2)}), true, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    put("meta", r.bytes);
    // The map starts with an entry that none of the tables holds. A failed read has to leave it,
    // and a successful one has to drop it: the repeated-key row ends with 2 entries, not 3.
    Net_Cache_Entries out{{net_cache_key("kept"), {}}};
    EXPECT_EQ(read("meta", net_cache_read_metadata, &out), r.loads);
    if (!r.loads) {
      EXPECT_EQ(out.size(), 1u) << "a damaged table leaves the map as it was";
      continue;
    }
    EXPECT_EQ(out.size(), r.count);
    // Only the repeated-key row gets this far, so the values of its third record, 3, 30 and 2, are
    // written out here.
    EXPECT_EQ(out[a].time, 3) << "the later record of a key wins";
    EXPECT_EQ(out[a].max_age, 30u);
    EXPECT_EQ(out[a].flags.bits, 2u);
  }
}

TEST_F(Net_Cache_Tables, UrlTable) {
  // Covers an empty URL and a long one. With 16 bytes of key and 4 of length before each URL, the
  // table takes 8 + 3 * 20 + 5006 = 5074 bytes.
  Net_Cache_Urls urls{{net_cache_key("/a123b"), "/a123b"}, {net_cache_key(""), ""}, {net_cache_key("x"), std::string(5000, 'u')}};
  Stream* s = stream_open_file_on(&ctx, mem, "urls", {Stream_Flag::WRITE, Stream_Flag::CREATE});
  ASSERT_TRUE(net_cache_write_urls(s, urls));
  ASSERT_TRUE(stream_close(s));
  Net_Cache_Urls back;
  ASSERT_TRUE(read("urls", net_cache_read_urls, &back));
  EXPECT_EQ(back, urls);

  std::vector<uint8_t> cut = bytes_of("urls");
  // Whichever record is last now lacks a byte, and the reader has to refuse the whole table rather
  // than keep the records before it.
  cut.resize(cut.size() - 1);
  put("urls", cut);
  Net_Cache_Urls none;
  EXPECT_FALSE(read("urls", net_cache_read_urls, &none));
  EXPECT_TRUE(none.empty());
}

// A URL length beyond what the table holds is refused before anything is
// allocated for it: a 28-byte table once made the reader ask for a megabyte.
TEST_F(Net_Cache_Tables, UrlLengthsBeyondTheTableAllocateNothing) {
  const Net_Cache_Key k = net_cache_key("u");
  struct Row {
    const char* what;
    uint32_t length;
    size_t bytes_present;
  } rows[] = {{"64 KiB announced, 10 bytes there", 1u << 16, 10},
              {"at the limit, 100 bytes there", 1u << 20, 100},
              {"past the limit", (1u << 20) + 1, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> rec;
    for (uint32_t lane : k.lanes)
      for (int i = 0; i < 4; ++i) rec.push_back(uint8_t(lane >> (8 * i)));
    for (int i = 0; i < 4; ++i) rec.push_back(uint8_t(r.length >> (8 * i)));
    rec.insert(rec.end(), r.bytes_present, 'u');
    put("urls", table(1, 1, {rec}));
    Net_Cache_Urls out;
    // Started only once the table is built and stored, so that the test's own allocations do not
    // count.
    allocation_test::start();
    EXPECT_FALSE(read("urls", net_cache_read_urls, &out));
    // Smaller allocations made while reading are allowed; the check fails only at the announced
    // length or above, 65536 bytes in the first row.
    EXPECT_LT(allocation_test::largest(), size_t(r.length)) << "the URL's buffer was allocated";
    EXPECT_TRUE(out.empty());
  }
  // The tracker does see allocations of that size.
  allocation_test::start();
  ::operator delete(::operator new(4096));
  // Without this check a tracker that recorded nothing would pass the rows above. The direct call
  // to operator new matters, because a compiler may remove a new-expression whose memory is not
  // used.
  EXPECT_GE(allocation_test::largest(), 4096u);
}

TEST(Net_Cache, LookupNeedsTheSameUrl) {
  Net_Cache cache;
  const Net_Cache_Key k = net_cache_key("/a123b");
  // The claim ties the key to a URL. net_cache_update takes the key alone, so the claimed URL is
  // what later lookups are held against.
  ASSERT_TRUE(net_cache_claim(&cache, k, "/a123b"));
  net_cache_update(&cache, k, {1, 2, {}});
  EXPECT_TRUE(net_cache_lookup(&cache, k, "/a123b").has_value());
  EXPECT_FALSE(net_cache_lookup(&cache, k, "/b123A").has_value()) << "same key, other URL";
  EXPECT_FALSE(net_cache_claim(&cache, k, "/b123A"));
  EXPECT_TRUE(net_cache_claim(&cache, k, "/a123b")) << "the holder may store again";
}

}  // namespace
