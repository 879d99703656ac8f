#pragma once
// Reading the preview picture of a project file without loading the project:
// the header, the first thumbnail record and its JPEG bytes, nothing else.
// Runs on task-system workers for the home screen's project cards.
#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <string>

#include "qts/runtime.h"
#include "qts/sync.h"
#include "serialize/format.h"

namespace qio {
struct Context;
}

namespace serialize {

// The record's values pass through unchanged; their meaning belongs to the
// thumbnail module. An empty preview is all zero.
struct Thumbnail_Preview {
  Allocator allocator{};  // owns `jpeg`; empty when there are no bytes
  u32 frame_count = 0;    // record offset 4
  f64 fps = 0;            // record offset 8
  u32 columns = 0;        // record offset 16
  u32 rows = 0;           // record offset 20
  bool manual = false;    // record offset 48
  std::span<u8> jpeg;
};

// The stored thumbnail record: 56 bytes in the data area, 8-aligned, the JPEG
// lying just before it.
struct Thumbnail_Record {
  u32 version;
  u32 frame_count;
  f64 fps;
  u32 columns;
  u32 rows;
  Array jpeg;
  u8 _reserved[16];
  u8 manual;
  u8 _padding[7];
};
static_assert(sizeof(Thumbnail_Record) == 56 && offsetof(Thumbnail_Record, fps) == 8 &&
              offsetof(Thumbnail_Record, jpeg) == 24 && offsetof(Thumbnail_Record, manual) == 48);
inline constexpr u32 THUMBNAIL_RECORD_VERSION = 1;

// The longest side of a stored thumbnail: saving scales larger pictures down
// to it (the home screen's atlas, 4096 x 4096, holds one such frame). One
// whose image header says a side is longer is not a thumbnail the program
// made, and is not decoded (a 16000x16000 picture of 1 MB would decode to
// 1 GB).
inline constexpr u32 THUMBNAIL_SIDE_MAX = 4096;
// The width and height a JPEG or PNG image's header states, read without
// decoding; nothing when the bytes are neither or the header is cut short.
std::optional<std::array<u32, 2>> image_header_size(std::span<const u8> bytes);
// False when the image's header states a size no thumbnail has; bytes whose
// size cannot be read are left to the decoder.
bool thumbnail_size_fits(std::span<const u8> bytes);

struct Thumbnail_Preview_Result {
  Thumbnail_Preview preview;
  Reader_Error error = Reader_Error::None;
};

// None with the preview, None with an empty preview when the file has no
// thumbnail, or an error with an empty preview. The record and the JPEG must
// lie inside the file and be read whole; otherwise Invalid_Data and nothing
// stays allocated. The JPEG bytes come from the calling thread's allocator.
Thumbnail_Preview_Result thumbnail_preview_read_from_file(qio::Context* fs, std::string_view path);
void thumbnail_preview_destroy(Thumbnail_Preview* preview);

// What the preview job needs of a thumbnail: the file system, the path, and
// the lock, pending flag, condition and preview slot it publishes into.
struct Thumbnail_Preview_Target {
  qio::Context* fs = nullptr;
  std::string path;
  qts::Mutex* lock = nullptr;
  qts::Cond* cond = nullptr;
  std::atomic<bool>* pending = nullptr;
  Thumbnail_Preview* preview = nullptr;
};

// The task-system job: reads the preview of `data` (a Thumbnail_Preview_Target)
// and publishes it under the target's lock, clears the pending flag and wakes
// one waiter. Failures publish an empty preview.
void thumbnail_preview_job(void* data, int worker_index);

}  // namespace serialize
