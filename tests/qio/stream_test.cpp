// Streams and the block cache over the counting fake kind.
#include <numeric>

#include "qio/context.h"
#include "qio/stream.h"
#include "qio_fixture.h"

using namespace qio;
using qio_test::Call;
using qio_test::Fake_Store;

namespace {

// Tests count in this unit because the cache sizes they exercise are whole MiB; both constants are
// uint64_t so that products such as 9 * BLOCK stay in 64 bits.
constexpr uint64_t MiB = 1024 * 1024;
// The unit in which the cached streams load, evict and write back. Expected offsets and sizes
// below are computed from it, so it has to match the cache's own block size. Eight blocks are held
// at once, which makes 16 MiB.
constexpr uint64_t BLOCK = 2 * MiB;

// Test bytes that depend on their position. i * 7 alone repeats every 256 bytes, so the shifted
// term adds one for each further 8 KiB: with seed 1, byte 0 is 1 and byte 8192 is 2.
std::vector<uint8_t> pattern(uint64_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (uint64_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 13));
  return v;
}

// Keeps the order of the calls, so comparing the result with a literal list checks the sequence as
// well as the amounts.
std::vector<uint64_t> sizes(const std::vector<Call>& calls) {
  std::vector<uint64_t> out;
  for (const Call& c : calls) out.push_back(c.size);
  return out;
}

std::vector<uint64_t> offsets(const std::vector<Call>& calls) {
  std::vector<uint64_t> out;
  for (const Call& c : calls) out.push_back(c.offset);
  return out;
}

const Stream_Flags CACHED_READ{Stream_Flag::READ, Stream_Flag::CACHED};

// Gives the suite its own name. GoogleTest builds a new fixture for each test, so the store starts
// without files, calls or a capacity limit, and counters begin at zero.
class Streams : public qio_test::Qio {};

}  // namespace

// Neither stream is cached, so each transfer of the copy shows up as one call in the store.
TEST_F(Streams, CopyGoesInWholeBuffersThenFallingPowersOfTwo) {
  store.files["src"] = pattern(300000);
  Mount* m = mount_fake(&store);
  Stream* src = stream_open_file_on(&ctx, m, "src", {Stream_Flag::READ});
  Stream* dst = stream_open_file_on(&ctx, m, "dst", {Stream_Flag::WRITE, Stream_Flag::CREATE});
  ASSERT_TRUE(src && dst);
  ASSERT_TRUE(stream_copy(dst, src, 300000));
  // 300000 is one buffer of 262144 plus 37856, and the rest is split into its powers of two: 32768
  // + 4096 + 512 + 256 + 128 + 64 + 32. Reads and writes must pair up in the same sizes.
  const std::vector<uint64_t> pairs{262144, 32768, 4096, 512, 256, 128, 64, 32};
  EXPECT_EQ(sizes(store.of("read")), pairs);
  EXPECT_EQ(sizes(store.of("write")), pairs);
  EXPECT_EQ(store.files["dst"], store.files["src"]);
  // Both positions moved by the count: the next byte of the source is past its end.
  uint8_t b = 0;
  EXPECT_FALSE(stream_read(src, &b, 1));
  EXPECT_TRUE(stream_copy(dst, src, 0));  // nothing to move, even on a failed source
  EXPECT_TRUE(stream_close(dst));
  EXPECT_FALSE(stream_close(src));  // it failed at the end of its data
}

// Reads single bytes to steer the hit counts, then looks at which block offsets the store was
// asked for. A read request means the block was not held.
TEST_F(Streams, NinthBlockEvictsFewestHitsEarliestLoadedOnTies) {
  store.files["f"] = pattern(9 * BLOCK);
  Mount* m = mount_fake(&store);
  Stream* s = stream_open_file_on(&ctx, m, "f", CACHED_READ);
  ASSERT_TRUE(s);
  uint8_t b = 0;
  auto touch = [&](uint64_t block) { return stream_read_at(s, &b, 1, block * BLOCK + 5) == 1; };
  for (uint64_t k = 0; k < 8; ++k) ASSERT_TRUE(touch(k));  // loads, no hits yet
  // Hits: every block once, except 3 and 5; block 0 twice.
  for (uint64_t k : {0, 0, 1, 2, 4, 6, 7}) ASSERT_TRUE(touch(k));
  // Eight one-byte reads loaded eight whole blocks, so the statistic counts what came from the
  // mount and not what the caller asked for.
  Mount_Statistics& st = mount_private(m)->statistics;
  EXPECT_EQ(st.rd_bytes.load(), 8 * BLOCK) << "hits add nothing";
  // Drops the eight loading reads so that the lists below hold only what happens from the ninth
  // block on.
  store.calls.clear();
  ASSERT_TRUE(touch(8));  // evicts 3: fewest hits, loaded before 5
  // Block 5 has to be tried before 3 is read again: loading 3 needs a victim too, and without this
  // hit 5 would be the earliest loaded block with no hits.
  ASSERT_TRUE(touch(5));  // still held
  EXPECT_EQ(offsets(store.of("read")), (std::vector<uint64_t>{8 * BLOCK}));
  ASSERT_TRUE(touch(3));  // loaded again
  EXPECT_EQ(offsets(store.of("read")), (std::vector<uint64_t>{8 * BLOCK, 3 * BLOCK}));
  EXPECT_EQ(b, store.files["f"][3 * BLOCK + 5]);
  EXPECT_TRUE(stream_close(s));
}

// The file is larger than the 16 MiB the cache holds, so blocks are evicted on the way. Unmodified
// blocks must be dropped without a write, and none may be loaded twice.
TEST_F(Streams, LargeReadLoadsEveryBlockOnceAndNeverWrites) {
  const uint64_t size = 20 * MiB + 123;
  store.files["big"] = pattern(size, 9);
  Mount* m = mount_fake(&store);
  Stream* s = stream_open_file_on(&ctx, m, "big", CACHED_READ);
  ASSERT_TRUE(s);
  std::optional<std::vector<uint8_t>> all = stream_read_all(s);
  ASSERT_TRUE(all);
  EXPECT_TRUE(*all == store.files["big"]);
  EXPECT_TRUE(stream_close(s));
  std::vector<uint64_t> starts = offsets(store.of("read"));
  // 20 MiB + 123 is ten whole blocks and a tail of 123 bytes, hence eleven loads. The tail counts
  // as 123 in rd_bytes, which is why the sum equals the file size exactly.
  std::vector<uint64_t> expected(11);
  for (uint64_t k = 0; k < expected.size(); ++k) expected[k] = k * BLOCK;
  EXPECT_EQ(starts, expected);
  const Mount_Statistics& st = mount_private(m)->statistics;
  EXPECT_EQ(st.rd_bytes.load(), size);
  EXPECT_EQ(st.wr_bytes.load(), 0u);
  EXPECT_TRUE(store.of("truncate").empty());
  EXPECT_TRUE(store.of("write").empty());
}

TEST_F(Streams, WriteLargerThanTheCacheReachesTheStoreInWholeBlocks) {
  Mount* m = mount_fake(&store);
  const uint64_t size = 20 * MiB + 5;
  const std::vector<uint8_t> bytes = pattern(size, 3);
  Stream* s = stream_open_file_on(&ctx, m, "out", {Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::CACHED});
  ASSERT_TRUE(s);
  ASSERT_TRUE(stream_write(s, bytes.data(), size));
  // Eleven blocks were touched and eight fit, so part of the data is still only in the cache. The
  // size must include it before the close writes it back.
  EXPECT_EQ(stream_size(s), std::optional<uint64_t>(size));
  ASSERT_TRUE(stream_close(s));
  EXPECT_TRUE(store.files["out"] == bytes);
  std::vector<uint64_t> written = sizes(store.of("write"));
  std::vector<uint64_t> expected(10, BLOCK);
  expected.push_back(5);
  // Some blocks leave by eviction and the rest at the close. Sorting keeps the test independent of
  // that order; it checks only that there are ten full blocks and one of 5 bytes.
  std::sort(written.begin(), written.end(), std::greater<>());
  EXPECT_EQ(written, expected);
  EXPECT_EQ(mount_private(m)->statistics.wr_bytes.load(), size);
}

// The file exists, so a refusal can only come from the flags: append together with read and cache,
// append alone, or no read, write or append at all.
TEST_F(Streams, FlagSetsThatCannotOpenFailBeforeTheMount) {
  store.files["f"] = pattern(10);
  Mount* m = mount_fake(&store);
  const Stream_Flags refused[] = {
      {Stream_Flag::READ, Stream_Flag::APPEND, Stream_Flag::CACHED},
      {Stream_Flag::APPEND},
      {Stream_Flag::CREATE, Stream_Flag::CACHED},
      {},
  };
  for (Stream_Flags f : refused) {
    EXPECT_EQ(stream_open_file_on(&ctx, m, "f", f), nullptr) << int(f.bits);
  }
  EXPECT_TRUE(store.calls.empty());
  const Mount_Statistics& st = mount_private(m)->statistics;
  EXPECT_EQ(st.total_files.load() + st.opened_files.load() + st.rd_bytes.load() + st.wr_bytes.load(), 0u);
}

TEST_F(Streams, OpenAndCloseKeepTheCounters) {
  store.files["f"] = pattern(10);
  Mount* m = mount_fake(&store);
  const Mount_Statistics& st = mount_private(m)->statistics;
  Stream* a = stream_open_file_on(&ctx, m, "f", {Stream_Flag::READ});
  Stream* b = stream_open_file_on(&ctx, m, "f", CACHED_READ);
  // A failed open must change neither counter: opened_files follows the streams open now, while
  // total_files counts successful opens and does not go down on close.
  EXPECT_EQ(stream_open_file_on(&ctx, m, "missing", {Stream_Flag::READ}), nullptr);
  EXPECT_EQ(st.opened_files.load(), 2u);
  EXPECT_EQ(st.total_files.load(), 2u);
  EXPECT_TRUE(stream_close(a));
  EXPECT_TRUE(stream_close(b));
  EXPECT_EQ(st.opened_files.load(), 0u);
  EXPECT_EQ(st.total_files.load(), 2u);
  EXPECT_EQ(ctx.mounts.size(), 2u) << "a mount without AUTO_UNMOUNT stays";
}

// Shortens a file and grows it back to 5 MiB through a cached stream. Everything between the cut
// and the new end must read as zero, whether the old bytes were in a held block or in the store.
TEST_F(Streams, TruncatedBytesNeverReappear) {
  store.files["old"] = std::vector<uint8_t>(5 * MiB, 0xCD);
  Mount* m = mount_fake(&store);
  const Stream_Flags rw{Stream_Flag::READ, Stream_Flag::WRITE, Stream_Flag::CACHED};

  struct Case {
    const char* name;
    bool fresh;      // written through the stream rather than already in the file
    uint64_t cut;    // the shorter length
  };
  for (Case c : {Case{"held block straddles the cut", true, MiB + 10}, Case{"file bytes past the cut", false, MiB + 10},
                 Case{"cut on a block boundary", false, BLOCK}}) {
    SCOPED_TRACE(c.name);
    std::string name = c.fresh ? "new" : "old";
    // The case before left this file cut and zero-filled, so it is filled again; otherwise the
    // check for 0xCD in front of the cut would fail.
    if (!c.fresh) store.files["old"] = std::vector<uint8_t>(5 * MiB, 0xCD);
    Stream* s = stream_open_file_on(&ctx, m, name,
                                    c.fresh ? rw | Stream_Flag::CREATE : rw);
    ASSERT_TRUE(s);
    if (c.fresh) {
      std::vector<uint8_t> bytes(3 * MiB, 0xAB);
      ASSERT_TRUE(stream_write(s, bytes.data(), bytes.size()));
    } else {
      uint8_t b;
      // Offset 4 MiB + 1 lies in block 2, beyond both cuts. If the truncation left that block in
      // the cache, its 0xCD bytes would return when the file grows.
      ASSERT_EQ(stream_read_at(s, &b, 1, 2 * BLOCK + 1), 1u);  // hold a block past the cut
    }
    uint8_t expect = c.fresh ? 0xAB : 0xCD;
    ASSERT_TRUE(stream_truncate(s, c.cut));
    ASSERT_TRUE(stream_truncate(s, 5 * MiB));
    std::optional<std::vector<uint8_t>> all = stream_read_all(s);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 5 * MiB);
    EXPECT_EQ(std::count(all->begin(), all->begin() + c.cut, expect), int64_t(c.cut));
    EXPECT_EQ(std::count(all->begin() + c.cut, all->end(), 0), int64_t(5 * MiB - c.cut));
    ASSERT_TRUE(stream_close(s));
    // Looks at the store itself after the close, because zeros served from the cache could hide
    // old bytes remaining in the file.
    const std::vector<uint8_t>& file = store.files[name];
    ASSERT_EQ(file.size(), 5 * MiB);
    EXPECT_EQ(std::count(file.begin() + c.cut, file.end(), 0), int64_t(5 * MiB - c.cut)) << "in the file";
  }
}

TEST_F(Streams, WriteToReadOnlyCachedStreamMovesNothing) {
  store.files["f"] = pattern(100);
  Mount* m = mount_fake(&store);
  Stream* s = stream_open_file_on(&ctx, m, "f", CACHED_READ);
  ASSERT_TRUE(s);
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(stream_write_at(s, b, 4, 0), 0u);
  uint8_t zero = 0;
  EXPECT_FALSE(stream_read(s, &zero, 0)) << "the refused write cleared good";
  // Makes the stream usable again, so that the next failure comes from the write itself and not
  // from the state left by the first one.
  stream_reset(s);
  EXPECT_FALSE(stream_write(s, b, 4));
  EXPECT_FALSE(stream_close(s));
  EXPECT_EQ(store.files["f"], pattern(100));
  EXPECT_TRUE(store.of("write").empty());
}

// 3 MiB fit in two cached blocks, so the write succeeds and the store's limit is met only when the
// close writes them back. The close result is the only place where the caller learns of the loss.
TEST_F(Streams, FailedWriteBackFailsTheCloseAndRemovesOnFailure) {
  store.capacity = MiB;  // the store takes one MiB and no more
  Mount* m = mount_fake(&store);
  const std::vector<uint8_t> bytes = pattern(3 * MiB);
  const Stream_Flags base{Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::CACHED};
  struct Case {
    const char* name;
    Stream_Flags flags;
    bool file_stays;
  };
  for (Case c : {Case{"kept", base, true}, Case{"removed", base | Stream_Flag::REMOVE_ON_FAILURE, false}}) {
    SCOPED_TRACE(c.name);
    Stream* s = stream_open_file_on(&ctx, m, c.name, c.flags);
    ASSERT_TRUE(s);
    ASSERT_TRUE(stream_write(s, bytes.data(), bytes.size())) << "the cache takes it";
    EXPECT_FALSE(stream_close(s));
    EXPECT_EQ(store.files.contains(c.name), c.file_stays);
  }
  // Only successful transfers: the file stays.
  store.capacity = UINT64_MAX;
  Stream* s = stream_open_file_on(&ctx, m, "good", base | Stream_Flag::REMOVE_ON_FAILURE);
  ASSERT_TRUE(s && stream_write(s, bytes.data(), bytes.size()));
  EXPECT_TRUE(stream_close(s));
  EXPECT_EQ(store.files["good"], bytes);
}

// Eight modified blocks fill the cache. The ninth needs room, but the victim cannot be written, so
// the write must fail and the victim's data must stay in memory.
TEST_F(Streams, EvictionThatCannotWriteBackKeepsTheBlock) {
  store.capacity = MiB;
  Mount* m = mount_fake(&store);
  Stream* s = stream_open_file_on(&ctx, m, "f", {Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::CACHED});
  ASSERT_TRUE(s);
  std::vector<uint8_t> block(BLOCK, 0x11);
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(stream_write(s, block.data(), block.size()));
  EXPECT_FALSE(stream_write(s, block.data(), 1)) << "a ninth block needs a victim that cannot be stored";
  store.capacity = UINT64_MAX;  // the store recovers: the kept blocks still reach it
  // The refused write left the stream failed, and closing a failed stream returns false. The final
  // comparison also shows that the refused byte did not lengthen the file.
  stream_reset(s);
  EXPECT_TRUE(stream_close(s));
  EXPECT_EQ(store.files["f"], std::vector<uint8_t>(8 * BLOCK, 0x11));
}

// Runs uncached and cached, which must behave alike. On ten bytes, -22 from the end gives -12 and
// 7 from position 4 gives 11; both are refused without failing the stream, while a read past the
// end fails it.
TEST_F(Streams, SeekAndZeroLengthReads) {
  store.files["ten"] = pattern(10);
  Mount* m = mount_fake(&store);
  for (Stream_Flags f : {Stream_Flags{Stream_Flag::READ}, CACHED_READ}) {
    SCOPED_TRACE(int(f.bits));
    Stream* s = stream_open_file_on(&ctx, m, "ten", f);
    ASSERT_TRUE(s);
    ASSERT_TRUE(stream_seek(s, 4, Seek_From::START));
    EXPECT_FALSE(stream_seek(s, -22, Seek_From::END));
    EXPECT_FALSE(stream_seek(s, 7, Seek_From::CURRENT)) << "past the end";
    uint8_t b = 0;
    ASSERT_TRUE(stream_read(s, &b, 1));
    EXPECT_EQ(b, pattern(10)[4]) << "failed seeks left the position";
    // The end itself is a valid position: an empty read succeeds there, and only asking for a byte
    // fails.
    EXPECT_TRUE(stream_seek(s, 0, Seek_From::END));
    EXPECT_TRUE(stream_read(s, &b, 0));
    EXPECT_FALSE(stream_read(s, &b, 1)) << "at the end";
    EXPECT_FALSE(stream_read(s, &b, 0)) << "a failed stream fails even empty reads";
    EXPECT_FALSE(stream_seek(s, 0, Seek_From::START));
    EXPECT_FALSE(stream_close(s));
  }
}

TEST_F(Streams, ValuesRoundTripInHostOrder) {
  Mount* m = mount_fake(&store);
  Stream* w = stream_open_file_on(&ctx, m, "v", {Stream_Flag::WRITE, Stream_Flag::CREATE});
  ASSERT_TRUE(w);
  ASSERT_TRUE(stream_write_value<int32_t>(w, -5));
  ASSERT_TRUE(stream_write_value<uint8_t>(w, 200));
  ASSERT_TRUE(stream_write_value<int64_t>(w, int64_t(1) << 40));
  ASSERT_TRUE(stream_write_value<float>(w, 1.5f));
  ASSERT_TRUE(stream_write_value<double>(w, -0.25));
  ASSERT_TRUE(stream_write_value<uint8_t>(w, 0x7F));
  ASSERT_TRUE(stream_close(w));
  // Values are stored back to back without padding, 26 bytes in all, so the 8-byte integer starts
  // at offset 5.
  EXPECT_EQ(store.files["v"].size(), 4u + 1 + 8 + 4 + 8 + 1);
  Stream* r = stream_open_file_on(&ctx, m, "v", CACHED_READ);
  int32_t i = 0;
  uint8_t u = 0;
  int64_t l = 0;
  float f = 0;
  double d = 0;
  ASSERT_TRUE(stream_read_value(r, &i) && stream_read_value(r, &u) && stream_read_value(r, &l) &&
              stream_read_value(r, &f) && stream_read_value(r, &d));
  EXPECT_EQ(i, -5);
  EXPECT_EQ(u, 200);
  EXPECT_EQ(l, int64_t(1) << 40);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, -0.25);
  int32_t partial = -1;
  EXPECT_FALSE(stream_read_value(r, &partial)) << "one byte left";
  // The target is zeroed before the read, so the old -1 does not show through. The byte lands in
  // the lowest address, which gives 0x7F on a little-endian host.
  EXPECT_EQ(partial, 0x7F) << "the one byte that arrived, over zero";
  stream_close(r);
}

// The stream with REMOVE_ON_CLOSE is closed last, so its close has to remove the file while the
// mount still exists and only then unmount. After that m must not be used; the store is a fixture
// member and can still be inspected.
TEST_F(Streams, LastCloseOnAutoUnmountMountRemovesThenUnmounts) {
  store.files["pipe"] = pattern(4);
  Mount* m = mount(&ctx, "pid:7", {Mount_Flag::READ, Mount_Flag::AUTO_UNMOUNT}, &qio_test::fake_kind,
                   qio_test::fake_request(&store));
  ASSERT_TRUE(m);
  Stream* a = stream_open_file_on(&ctx, m, "pipe", {Stream_Flag::READ, Stream_Flag::REMOVE_ON_CLOSE});
  Stream* b = stream_open_file_on(&ctx, m, "pipe", {Stream_Flag::READ});
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(stream_close(b));
  EXPECT_EQ(ctx.mounts.size(), 2u) << "one file still open";
  EXPECT_TRUE(stream_close(a));
  EXPECT_EQ(ctx.mounts.size(), 1u);
  EXPECT_EQ(store.finis, 1);
  EXPECT_EQ(store.calls.back(), (Call{"remove", 0, 0, "pipe"})) << "the removal reached the mount";
  EXPECT_FALSE(store.files.contains("pipe"));
}
