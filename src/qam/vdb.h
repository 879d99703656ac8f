#pragma once
// VDB volume files (file version 224, 5-4-3 trees of float or vec3s values,
// full or half precision). The reader accepts raw, zip- and blosc-compressed
// node values under every mask-compression code (inactive voxels of leaves
// keep the values the file gives them: the background, its negation or the
// stored inactive values), the linear maps (affine, scale, scale and
// translate, uniform scale, uniform scale and translate, translation) as
// transforms, and keeps active tiles as tiles; the writer writes
// uncompressed files, tiles included. What it refuses, each with an error
// line naming it: other file versions and grid types, frustum and other
// non-linear maps, instanced grids, root-level tiles and nodes outside voxels
// 0 to 8191.
//
// Both run over a small byte interface so that the asset manager's streams,
// memory buffers (tests, tools, the fuzzer) and anything else can carry them.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "qam/volume.h"

namespace qio {
struct Stream;
}

namespace qam {

struct Context;

// Where the reader takes its bytes from. Once a read or skip has failed, every
// later one fails too.
struct Vdb_Source {
  void* data = nullptr;
  bool (*read)(void* data, void* dst, uint64_t size) = nullptr;  // exactly `size` bytes
  bool (*skip)(void* data, uint64_t size) = nullptr;             // fails past the end
  uint64_t (*remaining)(void* data) = nullptr;                   // bytes left to read
  // Where the next read starts, and going back there: the reader walks a
  // grid's topology once to count what it would make before making it.
  uint64_t (*position)(void* data) = nullptr;
  bool (*seek)(void* data, uint64_t position) = nullptr;  // fails past the end
};

// Where the writer puts its bytes.
struct Vdb_Sink {
  void* data = nullptr;
  bool (*write)(void* data, const void* src, uint64_t size) = nullptr;
  uint64_t (*position)(void* data) = nullptr;
  uint64_t (*size)(void* data) = nullptr;
  bool (*seek)(void* data, uint64_t position) = nullptr;  // fails beyond the size
};

// Memory one read may create for the tree: every upper and lower node
// record, the tile values of nodes that have active tiles, and every leaf
// (record and value array); a file asking for more is refused, naming the
// limit. Leaves cost up to about 50 bytes of memory for each byte the file
// spends on them, a node with tiles up to about 80 (a vec3s lower node of one
// tile: 82 KB for 1 KB of file), and a node without tile or child is not made
// at all. A file of any size may make 64 bytes for each of its bytes, and
// VDB_READ_TILE_MEMORY more, so that small files of tiles and nodes read
// whole. Nothing past VDB_READ_LEAF_MEMORY_LIMIT is read.
//
// What the program can use of a volume bounds its tiles as well: no grid it
// simulates or exports is larger than the top of the simulation's voxel-count
// range, 512 voxels on every axis, so a grid whose tiles stand for more than
// VDB_READ_TILE_VOXELS active voxels is refused, naming the limit.
inline constexpr uint64_t VDB_READ_LEAF_MEMORY_LIMIT = uint64_t(4) << 30;
inline constexpr uint64_t VDB_READ_TILE_MEMORY = uint64_t(128) << 20;
inline constexpr uint64_t VDB_READ_LEAF_BYTES_PER_FILE_BYTE = 64;
inline constexpr uint64_t VDB_READ_TILE_VOXELS = uint64_t(512) * 512 * 512;
uint64_t vdb_leaf_memory_budget(uint64_t file_bytes);

// The volume of a whole file, `owned` set, version "1.0.1"; null after a
// rejection (logged once at error level), a short file or an allocation
// failure. Releases with `allocator`. The memory limit is the budget of the
// bytes the source holds unless one is given; `memory_counted`, when given,
// receives what the read counted against it.
Volume* vdb_read(const Vdb_Source& source, Allocator allocator, uint64_t leaf_memory_limit = 0,
                 uint64_t* memory_counted = nullptr);

// Writes the volume uncompressed; false as soon as a write or seek fails.
bool vdb_write(const Vdb_Sink& sink, const Volume& volume);

// ---------------------------------------------------------------- byte carriers

struct Vdb_Memory_Reader {
  std::span<const uint8_t> bytes;
  uint64_t position = 0;
  bool good = true;
};
Vdb_Source vdb_source(Vdb_Memory_Reader* reader);

struct Vdb_Memory_Writer {
  std::vector<uint8_t> bytes;
  uint64_t position = 0;
};
Vdb_Sink vdb_sink(Vdb_Memory_Writer* writer);

// A stream of the file system, starting at its current position, which the
// carrier takes to be 0 (where the asset manager hands streams over).
// Reading goes ahead in spans of VDB_READ_AHEAD bytes held in `buffer`, so
// that the reader's many small reads cost no call to the file layer each,
// and reads of a span or more go straight into the reader's memory.
inline constexpr uint64_t VDB_READ_AHEAD = uint64_t(1) << 20;
struct Vdb_Stream_Carrier {
  qio::Stream* stream = nullptr;
  uint64_t position = 0;
  std::vector<uint8_t> buffer;  // the stream's bytes from buffer_start
  uint64_t buffer_start = 0;
  uint64_t size = 0;            // the stream's size, taken once it is ready
  bool sized = false;
  bool failed = false;          // a read came short: every later one fails
};
Vdb_Source vdb_source(Vdb_Stream_Carrier* carrier);
Vdb_Sink vdb_sink(Vdb_Stream_Carrier* carrier);

// The "VDB" read and write procedures of the asset manager (flags unused).
bool volume_read(Context* ctx, qio::Stream* stream, uint64_t flags, void** out_object);
bool volume_write(Context* ctx, qio::Stream* stream, void* object, uint64_t flags);

}  // namespace qam
