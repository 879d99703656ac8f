// The tile conversion of read-back pixels, without GL: channel maps,
// luminance, the vertical flip, clipping to what the read and the image
// hold, the tiling of a slot and a whole batch on the task system's workers.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cstring>
#include <vector>

#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/node_records.h"
#include "qts/context.h"
#include "qts/sync.h"

namespace {

using flamelux2::Convert_Image_Job;

uint16_t h(float v) { return Imath::half(v).bits(); }
float f(uint16_t bits) {
  Imath::half x;
  x.setBits(bits);
  return float(x);
}

// Runs one job on the calling thread and checks it signals its completion.
void run_one(Convert_Image_Job job) {
  qts::Mutex mutex;
  qts::Cond cond;
  int64_t remaining = 1;
  job.mutex = &mutex;
  job.cond = &cond;
  job.remaining = &remaining;
  flamelux2::convert_image_job(&job, 0);
  EXPECT_EQ(remaining, 0);
}

template <typename T>
Convert_Image_Job job_of(const std::vector<T>& src, std::array<int32_t, 2> src_size, std::vector<T>& dst,
                         std::array<int32_t, 2> dst_size, int64_t channels, std::array<int32_t, 4> map) {
  Convert_Image_Job j;
  j.src = reinterpret_cast<const uint8_t*>(src.data());
  j.src_len = int64_t(src.size() * sizeof(T));
  j.dst = reinterpret_cast<uint8_t*>(dst.data());
  j.dst_len = int64_t(dst.size() * sizeof(T));
  j.src_size = src_size;
  j.dst_size = dst_size;
  j.tile_size = {std::min(src_size[0], 64), std::min(src_size[1], 64)};
  j.channel_map = map;
  j.luminance = std::find(map.begin(), map.end(), 3) != map.end();
  j.dst_channels = channels;
  j.half = sizeof(T) == 2;
  return j;
}

TEST(Convert_Image_Job, LuminanceOfBytes) {
  struct Case {
    std::array<uint8_t, 4> rgba;
    uint8_t luminance;
  };
  for (const Case& c :
       {Case{{255, 0, 0, 9}, 126}, Case{{0, 0, 255, 9}, 77}, Case{{0, 0, 0, 9}, 0}, Case{{255, 255, 255, 0}, 255}}) {
    std::vector<uint8_t> src(c.rgba.begin(), c.rgba.end()), dst(1, 0xEE);
    run_one(job_of(src, {1, 1}, dst, {1, 1}, 1, {3, -1, -1, -1}));
    EXPECT_EQ(int(dst[0]), int(c.luminance)) << int(c.rgba[0]) << "," << int(c.rgba[1]) << "," << int(c.rgba[2]);
  }
}

TEST(Convert_Image_Job, LuminanceOfHalvesIsNotClamped) {
  for (float v : {1.0f, 2.0f, 0.0f}) {
    std::vector<uint16_t> src{h(v), h(v), h(v), h(0.5f)}, dst(2, 0xFFFF);
    run_one(job_of(src, {1, 1}, dst, {1, 1}, 2, {3, 0, -1, -1}));
    EXPECT_EQ(f(dst[0]), v);
    EXPECT_EQ(dst[1], h(v));  // a plain channel is copied bit for bit
  }
}

TEST(Convert_Image_Job, ChannelMaps) {
  struct Case {
    std::array<int32_t, 4> map;
    std::array<uint8_t, 4> expected;
  };
  // Source pixel (10, 20, 30, 40); the destination starts at 0xEE.
  for (const Case& c : {Case{{2, 1, 0, -1}, {30, 20, 10, 0xEE}},       // B G R, alpha untouched
                        Case{{4, -1, -1, -1}, {0, 0xEE, 0xEE, 0xEE}},  // beyond the source, no luminance: 0
                        Case{{-1, 3, -1, 1}, {0xEE, 0, 0xEE, 20}}}) {  // 3 without the flag: 0
    std::vector<uint8_t> src{10, 20, 30, 40}, dst(4, 0xEE);
    Convert_Image_Job j = job_of(src, {1, 1}, dst, {1, 1}, 4, c.map);
    j.luminance = false;  // a 3 without the luminance flag writes 0
    run_one(j);
    EXPECT_EQ((std::array<uint8_t, 4>{dst[0], dst[1], dst[2], dst[3]}), c.expected)
        << c.map[0] << c.map[1] << c.map[2] << c.map[3];
  }
}

TEST(Convert_Image_Job, RowsAreFlippedAndTilesPlaced) {
  // A read of 1 x 3: bottom row 10, middle 20, top 30 (GPU order).
  std::vector<uint8_t> src{10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0};
  std::vector<uint8_t> dst(3, 0);
  run_one(job_of(src, {1, 3}, dst, {1, 3}, 1, {0, -1, -1, -1}));
  EXPECT_EQ(dst, (std::vector<uint8_t>{30, 20, 10}));  // the image's first row is the read's last

  // The right-edge tile of a 66-wide read: exactly two columns, at the
  // destination offset.
  std::vector<uint8_t> wide(66 * 4);
  for (int x = 0; x < 66; x++) wide[size_t(x) * 4] = uint8_t(x);
  std::vector<uint8_t> out(70, 0xEE);
  Convert_Image_Job j = job_of(wide, {66, 1}, out, {70, 1}, 1, {0, -1, -1, -1});
  j.src_origin = {64, 0};
  j.dst_origin = {66, 0};
  j.tile_size = {2, 1};
  run_one(j);
  EXPECT_EQ(out[65], 0xEE);
  EXPECT_EQ(out[66], 64);
  EXPECT_EQ(out[67], 65);
  EXPECT_EQ(out[68], 0xEE);
}

TEST(Convert_Image_Job, ConvertsOnlyWhatTheBuffersHold) {
  struct Case {
    const char* what;
    size_t src_rows;                  // rows the read's buffer holds (bottom-up)
    std::array<int32_t, 2> dst_size;  // the image
    size_t dst_bytes;
    std::vector<uint8_t> expected;  // the image afterwards
  };
  // A 2 x 4 read whose rows hold 1 (bottom) to 4 (top) in red.
  const std::vector<Case> cases{
      {"whole", 4, {2, 4}, 8, {4, 4, 3, 3, 2, 2, 1, 1}},
      {"read larger than its buffer", 2, {2, 4}, 8, {0xEE, 0xEE, 0xEE, 0xEE, 2, 2, 1, 1}},
      {"buffer holds nothing", 0, {2, 4}, 8, std::vector<uint8_t>(8, 0xEE)},
      {"image shorter than the read", 4, {2, 3}, 6, {4, 4, 3, 3, 2, 2}},
      {"image pixels shorter than its size", 4, {2, 4}, 5, {4, 4, 3, 3, 0xEE}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> src(c.src_rows * 2 * 4);
    for (size_t r = 0; r < c.src_rows; r++)
      for (size_t x = 0; x < 2; x++) src[(r * 2 + x) * 4] = uint8_t(r + 1);
    std::vector<uint8_t> dst(c.dst_bytes, 0xEE);  // exact sizes: ASan sees any overrun
    Convert_Image_Job j = job_of(src, {2, 4}, dst, c.dst_size, 1, {0, -1, -1, -1});
    if (src.empty()) j.src = reinterpret_cast<const uint8_t*>(&c);  // not null, but no bytes
    run_one(j);
    EXPECT_EQ(dst, c.expected) << c.what;
  }
}

// ---------------------------------------------------------------- a slot's jobs

struct Slot_Fixture {
  nodes::Node_Render_Destination rgb{"rgb", {}, 3}, alpha{"alpha", {}, 1};
  flamelux2::Export_Group_Image image_rgb{{130, 64}, 3, {}, &rgb};
  flamelux2::Export_Group_Image image_alpha{{130, 64}, 1, {}, &alpha};
  flamelux2::Readback_Buffer buffer{130 * 64 * 4, {130, 64}, false, 0, nullptr};
  flamelux2::Async_Read slot;
};

TEST(Convert_Slot, TilesPerTargetRowByRow) {
  Slot_Fixture s;
  s.slot.entries.push_back({&s.buffer, {0, 0}, {{{0, 1, 2, -1}, &s.image_rgb}, {{3, -1, -1, -1}, &s.image_alpha}}});
  const std::vector<Convert_Image_Job> jobs = flamelux2::build_convert_jobs(s.slot);
  ASSERT_EQ(jobs.size(), 6u);
  const std::array<int32_t, 6> widths{64, 64, 2, 64, 64, 2};
  for (size_t k = 0; k < jobs.size(); k++) {
    EXPECT_EQ(jobs[k].tile_size, (std::array<int32_t, 2>{widths[k], 64}));
    EXPECT_EQ(jobs[k].src_origin[0], int32_t(k % 3) * 64);
    EXPECT_EQ(jobs[k].luminance, k >= 3);  // only the map holding 3
    EXPECT_EQ(jobs[k].dst_channels, k < 3 ? 3 : 1);
  }

  s.slot.entries[0].targets.clear();
  EXPECT_TRUE(flamelux2::build_convert_jobs(s.slot).empty());
}

TEST(Convert_Slot, EntryOffsetPlacesTheSprite) {
  Slot_Fixture s;
  s.buffer.size = {40, 70};
  s.slot.entries.push_back({&s.buffer, {64, 128}, {{{0, -1, -1, -1}, &s.image_alpha}}});
  const std::vector<Convert_Image_Job> jobs = flamelux2::build_convert_jobs(s.slot);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].src_origin, (std::array<int32_t, 2>{0, 64}));
  EXPECT_EQ(jobs[1].dst_origin, (std::array<int32_t, 2>{64, 192}));
  EXPECT_EQ(jobs[1].tile_size, (std::array<int32_t, 2>{40, 6}));
}

// A whole slot of two targets over many tiles, on eight workers, against a
// reference computed pixel by pixel.
TEST(Convert_Slot, BatchOnWorkersEqualsReference) {
  // The pool ends with the test: on a machine of more than eight cores the
  // resize retires workers, and the last to retire is joined only by fini.
  struct Pool {
    Pool() {
      if (qts::g_ctx.threads.empty()) qts::init();
    }
    ~Pool() { qts::fini(); }
  } pool;
  ASSERT_TRUE(qts::resize(8));
  const int32_t w = 200, ht = 130;
  std::vector<uint16_t> src(size_t(w) * ht * 4);
  for (size_t i = 0; i < src.size(); i++) src[i] = h(float((i * 7) % 512) / 64.0f);
  nodes::Node_Render_Destination rgba{"rgba", {}, 4}, lum{"lum", {}, 1};
  std::vector<uint16_t> a(size_t(w) * ht * 4, 0x7C01), b(size_t(w) * ht, 0x7C01);
  flamelux2::Export_Group_Image ia{{w, ht}, 8, {reinterpret_cast<uint8_t*>(a.data()), a.size() * 2}, &rgba};
  flamelux2::Export_Group_Image ib{{w, ht}, 2, {reinterpret_cast<uint8_t*>(b.data()), b.size() * 2}, &lum};
  flamelux2::Readback_Buffer buffer{int64_t(src.size() * 2), {w, ht}, true, 0, src.data()};
  flamelux2::Async_Read slot;
  slot.entries.push_back({&buffer, {0, 0}, {{{2, 1, 0, -1}, &ia}, {{3, -1, -1, -1}, &ib}}});
  std::vector<Convert_Image_Job> jobs = flamelux2::build_convert_jobs(slot);
  EXPECT_EQ(jobs.size(), 2u * 4 * 3);
  flamelux2::run_convert_jobs(&qts::g_ctx, jobs);

  for (int32_t y = 0; y < ht; y++)
    for (int32_t x = 0; x < w; x++) {
      const uint16_t* p = &src[(size_t(ht - 1 - y) * w + size_t(x)) * 4];
      const uint16_t* q = &a[(size_t(y) * w + size_t(x)) * 4];
      ASSERT_EQ(q[0], p[2]) << x << "," << y;
      ASSERT_EQ(q[1], p[1]);
      ASSERT_EQ(q[2], p[0]);
      ASSERT_EQ(q[3], 0x7C01);  // not mapped: untouched
      const float l = 0.2126f * f(p[0]) + 0.7152f * f(p[1]) + 0.0722f * f(p[2]);
      ASSERT_EQ(b[size_t(y) * w + size_t(x)], h(l));
    }
}

}  // namespace
