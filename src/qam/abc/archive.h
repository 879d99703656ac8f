#pragma once
// The in-memory tree of an Alembic archive read from an Ogawa container:
// versions, metadata, time samplings, objects and their compound, scalar and
// array properties. Every record lives in the archive's one arena and is
// released at once by archive_destroy; names, metadata text and sample bytes
// are views into the file buffer, which must outlive the archive.
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "qam/abc/ogawa.h"

namespace alembic {

// Refused as Corrupted_Data: nesting of objects or compounds deeper than
// this, properties announcing more samples than this, and a group that two
// objects or properties share (each would be read again for every path to
// it, which a small file can make exponential; writers never share them).
inline constexpr uint32_t MAX_NESTING_DEPTH = 256;
inline constexpr uint32_t MAX_SAMPLE_COUNT = uint32_t(1) << 24;

// Libraries older than this wrote a layout the reader does not know.
inline constexpr int32_t MIN_LIBRARY_VERSION = 9999;

// Time per cycle of an acyclic time sampling: the largest finite double / 32.
inline constexpr double ACYCLIC_TIME_PER_CYCLE = 5.6177910464447366e306;
inline constexpr uint32_t ACYCLIC_NUM_SAMPLES = 0xFFFFFFFF;

using Chrono = double;  // seconds

// The archive arena: a growing list of 1 MiB blocks behind a lock.
struct Archive_Arena;

struct Archive_Metadata {
  std::pmr::unordered_map<std::string_view, std::string_view> map;

  // The value of `key`, empty when absent.
  std::string_view get(std::string_view key) const;
};

using Name_Map = std::pmr::unordered_map<std::string_view, uint32_t>;

enum class Property_Type : uint16_t { Compound = 0, Scalar = 1, Array = 2 };

enum class Plain_Old_Data_Type : uint8_t {
  Boolean = 0,
  Uint8 = 1,
  Int8 = 2,
  Uint16 = 3,
  Int16 = 4,
  Uint32 = 5,
  Int32 = 6,
  Uint64 = 7,
  Int64 = 8,
  Float16 = 9,
  Float32 = 10,
  Float64 = 11,
  String = 12,
  Wstring = 13,
  Num_Types = 14,
  Unknown = 127,
};

struct Data_Type {
  Plain_Old_Data_Type pod = Plain_Old_Data_Type::Unknown;
  uint8_t extent = 0;
};

// Bytes of one element (pod size × extent); 0 for pods without a size.
uint32_t get_num_bytes(Data_Type type);

struct Time_Sampling_Type {
  uint32_t num_samples_per_cycle = 0;
  Chrono time_per_cycle = 0;
};

struct Time_Sampling {
  Time_Sampling_Type type;
  std::span<Chrono> sample_times;
};

struct Property_Header {
  std::string_view name;
  Property_Type type = Property_Type::Compound;
  Data_Type data_type;
  Archive_Metadata* metadata = nullptr;
  Time_Sampling* time_sampling = nullptr;
};

struct Property_Features {
  bool is_scalar_like = false;
  bool is_homogenous = false;
  uint32_t next_sample_index = 0;
  uint32_t first_changed_index = 0;
  uint32_t last_changed_index = 0;
  uint32_t time_sampling_index = 0;
};

struct Sample_Key {
  uint64_t num_bytes = 0;  // 16 when a digest was read
  uint8_t digest[16] = {};
};

struct Scalar_Sample {
  Sample_Key key;
  std::span<const uint8_t> data;
};

struct Array_Sample {
  Sample_Key key;
  std::span<const uint8_t> data;
  std::span<const uint64_t> dims;
};

struct Property;

// `samples` holds each stored sample once, in stored order: repeated
// samples (before the first change, after the last, or all of them when the
// property is constant) share one entry. sample_at gives sample j.
struct Scalar_Property_Data {
  Group group;
  std::span<Scalar_Sample> samples;
  Property* header = nullptr;
  uint32_t num_samples = 0;
  bool is_constant = false;
};

struct Array_Property_Data {
  Group group;
  std::span<Array_Sample> samples;
  Property* header = nullptr;
  uint32_t num_samples = 0;
  bool is_constant = false;
};

struct Compound_Property_Data {
  Group group;
  Name_Map* property_map = nullptr;
  std::span<Property> properties;
};

struct Property {
  Property_Header header;
  Property_Features features;
  std::variant<std::monostate, Scalar_Property_Data, Array_Property_Data, Compound_Property_Data> data;
};

struct Object;

struct Object_Header {
  std::string_view name;
  Archive_Metadata* metadata = nullptr;
  Object* object = nullptr;
};

struct Object {
  Object* parent = nullptr;
  Group group;
  Name_Map* child_map = nullptr;
  std::span<Object_Header> children;
  Compound_Property_Data properties;
};

struct Archive {
  int32_t version = -1;
  int32_t library_version = 0;
  std::span<Archive_Metadata*> indexed_metadata;
  Archive_Metadata* metadata = nullptr;
  std::span<Time_Sampling> time_samplings;
  std::span<uint64_t> max_samples;
  Object* top = nullptr;
  Archive_Arena* arena = nullptr;
  std::span<const uint8_t> data;
};

// Sample j (below num_samples) of a property read from a file.
const Scalar_Sample& sample_at(const Scalar_Property_Data& d, uint32_t j);
const Array_Sample& sample_at(const Array_Property_Data& d, uint32_t j);

struct Archive_Result {
  Archive archive;
  Error error = Error::None;
};

// Reads the whole archive from the file's bytes. On error nothing is left
// allocated.
Archive_Result load_ogawa_archive_from_data(std::span<const uint8_t> data);

// Releases the arena and every record in it; clears the archive.
void archive_destroy(Archive& archive);

// The arena as a memory resource, for callers that add to the tree.
std::pmr::memory_resource* archive_resource(const Archive& archive);

Archive_Metadata* create_metadata(size_t capacity, std::pmr::memory_resource* allocator);

// Parses "key=value;key=value" text. Keys and values view the text.
Archive_Metadata* deserialize_metadata(std::string_view text, std::pmr::memory_resource* allocator);

// Steps of loading, exposed for their own checks.
Error read_time_samples_and_max(Archive& archive, std::span<const uint8_t> block);
Error read_indexed_metadata(Archive& archive, std::span<const uint8_t> block);

}  // namespace alembic
