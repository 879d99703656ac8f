// Byte carriers of the VDB reader and writer, and their asset-manager
// procedures.
#include <algorithm>
#include <cstring>

#include "qam/vdb.h"
#include "qio/stream.h"

namespace qam {

namespace {

// ---------------------------------------------------------------- memory

bool memory_read(void* data, void* dst, uint64_t size) {
  auto* r = static_cast<Vdb_Memory_Reader*>(data);
  // The size is compared with the bytes left rather than added to the position, so a huge size
  // cannot wrap around. This relies on position never passing the end, which read, skip and seek
  // keep. With 10 bytes and position 8, a read of 3 fails because 3 > 2, and every later read
  // fails too.
  if (!r->good || size > r->bytes.size() - r->position) {
    r->good = false;
    return false;
  }
  // An empty vector may give a null data pointer, which memcpy must not get even for zero bytes.
  if (size) std::memcpy(dst, r->bytes.data() + r->position, size);
  r->position += size;
  return true;
}

bool memory_skip(void* data, uint64_t size) {
  auto* r = static_cast<Vdb_Memory_Reader*>(data);
  if (!r->good || size > r->bytes.size() - r->position) {
    r->good = false;
    return false;
  }
  r->position += size;
  return true;
}

uint64_t memory_remaining(void* data) {
  auto* r = static_cast<Vdb_Memory_Reader*>(data);
  return r->good ? r->bytes.size() - r->position : 0;
}

uint64_t memory_read_position(void* data) { return static_cast<Vdb_Memory_Reader*>(data)->position; }

bool memory_read_seek(void* data, uint64_t position) {
  auto* r = static_cast<Vdb_Memory_Reader*>(data);
  // Seeking to the very end is allowed. A refused seek leaves the reader good, unlike a refused
  // read or skip.
  if (!r->good || position > r->bytes.size()) return false;
  r->position = position;
  return true;
}

bool memory_write(void* data, const void* src, uint64_t size) {
  auto* w = static_cast<Vdb_Memory_Writer*>(data);
  // After a seek back, bytes are overwritten in place and the vector grows only for what passes
  // its end: 8 bytes written at 96 of 100 make it 104.
  if (w->position + size > w->bytes.size()) w->bytes.resize(w->position + size);
  if (size) std::memcpy(w->bytes.data() + w->position, src, size);
  w->position += size;
  return true;
}

uint64_t memory_position(void* data) { return static_cast<Vdb_Memory_Writer*>(data)->position; }
uint64_t memory_size(void* data) { return static_cast<Vdb_Memory_Writer*>(data)->bytes.size(); }

bool memory_seek(void* data, uint64_t position) {
  auto* w = static_cast<Vdb_Memory_Writer*>(data);
  if (position > w->bytes.size()) return false;
  w->position = position;
  return true;
}

// ---------------------------------------------------------------- streams

uint64_t stream_carrier_size(void* data) {
  auto size = qio::stream_size(static_cast<Vdb_Stream_Carrier*>(data)->stream);
  // An unknown size counts as 0, so stream_carrier_seek then accepts only position 0.
  return size ? *size : 0;
}

// Bytes left to read; 0 while the stream is not ready (a download still
// running), which the reader takes for a short file.
uint64_t stream_carrier_remaining(void* data) {
  auto* c = static_cast<Vdb_Stream_Carrier*>(data);
  if (c->failed || !qio::stream_ready(c->stream)) return 0;
  if (!c->sized) {
    std::optional<uint64_t> size = qio::stream_size(c->stream);
    if (!size) return 0;
    // The size is taken once and kept; the refill in stream_carrier_read depends on it.
    c->size = *size;
    c->sized = true;
  }
  return c->size > c->position ? c->size - c->position : 0;
}

// Reads exactly `size` bytes at `offset` of the stream, in as many calls as
// the stream needs.
bool read_exactly(qio::Stream* stream, uint8_t* dst, uint64_t size, uint64_t offset) {
  for (uint64_t done = 0; done < size;) {
    uint64_t n = qio::stream_read_at(stream, dst + done, size - done, offset + done);
    // A call that yields nothing ends the loop, which would otherwise never finish.
    if (n == 0) return false;
    done += n;
  }
  return true;
}

bool stream_carrier_read(void* data, void* dst, uint64_t size) {
  auto* c = static_cast<Vdb_Stream_Carrier*>(data);
  if (size == 0) return !c->failed && qio::stream_ready(c->stream);
  // Besides checking the range, this call fills in c->size. It also ensures that a refill below
  // gets at least the bytes still wanted.
  if (size > stream_carrier_remaining(data)) {
    c->failed = true;
    return false;
  }
  auto* out = static_cast<uint8_t*>(dst);
  while (size > 0) {
    const uint64_t end = c->buffer_start + c->buffer.size();
    if (c->position >= c->buffer_start && c->position < end) {
      // With a span of 1000 to 1099, a read of 30 at 1090 copies 10 here and leaves 20 for the
      // next pass.
      const uint64_t n = std::min(size, end - c->position);
      std::memcpy(out, c->buffer.data() + (c->position - c->buffer_start), n);
      out += n;
      size -= n;
      c->position += n;
    } else if (size >= VDB_READ_AHEAD) {
      // Large reads go straight to the destination and leave the buffered span as it was, still
      // valid for its own offsets.
      if (!read_exactly(c->stream, out, size, c->position)) break;
      c->position += size;
      size = 0;
    } else {
      // Nothing is copied in this branch: it refills the span at the current position, and the
      // next pass copies from it.
      const uint64_t n = std::min(VDB_READ_AHEAD, c->size - c->position);
      c->buffer.resize(n);
      c->buffer_start = c->position;
      if (!read_exactly(c->stream, c->buffer.data(), n, c->position)) {
        // buffer_start has already moved, so a partly filled buffer must not pass for the bytes
        // there.
        c->buffer.clear();
        break;
      }
    }
  }
  if (size > 0) c->failed = true;
  return size == 0;
}

bool stream_carrier_skip(void* data, uint64_t size) {
  auto* c = static_cast<Vdb_Stream_Carrier*>(data);
  if (size > stream_carrier_remaining(data)) {
    c->failed = true;
    return false;
  }
  // Only the position moves; the next read decides whether the buffered span still covers it.
  c->position += size;
  return true;
}

// Reading goes on from `position` (the reads are at offsets, through the
// read-ahead span when it holds them).
bool stream_carrier_read_seek(void* data, uint64_t position) {
  auto* c = static_cast<Vdb_Stream_Carrier*>(data);
  // The sum is the stream's size in the usual case: at 40 of 100 bytes it is 40 + 60. Seeking back
  // stays within it.
  if (c->failed || position > c->position + stream_carrier_remaining(data)) return false;
  c->position = position;
  return true;
}

bool stream_carrier_write(void* data, const void* src, uint64_t size) {
  auto* c = static_cast<Vdb_Stream_Carrier*>(data);
  if (size == 0) return qio::stream_ready(c->stream);
  // Writes go to the stream's own cursor, not to an offset, and position follows it.
  if (!qio::stream_write(c->stream, src, size)) return false;
  c->position += size;
  return true;
}

uint64_t stream_carrier_position(void* data) { return static_cast<Vdb_Stream_Carrier*>(data)->position; }

bool stream_carrier_seek(void* data, uint64_t position) {
  auto* c = static_cast<Vdb_Stream_Carrier*>(data);
  if (position > stream_carrier_size(data)) return false;
  // The stream moves first, so position stays unchanged when its seek fails.
  if (!qio::stream_seek(c->stream, int64_t(position), qio::Seek_From::START)) return false;
  c->position = position;
  return true;
}

}  // namespace

Vdb_Source vdb_source(Vdb_Memory_Reader* reader) {
  // The source keeps only a pointer, so the reader must outlive it.
  return {reader, memory_read, memory_skip, memory_remaining, memory_read_position, memory_read_seek};
}

Vdb_Sink vdb_sink(Vdb_Memory_Writer* writer) {
  return {writer, memory_write, memory_position, memory_size, memory_seek};
}

Vdb_Source vdb_source(Vdb_Stream_Carrier* carrier) {
  return {carrier,          stream_carrier_read,      stream_carrier_skip, stream_carrier_remaining,
          stream_carrier_position, stream_carrier_read_seek};
}

Vdb_Sink vdb_sink(Vdb_Stream_Carrier* carrier) {
  return {carrier, stream_carrier_write, stream_carrier_position, stream_carrier_size, stream_carrier_seek};
}

bool volume_read(Context*, qio::Stream* stream, uint64_t, void** out_object) {
  *out_object = nullptr;
  Vdb_Stream_Carrier carrier{stream};
  // A stream that is not ready has no bytes remaining, so the first read fails and the result is
  // null.
  Volume* volume = vdb_read(vdb_source(&carrier), context().allocator);
  *out_object = volume;
  return volume != nullptr;
}

bool volume_write(Context*, qio::Stream* stream, void* object, uint64_t) {
  if (!object) return false;
  Vdb_Stream_Carrier carrier{stream};
  return vdb_write(vdb_sink(&carrier), *static_cast<const Volume*>(object));
}

}  // namespace qam
