#pragma once
// The fuzz targets of the image readers: the input as a file of an
// in-memory mount, read through the reader as a request would.
#include <cstddef>
#include <cstdint>

#include "fuzz_reading.h"
#include "qam/image_formats.h"
#include "qam/qam.h"
#include "qam/read_limits.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount_mem.h"
#include "qio/stream.h"
#include "qts/context.h"
#include "support/fuzz_outcome.h"

namespace fuzz_image {

// The input as a file of an in-memory mount, read by `read` with `flags`;
// `release` gets what a successful read returned, after `describe` has said
// what it reads as. Whether it read, and as what, is the input's outcome
// (support/fuzz_outcome.h).
template <typename Release, typename Describe>
void read_object(qam::Read_Proc read, uint64_t flags, const uint8_t* data, size_t size, Release release,
                 Describe describe) {
  qio::Context ctx;
  ctx.mem_mount = qio::mount_unlocked(&ctx, "mem", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::mem_kind, {});
  if (!ctx.mem_mount) return;
  qio::Stream* w = qio::stream_open_file_on(&ctx, ctx.mem_mount, "input", {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
  bool written = w && (size == 0 || qio::stream_write(w, data, size));
  if (w) written = qio::stream_close(w) && written;
  if (written) {
    if (qio::Stream* s = qio::stream_open_file_on(&ctx, ctx.mem_mount, "input", {qio::Stream_Flag::READ})) {
      qam::Context qam_ctx;
      qam_ctx.qts_ctx = &qts::g_ctx;  // the transforms' jobs (run by the waiting thread)
      void* object = nullptr;
      const bool read_it = read(&qam_ctx, s, flags, &object);
      fuzz_outcome::report(read_it, read_it ? describe(static_cast<const void*>(object)) : std::string());
      if (read_it) release(&qam_ctx, object);
      qio::stream_close(s);
    }
  }
  qio::unmount_unlocked(&ctx, ctx.mem_mount);
}

// An image read with no flags, at the program's own pixel budget: a file that
// makes the reader allocate what it cannot fill must be refused by the
// reader itself.
inline void read_image(qam::Read_Proc read, uint64_t flags, const uint8_t* data, size_t size) {
  read_object(
      read, flags, data, size,
      [](qam::Context*, void* object) { qam::image_free(static_cast<qam::Image*>(object), context().allocator); },
      [](const void* object) { return fuzz_reading::of_image(*static_cast<const qam::Image*>(object)); });
}
inline void read_through(qam::Read_Proc read, const uint8_t* data, size_t size) { read_image(read, 0, data, size); }

}  // namespace fuzz_image
