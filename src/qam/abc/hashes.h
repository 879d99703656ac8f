#pragma once
// The digests an archive stores beside its data, computed as readers of
// other tools expect them: a 128-bit MurmurHash3 key before every sample,
// and for every object the hash of its properties and the hash of its
// children, which tools compare to find objects of identical content
// (instances). Each property hash covers its header (name, metadata, type,
// time sampling) and all its samples; each object hash covers its children,
// its properties, its metadata and its name, so siblings hash alike exactly
// when their whole subtrees are alike.
#include <cstdint>
#include <span>
#include <string_view>

#include "qam/abc/archive.h"
#include "qam/abc/spooky.h"

namespace alembic {

// The key stored before a sample's bytes: MurmurHash3 x64 128 (seed 0) of
// the bytes as stored (strings with their terminators). Wide strings are
// keyed on their first quarter only (as many bytes as they hold 32-bit
// characters), as the files other tools write have them. Empty samples
// have the key 0, which is also what the 0-byte hash gives.
Spooky_Digest sample_key(std::span<const uint8_t> bytes, Plain_Old_Data_Type pod);

// The 16 stored bytes of a digest: first word first, little-endian.
void store_digest(const Spooky_Digest& d, uint8_t out[16]);
Spooky_Digest load_digest(const uint8_t in[16]);

// A time sampling as hashed into the header of a property using it.
struct Hashed_Time_Sampling {
  double time_per_cycle = 1.0;
  std::span<const double> stored_times;
};

// The identity sampling every archive has at index 0: one sample per
// second, starting at 0.
Hashed_Time_Sampling default_time_sampling();

// Accumulates the samples of one scalar or array property, in sample
// order, repeated samples included.
struct Sample_Hasher {
  Spooky_Digest hash;
  uint32_t count = 0;

  // An array sample folds in its key mixed with its dimensions; a scalar
  // sample folds in its key alone.
  void add_array(const Spooky_Digest& key, std::span<const uint64_t> dims);
  void add_scalar(const Spooky_Digest& key);
};

// The hash of a scalar or array property: its header, then what its
// samples accumulated when it has any. `metadata` is the text as stored.
Spooky_Digest sampled_property_hash(std::string_view name, std::string_view metadata, Property_Type type,
                                    Data_Type data_type, const Hashed_Time_Sampling& sampling,
                                    const Sample_Hasher& samples);

// The hash of a compound property from the hashes of its properties, in
// header order.
Spooky_Digest compound_property_hash(std::span<const Spooky_Digest> properties, std::string_view name,
                                     std::string_view metadata);

// The properties hash an object stores: the hash of its top compound's
// property hashes, in header order (the hash of nothing without any).
Spooky_Digest object_properties_hash(std::span<const Spooky_Digest> properties);

// The children hash an object stores: the hash of its children's object
// hashes in order; zeros without children.
Spooky_Digest object_children_hash(std::span<const Spooky_Digest> children);

// The hash an object hands its parent: its children's object hashes, its
// properties hash, its metadata text and its name.
Spooky_Digest object_hash(std::span<const Spooky_Digest> children, const Spooky_Digest& properties,
                          std::string_view metadata, std::string_view name);

// The two hashes stored at the end of an object's headers block, as read
// from the file; `present` is false when the block does not hold them.
struct Object_Hashes {
  Spooky_Digest properties;
  Spooky_Digest children;
  bool present = false;
};
Object_Hashes stored_object_hashes(const Archive& archive, const Object& object);

}  // namespace alembic
