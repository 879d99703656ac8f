/*
 * Builds small project files in memory, writes them to a temporary folder and checks what the
 * thumbnail reader makes of them. The byte builder lays out a header, a thumbnail table and one
 * record; the tests then vary one field or the file's length and compare the error and the preview
 * that come back. The same files feed a threaded test, in which jobs hand their previews to
 * waiters through a lock, a condition and a flag. A last test reads image sizes straight from
 * hand-made PNG and JPEG headers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "qio/context.h"
#include "qio/init.h"
#include "qts/context.h"
#include "serialize/thumbnail_preview.h"
#include "support/test_support.h"

using namespace serialize;

namespace {

// A file of `size` bytes with the magic, a header size, the thumbnail table
// and one record whose JPEG lies at `jpeg`.
std::vector<u8> preview_file(u32 header_size, u32 count, Array jpeg, size_t size = 512) {
  // The count at 104 ends at byte 108, so `size` must be at least 108; a smaller vector would be
  // written past its end.
  std::vector<u8> f(size, 0);
  std::memcpy(f.data(), MAGIC, 8);
  store<u32>(f.data(), 20, header_size);
  store<u32>(f.data(), 100, 128);
  store<u32>(f.data(), 104, count);
  Thumbnail_Record r{};
  r.version = 1;
  r.frame_count = 1;
  r.fps = 60;
  r.columns = 1;
  r.rows = 1;
  r.jpeg = jpeg;
  r.manual = 1;
  // The record takes bytes 128 to 183. At size 150 it is left out while the count still says 1, so
  // the file ends inside its record.
  if (size >= 184) store(f.data(), 128, r);
  // Byte i holds i modulo 256, which shows where a read began: the JPEG's byte 99 is file byte 184
  // + 99 = 283, stored as 27.
  for (size_t i = 184; i < size; ++i) f[i] = u8(i);
  if (size > 185) f[184] = 0xff, f[185] = 0xd8;
  return f;
}

class Preview_Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool ready = qio::init(&qio::g_ctx, &qts::g_ctx);
    ASSERT_TRUE(ready);
  }
  std::string write(const std::vector<u8>& bytes) {
    const std::string p = (test_support::temp_dir() / "p.flare").string();
    // The temporary stream closes at the end of this statement, so the bytes are flushed before a
    // caller opens the path.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  }
};

}  // namespace

TEST_F(Preview_Test, ReadsTheRecordAndTheJpeg) {
  const Thumbnail_Preview_Result r = thumbnail_preview_read_from_file(&qio::g_ctx, write(preview_file(128, 1, {184, 100})));
  ASSERT_EQ(r.error, Reader_Error::None);
  ASSERT_EQ(r.preview.jpeg.size(), 100u);
  EXPECT_EQ(r.preview.jpeg[0], 0xff);
  EXPECT_EQ(r.preview.jpeg[1], 0xd8);
  EXPECT_EQ(r.preview.jpeg[99], u8(283));
  EXPECT_EQ(r.preview.frame_count, 1u);
  EXPECT_EQ(r.preview.fps, 60.0);
  EXPECT_EQ(r.preview.columns, 1u);
  EXPECT_EQ(r.preview.rows, 1u);
  EXPECT_TRUE(r.preview.manual);
  // The result is const, so a copy is destroyed; its JPEG must read as empty afterwards.
  Thumbnail_Preview p = r.preview;
  thumbnail_preview_destroy(&p);
  EXPECT_TRUE(p.jpeg.empty());
}

TEST_F(Preview_Test, FailuresGiveAnEmptyPreview) {
  std::vector<u8> wrong_magic = preview_file(128, 1, {184, 100});
  wrong_magic[0] = 'X';
  // A count of 0 is no error, just an empty preview. In the 0xFFFFFFFF row, offset plus length
  // would wrap to 183 in 32 bits and seem to lie inside the file; 184 + 400 = 584 passes the 512
  // bytes plainly.
  struct Row {
    const char* name;
    std::vector<u8> file;
    Reader_Error error;
  } rows[] = {
      {"wrong magic", wrong_magic, Reader_Error::Invalid_Header},
      {"no thumbnail", preview_file(128, 0, {184, 100}), Reader_Error::None},
      {"short file, no thumbnail", preview_file(128, 0, {}, 104 + 4), Reader_Error::None},
      {"header size 129", preview_file(129, 1, {184, 100}), Reader_Error::Invalid_Header},
      {"empty file", {}, Reader_Error::Invalid_Data},
      {"record past the end", preview_file(128, 1, {184, 100}, 150), Reader_Error::Invalid_Data},
      {"jpeg offset past the end", preview_file(128, 1, {4096, 100}), Reader_Error::Invalid_Data},
      {"jpeg length 0xFFFFFFFF", preview_file(128, 1, {184, 0xffffffffu}), Reader_Error::Invalid_Data},
      {"jpeg cut short", preview_file(128, 1, {184, 400}), Reader_Error::Invalid_Data},
  };
  // A picture far larger than a thumbnail, as its JPEG frame header says.
  std::vector<u8> huge = preview_file(128, 1, {184, 100});
  // A baseline frame header right after the two start bytes: length 17, 8 bits a sample, then
  // height and width 0x3e80 = 16000 each, and 3 components.
  const u8 frame[] = {0xff, 0xc0, 0x00, 0x11, 0x08, 0x3e, 0x80, 0x3e, 0x80, 0x03};
  std::memcpy(huge.data() + 186, frame, sizeof frame);
  const std::vector<Row> more = {{"a 16000x16000 picture", huge, Reader_Error::Invalid_Data}};
  for (const Row& r : more) {
    const Thumbnail_Preview_Result got = thumbnail_preview_read_from_file(&qio::g_ctx, write(r.file));
    EXPECT_EQ(got.error, r.error) << r.name;
    EXPECT_TRUE(got.preview.jpeg.empty()) << r.name;
  }
  for (const Row& r : rows) {
    const Thumbnail_Preview_Result got = thumbnail_preview_read_from_file(&qio::g_ctx, write(r.file));
    EXPECT_EQ(got.error, r.error) << r.name;
    EXPECT_TRUE(got.preview.jpeg.empty()) << r.name;
    EXPECT_EQ(got.preview.frame_count, 0u) << r.name;
  }
  EXPECT_EQ(thumbnail_preview_read_from_file(&qio::g_ctx, "/no/such/file.flare").error, Reader_Error::Invalid_Path);
}

// Jobs publish under the target's lock and wake the waiter, also when the
// file is missing.
TEST_F(Preview_Test, JobsPublishAndWakeTheirWaiters) {
  const std::string good = write(preview_file(128, 1, {184, 100}));
  constexpr int N = 64;
  struct Entry {
    qts::Mutex lock;
    qts::Cond cond;
    std::atomic<bool> pending{true};
    Thumbnail_Preview preview;
    Thumbnail_Preview_Target target;
  };
  // Sized once and not grown: an atomic can't be moved, and the targets hold pointers into these
  // entries.
  std::vector<Entry> entries(N);
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i) {
    Entry& e = entries[size_t(i)];
    e.target = {&qio::g_ctx, i % 2 ? good : "/no/such/file.flare", &e.lock, &e.cond, &e.pending, &e.preview};
    threads.emplace_back(thumbnail_preview_job, &e.target, 0);
  }
  for (int i = 0; i < N; ++i) {
    Entry& e = entries[size_t(i)];
    // The flag is tested with the lock held, so a job that publishes under the lock can't slip its
    // wake between the test and the wait.
    e.lock.lock();
    while (e.pending.load()) e.cond.wait(e.lock);
    EXPECT_EQ(e.preview.jpeg.size(), i % 2 ? 100u : 0u) << i;
    thumbnail_preview_destroy(&e.preview);
    e.lock.unlock();
  }
  // The entries must outlive the jobs, and destroying a thread that wasn't joined would end the
  // process.
  for (std::thread& t : threads) t.join();
}

// The size an image header states, read without decoding the image.
TEST(ThumbnailSize, ReadFromTheImageHeader) {
  auto png = [](u32 w, u32 h) {
    std::vector<u8> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (u32 v : {w, h})
      for (int s = 24; s >= 0; s -= 8) b.push_back(u8(v >> s));
    return b;
  };
  // SOI, an APP0 segment of 4 bytes, then a progressive frame header.
  auto jpeg = [](uint16_t w, uint16_t h) {
    return std::vector<u8>{0xff, 0xd8, 0xff, 0xe0, 0x00, 0x04, 0x4a, 0x46, 0xff, 0xc2, 0x00, 0x11,
                           0x08, u8(h >> 8), u8(h), u8(w >> 8), u8(w), 0x03};
  };
  std::vector<u8> cut = jpeg(8000, 8000);
  // Twelve bytes keep the frame marker and its length but drop the height and width.
  cut.resize(12);
  // Where no size can be read, the image still counts as fitting. 4096x4097 must already be
  // refused.
  const struct Row {
    const char* name;
    std::vector<u8> bytes;
    std::optional<std::array<u32, 2>> size;
    bool fits;
  } rows[] = {
      {"PNG 1280x720", png(1280, 720), std::array<u32, 2>{1280, 720}, true},
      {"PNG 16000x16000", png(16000, 16000), std::array<u32, 2>{16000, 16000}, false},
      {"PNG 4096x4097", png(4096, 4097), std::array<u32, 2>{4096, 4097}, false},
      {"JPEG 1280x720", jpeg(1280, 720), std::array<u32, 2>{1280, 720}, true},
      {"JPEG 8000x8000", jpeg(8000, 8000), std::array<u32, 2>{8000, 8000}, false},
      {"JPEG cut before its frame header", cut, std::nullopt, true},
      {"neither", {1, 2, 3}, std::nullopt, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(image_header_size(r.bytes), r.size) << r.name;
    EXPECT_EQ(thumbnail_size_fits(r.bytes), r.fits) << r.name;
  }
}
