#pragma once
// One frame of exported particles and the archive that holds it: a single
// points object with positions, ids, velocities, bounds and the optional
// per-particle attributes. The record lives in an arena of its own and is
// shared by reference count between the export that fills it and the write
// request that encodes it on a worker; the last release frees the arena and
// everything in it at once.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qam/abc/ogawa.h"
#include "qts/runtime.h"

namespace qam {

struct Particle_Arena;

struct Abc_Particles {
  Particle_Arena* arena = nullptr;  // owns this record and every array below
  Allocator allocator;              // allocates from `arena`, under its mutex
  std::atomic<int64_t> references{1};
  double fps = 60;   // frames per second of the exported sequence
  // The frame's simulation time (its frame index × 1 / fps): the stored time
  // of the sampling every property of the archive uses.
  double time = 0;
  std::string_view name;
  // DateWritten of the archive's metadata; empty for the clock at writing.
  std::string_view date_written;
  std::array<double, 6> bounds{};  // minimum x, y, z, then maximum x, y, z
  std::span<std::array<float, 3>> positions{};
  std::span<std::array<float, 3>> velocities{};
  std::span<uint64_t> ids{};
  std::span<std::array<float, 3>> colors{};  // may be empty
  std::span<float> densities{};              // may be empty
  std::span<float> ages{};                   // may be empty
  std::span<float> sizes{};                  // may be empty
};

// Arena blocks are at least this large, so a frame of many particles takes
// few system allocations.
inline constexpr size_t PARTICLE_ARENA_BLOCK = 1 << 20;

// A record with one reference, empty arrays and zero bounds, the name
// copied into its arena; null when the arena cannot be had.
Abc_Particles* abc_new_particles(std::string_view name, double fps, double time);

// `count` zeroed elements in the record's arena; an empty span for 0 and
// when the memory cannot be had (`ok` then false).
template <typename T>
std::span<T> abc_particles_array(Abc_Particles* record, size_t count, bool* ok) {
  if (count == 0) return {};
  if (count > SIZE_MAX / sizeof(T)) {
    *ok = false;
    return {};
  }
  void* p = record->allocator.alloc(count * sizeof(T), alignof(T) < 8 ? 8 : alignof(T));
  if (p == nullptr) {
    *ok = false;
    return {};
  }
  return {static_cast<T*>(p), count};
}

// The time sampling the frame's properties use; index 0 is the identity
// sampling.
inline constexpr uint32_t FRAME_TIME_SAMPLING = 1;

// The points object's name for a node label: "/" separates the names of a
// path in an archive and NUL ends names in other tools, so each becomes "_";
// an empty label gives "particles".
std::string particle_object_name(std::string_view label);

// Adds a reference (the write request's) and returns the record.
Abc_Particles* abc_particles_retain(Abc_Particles* record);
// Drops a reference; the one that takes the count to 0 frees the arena.
void abc_particles_release(Abc_Particles* record);

// The whole archive of one frame through a writer channel. True when every
// byte was written; an incomplete archive is marked failed on the channel,
// so its file is discarded.
bool write_particles_archive(alembic::Writer_Stream* channel, const Abc_Particles& record);

}  // namespace qam
