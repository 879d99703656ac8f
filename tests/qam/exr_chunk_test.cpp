// EXR chunks whose data does not give every byte their lines need, in every
// compression OpenEXR writes: each such file is refused naming the file and
// the chunk, as OpenEXR refuses it, and no byte the file did not give
// reaches a picture.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <Imath/half.h>
#include <zlib.h>

#include <cstring>

#include "image_files.h"
#include "support/log_recorder.h"

namespace {

using namespace image_files;

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A single-part scanline file as its pieces: the header, and the chunks in
// the order of the offset table (each: line, data size, data).
struct Exr_File {
  std::vector<uint8_t> header;
  std::vector<std::vector<uint8_t>> chunks;  // the data of each chunk
  std::vector<int32_t> lines;                // the first line of each chunk
};

Exr_File split_file(const std::vector<uint8_t>& bytes, size_t chunk_count) {
  Exr_File f;
  size_t at = 8;
  while (bytes.at(at) != 0) {  // attributes: name, type, size, value
    while (bytes.at(at) != 0) ++at;
    ++at;
    while (bytes.at(at) != 0) ++at;
    ++at;
    at += 4 + u32_at(bytes, at);
  }
  ++at;
  f.header.assign(bytes.begin(), bytes.begin() + ptrdiff_t(at));
  for (size_t c = 0; c < chunk_count; ++c) {
    uint64_t offset;
    std::memcpy(&offset, bytes.data() + at + 8 * c, 8);
    const uint32_t size = u32_at(bytes, size_t(offset) + 4);
    f.lines.push_back(int32_t(u32_at(bytes, size_t(offset))));
    f.chunks.emplace_back(bytes.begin() + ptrdiff_t(offset) + 8, bytes.begin() + ptrdiff_t(offset) + 8 + size);
  }
  return f;
}

std::vector<uint8_t> join_file(const Exr_File& f) {
  std::vector<uint8_t> out = f.header;
  uint64_t offset = out.size() + 8 * f.chunks.size();
  for (const std::vector<uint8_t>& c : f.chunks) {
    out.resize(out.size() + 8);
    std::memcpy(out.data() + out.size() - 8, &offset, 8);
    offset += 8 + c.size();
  }
  for (size_t c = 0; c < f.chunks.size(); ++c) {
    const size_t at = out.size();
    out.resize(at + 8);
    put_u32(out, at, uint32_t(f.lines[c]));
    put_u32(out, at + 4, uint32_t(f.chunks[c].size()));
    out.insert(out.end(), f.chunks[c].begin(), f.chunks[c].end());
  }
  return out;
}

std::vector<uint8_t> inflate_all(const std::vector<uint8_t>& in, size_t size) {
  std::vector<uint8_t> out(size);
  uLongf n = uLongf(size);
  EXPECT_EQ(uncompress(out.data(), &n, in.data(), uLong(in.size())), Z_OK);
  out.resize(n);
  return out;
}
std::vector<uint8_t> deflate_all(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(compressBound(uLong(in.size())));
  uLongf n = uLongf(out.size());
  EXPECT_EQ(compress(out.data(), &n, in.data(), uLong(in.size())), Z_OK);
  out.resize(n);
  return out;
}

// Run-length bytes: a negative count c is followed by -c bytes as they are,
// any other count c by one byte repeated c + 1 times.
std::vector<uint8_t> rle_decode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < in.size();) {
    const int count = int8_t(in[i++]);
    if (count < 0) {
      out.insert(out.end(), in.begin() + ptrdiff_t(i), in.begin() + ptrdiff_t(i) - count);
      i += size_t(-count);
    } else {
      out.insert(out.end(), size_t(count) + 1, in[i++]);
    }
  }
  return out;
}
std::vector<uint8_t> rle_encode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  size_t literal = 0;  // where the bytes not yet written start
  auto flush = [&](size_t end) {
    for (size_t i = literal; i < end; i += 127) {
      const size_t n = std::min<size_t>(127, end - i);
      out.push_back(uint8_t(-int(n)));
      out.insert(out.end(), in.begin() + ptrdiff_t(i), in.begin() + ptrdiff_t(i + n));
    }
  };
  for (size_t i = 0; i < in.size();) {
    size_t run = 1;
    while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
    if (run < 3) {
      i += run;
      continue;
    }
    flush(i);
    out.push_back(uint8_t(run - 1));
    out.push_back(in[i]);
    i += run;
    literal = i;
  }
  flush(in.size());
  return out;
}

// 19 x 11 RGBA, distinct values everywhere, as OpenEXR writes it.
void write_rgba(const std::string& path, Imf::Compression compression, Imf::PixelType type) {
  const int w = 19, h = 11;
  Imf::Header header(w, h);
  header.compression() = compression;
  std::vector<float> values(size_t(w * h * 4));
  // Runs of one value, so that every compression packs the chunks smaller.
  for (size_t i = 0; i < values.size(); ++i) values[i] = 0.25f * float(i / 24 % 5) + float(i % 4);
  std::vector<Imath::half> halves(values.begin(), values.end());
  Imf::FrameBuffer fb;
  const char* letters[] = {"R", "G", "B", "A"};
  for (int k = 0; k < 4; ++k) {
    header.channels().insert(letters[k], Imf::Channel(type));
    char* base = type == Imf::HALF ? reinterpret_cast<char*>(halves.data() + k) : reinterpret_cast<char*>(values.data() + k);
    const size_t e = type == Imf::HALF ? 2 : 4;
    fb.insert(letters[k], Imf::Slice(type, base, 4 * e, 4 * e * size_t(w)));
  }
  Imf::OutputFile out(path.c_str(), header);
  out.setFrameBuffer(fb);
  out.writePixels(h);
}

TEST(Exr_Chunks, ChunkShortOfItsLinesIsRefusedNamingFileAndChunk) {
  struct Case {
    const char* file;
    Imf::Compression compression;
    Imf::PixelType type;
    int lines;  // per chunk
    // The chunk's data 2 bytes short of its lines: stored bytes cut, or the
    // compressed stream of 2 bytes fewer.
    enum { CUT, ZLIB, RLE, EMPTY } how;
    // What the one error says after the file's name; null: the chunk.
    const char* says = nullptr;
  } cases[] = {
      {"short_none.exr", Imf::NO_COMPRESSION, Imf::FLOAT, 1, Case::CUT},
      {"short_rle.exr", Imf::RLE_COMPRESSION, Imf::FLOAT, 1, Case::RLE},
      {"short_zips.exr", Imf::ZIPS_COMPRESSION, Imf::FLOAT, 1, Case::ZLIB},
      {"short_zip.exr", Imf::ZIP_COMPRESSION, Imf::FLOAT, 16, Case::ZLIB},
      {"short_pxr24.exr", Imf::PXR24_COMPRESSION, Imf::FLOAT, 16, Case::ZLIB},
      {"short_piz.exr", Imf::PIZ_COMPRESSION, Imf::FLOAT, 32, Case::CUT},
      {"short_b44.exr", Imf::B44_COMPRESSION, Imf::HALF, 32, Case::CUT},
      {"short_b44a.exr", Imf::B44A_COMPRESSION, Imf::HALF, 32, Case::CUT},
      {"empty_zips.exr", Imf::ZIPS_COMPRESSION, Imf::FLOAT, 1, Case::EMPTY, "has no valid chunk for line 0 of part 0"},
      {"empty_piz.exr", Imf::PIZ_COMPRESSION, Imf::FLOAT, 32, Case::EMPTY, "has no valid chunk for line 0 of part 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string whole = out_path(std::string("whole_") + c.file);
    write_rgba(whole, c.compression, c.type);
    Exr_File f = split_file(file_bytes(whole), size_t((11 + c.lines - 1) / c.lines));
    std::vector<uint8_t>& first = f.chunks[0];
    // PXR24 keeps 24 bits of a float.
    const size_t sample = c.type == Imf::HALF ? 2 : c.compression == Imf::PXR24_COMPRESSION ? 3 : 4;
    const size_t raw = 19 * 4 * sample * size_t(std::min(c.lines, 11));
    if (c.how == Case::CUT || c.how == Case::EMPTY) {
      first.resize(c.how == Case::CUT ? first.size() - 2 : 0);
    } else {
      // A chunk that would not pack smaller is stored as it is.
      std::vector<uint8_t> decoded = first.size() == raw ? first : c.how == Case::ZLIB ? inflate_all(first, raw)
                                                                                        : rle_decode(first);
      ASSERT_EQ(decoded.size(), raw);
      decoded.resize(decoded.size() - 2);
      first = c.how == Case::ZLIB ? deflate_all(decoded) : rle_encode(decoded);
    }
    const std::string path = out_path(c.file);
    put_file(path, join_file(f));

    test_support::Log_Recorder log;
    qam::Image* image = read_with(qam::image_read_exr, path);
    EXPECT_EQ(image, nullptr);
    if (image != nullptr) qam::image_free(image, heap);
    const std::vector<std::string> errors = log.errors();
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    const std::string named =
        c.says != nullptr
            ? fmt::format("EXR file '{}' {}", path, c.says)
            : fmt::format("EXR file '{}' is refused: chunk 0 of part 0 (lines 0 to {})", path, std::min(c.lines, 11) - 1);
    EXPECT_EQ(errors[0].substr(0, named.size()), named) << errors[0];
  }
}

}  // namespace
