#include "qam/abc/particles.h"

#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qam/abc/archive_write.h"

namespace qam {

// The arena and the mutex that guards it: the export fills the record on the
// main thread while nothing else holds it, but the writer's lists come from
// the same arena on a worker.
struct Particle_Arena {
  std::mutex mutex;
  Arena arena;
};

namespace {

void* locked_arena_proc(void* data, Allocator_Mode mode, size_t size, size_t align, void* old_ptr, size_t old_size,
                        const std::source_location& loc) {
  auto* a = static_cast<Particle_Arena*>(data);
  std::lock_guard lock(a->mutex);
  const Allocator inner = a->arena.allocator();
  return inner.procedure(inner.data, mode, size, align, old_ptr, old_size, loc);
}

using namespace alembic;

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put_f64(std::vector<uint8_t>& out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(bits >> (8 * i)));
}

template <typename T>
std::span<const uint8_t> bytes_of(std::span<T> s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size_bytes()};
}

bool write_block(Writer& w, std::span<const uint8_t> bytes, uint64_t* reference) {
  if (!write_placeholder_aligned(w) || !writer_write(w, bytes.data(), bytes.size())) return false;
  const Write_Result r = patch_placeholder(w);
  *reference = r.value;
  return r.ok;
}

bool write_u64_at(Writer& w, uint64_t value, int64_t position) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
  return w.stream->write(w.stream, bytes, 8, position);
}

// The library release whose files this writer's layout matches: object
// headers that end in the properties and children hashes, property headers
// with inline metadata, and sample keys as that release stores them. Readers
// pick their code paths from the number in the header.
constexpr int ALEMBIC_MAJOR = 1, ALEMBIC_MINOR = 8, ALEMBIC_PATCH = 12;
constexpr int32_t ALEMBIC_LIBRARY_VERSION = ALEMBIC_MAJOR * 10000 + ALEMBIC_MINOR * 100 + ALEMBIC_PATCH;

// The writing date as other tools store it: the C library's ctime text
// without its line end, local time.
std::string date_written() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[64] = {};
  if (localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local) == 0)
    return "unknown";
  return text;
}

// Header, root group of six slots, the two version blocks, the archive
// metadata and the placeholders of the time samplings, the indexed metadata
// and the top object.
bool write_archive_start(Writer& w, const Abc_Particles& p) {
  const Write_Result root = write_u64_aligned(w, 6);
  if (!root.ok || !write_u64_at(w, root.value, 8)) return false;
  w.root = int64_t(root.value);
  const Write_Result version = write_aligned(w, 0);
  if (!version.ok || !patch_slot(w, root.value, 0, version.value)) return false;
  const Write_Result library = write_aligned(w, ALEMBIC_LIBRARY_VERSION);
  if (!library.ok || !patch_slot(w, root.value, 1, library.value)) return false;
  // Keys in byte order, as other tools store archive metadata.
  const std::string metadata = fmt::format(
      "Flamelux_Version=v1.0;FramesPerTimeUnit={:.6f};_ai_AlembicVersion=Alembic {}.{}.{};"
      "_ai_Application=Flamelux;_ai_DateWritten={};_ai_Description=unknown",
      p.fps, ALEMBIC_MAJOR, ALEMBIC_MINOR, ALEMBIC_PATCH,
      p.date_written.empty() ? date_written() : std::string(p.date_written));
  uint64_t metadata_ref = 0;
  if (!write_block(w, {reinterpret_cast<const uint8_t*>(metadata.data()), metadata.size()}, &metadata_ref) ||
      !patch_slot(w, root.value, 3, metadata_ref))
    return false;
  return patch_slot(w, root.value, 4, EMPTY_DATA) && patch_slot(w, root.value, 5, EMPTY_DATA) &&
         patch_slot(w, root.value, 2, EMPTY_GROUP);
}

Writer_Property sampled(std::string_view name, Property_Type type, Plain_Old_Data_Type pod, uint8_t extent,
                        std::vector<Metadata_Pair> metadata, std::span<const uint8_t> sample) {
  Writer_Property p;
  p.name = name;
  p.type = type;
  p.data_type = {pod, extent};
  p.metadata = std::move(metadata);
  p.samples = {sample};
  return p;
}

// Every sampled property of the frame, at any depth, is sampled at the
// frame's time.
void use_frame_sampling(std::vector<Writer_Property>& list, const Hashed_Time_Sampling* sampling) {
  for (Writer_Property& p : list) {
    if (p.type == Property_Type::Compound) {
      use_frame_sampling(p.properties, sampling);
      continue;
    }
    p.features.time_sampling_index = FRAME_TIME_SAMPLING;
    p.time_sampling = sampling;
  }
}

// The time sampling, the points object and the top object.
bool write_archive_content(Writer& w, const Abc_Particles& p) {
  qlog::info("write time samples");
  // Index 0 is the identity sampling every archive starts with (readers
  // take it for granted, whatever is stored there), which no property of
  // the frame uses; the frame's own sampling follows: one frame length per
  // cycle and the one stored time, the frame's.
  const double frame_length = 1.0 / p.fps;
  std::vector<uint8_t> times;
  put_u32(times, 0);  // the most samples any property on it has
  put_f64(times, 1.0);
  put_u32(times, 1);
  put_f64(times, 0.0);
  put_u32(times, 1);
  put_f64(times, frame_length);
  put_u32(times, 1);
  put_f64(times, p.time);
  const Hashed_Time_Sampling frame_sampling{frame_length, {&p.time, 1}};
  uint64_t times_ref = 0;
  if (!write_block(w, times, &times_ref) || !patch_slot(w, uint64_t(w.root), 4, times_ref)) return false;

  qlog::info("write particles");
  std::vector<Writer_Property> attributes;
  attributes.reserve(4);
  add_color(attributes, p.colors.empty() ? nullptr : p.colors[0].data(), p.colors.size());
  add_scalar(attributes, "density", p.densities.data(), p.densities.size());
  add_scalar(attributes, "age", p.ages.data(), p.ages.size());
  add_scalar(attributes, "size", p.sizes.data(), p.sizes.size());

  Writer_Property geom;
  geom.name = ".geom";
  geom.metadata = {{"schema", "AbcGeom_Points_v1"}, {"schemaBaseType", "AbcGeom_GeomBase_v1"}};
  geom.properties.reserve(5);
  geom.properties.push_back(sampled(".selfBnds", Property_Type::Scalar, Plain_Old_Data_Type::Float64, 6,
                                    {{"interpretation", "box"}}, bytes_of(std::span<const double>(p.bounds))));
  geom.properties.push_back(sampled("P", Property_Type::Array, Plain_Old_Data_Type::Float32, 3,
                                    {{"interpretation", "point"}, {"geoScope", "var"}}, bytes_of(p.positions)));
  geom.properties.push_back(sampled(".pointIds", Property_Type::Array, Plain_Old_Data_Type::Uint64, 1,
                                    {{"geoScope", "var"}}, bytes_of(p.ids)));
  geom.properties.push_back(sampled(".velocities", Property_Type::Array, Plain_Old_Data_Type::Float32, 3,
                                    {{"interpretation", "vector"}}, bytes_of(p.velocities)));
  Writer_Property arb;
  arb.name = ".arbGeomParams";
  arb.properties = std::move(attributes);
  geom.properties.push_back(std::move(arb));
  use_frame_sampling(geom.properties, &frame_sampling);

  Writer_Object points;
  const std::string name = particle_object_name(p.name);
  points.name = name;
  points.metadata = {{"schema", "AbcGeom_Points_v1"},
                     {"schemaBaseType", "AbcGeom_GeomBase_v1"},
                     {"schemaObjTitle", "AbcGeom_Points_v1:.geom"}};
  points.properties.push_back(std::move(geom));

  qlog::info("write root objects for particles");
  const Writer_Object top_children[] = {std::move(points)};
  const Write_Result object = write_archive_root(w, {}, top_children);
  return object.ok && patch_slot(w, uint64_t(w.root), 2, object.value);
}

}  // namespace

std::string particle_object_name(std::string_view label) {
  std::string name(label.empty() ? std::string_view("particles") : label);
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  return name;
}

Abc_Particles* abc_new_particles(std::string_view name, double fps, double time) {
  auto* arena = new (std::nothrow) Particle_Arena{};
  if (arena == nullptr) return nullptr;
  arena->arena.block_size = PARTICLE_ARENA_BLOCK;
  const Allocator allocator{locked_arena_proc, arena};
  void* memory = allocator.alloc(sizeof(Abc_Particles), alignof(Abc_Particles));
  char* name_copy = memory != nullptr && !name.empty() ? static_cast<char*>(allocator.alloc(name.size(), 1)) : nullptr;
  if (memory == nullptr || (!name.empty() && name_copy == nullptr)) {
    delete arena;
    return nullptr;
  }
  auto* record = new (memory) Abc_Particles{};
  record->arena = arena;
  record->allocator = allocator;
  record->fps = fps;
  record->time = time;
  if (!name.empty()) std::memcpy(name_copy, name.data(), name.size());
  record->name = {name_copy, name.size()};
  return record;
}

Abc_Particles* abc_particles_retain(Abc_Particles* record) {
  record->references.fetch_add(1, std::memory_order_relaxed);
  return record;
}

void abc_particles_release(Abc_Particles* record) {
  if (record == nullptr) return;
  if (record->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Particle_Arena* arena = record->arena;
  record->~Abc_Particles();
  delete arena;
}

bool write_particles_archive(Writer_Stream* channel, const Abc_Particles& record) {
  qlog::info("initialize alembic writer with stream");
  Writer w;
  // A failure before the content leaves an archive nobody can read: the
  // channel is failed so its file is discarded.
  if (!writer_init_internal(w, channel) || !write_archive_start(w, record)) return writer_destroy(w, false);
  const bool complete = write_archive_content(w, record);
  return writer_destroy(w, complete);
}

}  // namespace qam
