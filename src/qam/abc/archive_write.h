#pragma once
// Writes a tree of Alembic objects and properties into an Ogawa container in
// the layout the archive reader expects: object groups with their property
// compounds, child objects and object headers (ending in the object's
// properties and children hashes), property header blocks, sample blocks led
// by their key, and dimension blocks for arrays. Also the two helpers that
// attach per-particle attributes.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "qam/abc/archive.h"
#include "qam/abc/hashes.h"
#include "qam/abc/ogawa.h"

namespace alembic {

struct Metadata_Pair {
  std::string_view key;
  std::string_view value;
};

// Names, metadata text, sample bytes and time samplings are views: they
// must stay valid until the archive has been written. Metadata is stored
// sorted by key.
struct Writer_Property {
  std::string_view name;
  Property_Type type = Property_Type::Compound;
  Data_Type data_type;
  Property_Features features;
  // The sampling the archive stores at features.time_sampling_index, which
  // the property's hash covers; null for index 0, the identity sampling
  // (one sample per second from 0) that every archive has first.
  const Hashed_Time_Sampling* time_sampling = nullptr;
  std::vector<Metadata_Pair> metadata;
  std::vector<std::span<const uint8_t>> samples;  // scalar and array properties
  std::vector<Writer_Property> properties;        // compound properties
};

struct Writer_Object {
  std::string_view name;
  std::vector<Metadata_Pair> metadata;
  std::vector<Writer_Property> properties;
  std::vector<Writer_Object> children;
};

// The info word of a written property header: metadata inline (index 255),
// 32-bit variable-width numbers, a time sampling index when it is not 0, no
// changed indices.
uint32_t property_info_word(const Writer_Property& p);

// Writes an object (its properties and children) and everything below it;
// returns the object group's position.
Write_Result write_archive_root(Writer& w, std::span<const Writer_Property> properties,
                                std::span<const Writer_Object> children);

// Writes the headers block of an object's children, ending in the object's
// properties hash and children hash; returns its reference.
Write_Result write_object_headers(Writer& w, std::span<const Writer_Object> children,
                                  const Spooky_Digest& properties_hash, const Spooky_Digest& children_hash);

// Writes a compound of properties and everything below it; returns the
// compound group's position. Refuses, before writing the compound, two
// properties of one name, a name that is empty or holds '/', a scalar or
// array property whose header would announce samples it does not have, whose
// pod is not a real type or whose extent is 0, a scalar sample that is not
// exactly one element, and an array property whose elements have no size
// (String, Wstring) or whose sample is not a whole number of elements, and a
// property on a time sampling other than index 0 without that sampling.
// Children of an object are refused the same way for their names.
Write_Result write_group(Writer& w, std::span<const Writer_Property> properties);

// Writes the 16-byte SpookyHash V2 digest (seeds 0) of the bytes at the
// writer's position, first 64-bit half first, little-endian.
bool spooky_hash128(Writer& w, const void* bytes, uint64_t length);

// Attach a per-particle attribute to a points object's property list. The
// values are referenced, not copied; a count of 0 adds nothing.
void add_vector(std::vector<Writer_Property>& list, const float* vectors, size_t count);
void add_scalar(std::vector<Writer_Property>& list, std::string_view name, const float* values, size_t count);
// Per-particle colours: "Cd", red, green and blue as 32-bit reals with the
// interpretation "rgb", which other tools read as a colour (C3f).
void add_color(std::vector<Writer_Property>& list, const float* colors, size_t count);

}  // namespace alembic
