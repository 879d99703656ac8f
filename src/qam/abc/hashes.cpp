/*
 * Builds an archive's digests from the bottom up: sample bytes become MurmurHash3 keys,
 * Sample_Hasher folds the keys of one property together, and the property, compound and object
 * functions hash those results with names and metadata through SpookyHash. These functions lay
 * their inputs end to end in a byte buffer, so the order of the appends is part of the result. A
 * caller needs the digests of everything below a node before it can compute that node's own.
 * stored_object_hashes goes the other way: it reads two digests from a file and recomputes
 * nothing.
 */
#include "qam/abc/hashes.h"

#include <bit>
#include <cstring>
#include <vector>

namespace alembic {
namespace {

// memcpy allows any alignment of p, and the swap on big-endian hosts gives both kinds of machine
// the same digests.
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The finalizer of MurmurHash3. It maps 0 to 0, which is why an empty sample ends up with the key
// 0.
inline uint64_t fmix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}

constexpr uint64_t C1 = 0x87c37b91114253d5ull;
constexpr uint64_t C2 = 0x4cf5ad432745937full;

inline uint64_t mix_k1(uint64_t k) { return std::rotl(k * C1, 31) * C2; }
inline uint64_t mix_k2(uint64_t k) { return std::rotl(k * C2, 33) * C1; }

void append(std::vector<uint8_t>& buf, const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  buf.insert(buf.end(), p, p + n);
}

void append_u64(std::vector<uint8_t>& buf, uint64_t v) {
  for (int i = 0; i < 8; ++i) buf.push_back(uint8_t(v >> (8 * i)));
}

void append_digest(std::vector<uint8_t>& buf, const Spooky_Digest& d) {
  append_u64(buf, d.h1);
  append_u64(buf, d.h2);
}

void append_f64(std::vector<uint8_t>& buf, double v) { append_u64(buf, std::bit_cast<uint64_t>(v)); }

Spooky_Digest hash_of(const std::vector<uint8_t>& buf) { return spooky_hash(buf.data(), buf.size()); }

}  // namespace

Spooky_Digest sample_key(std::span<const uint8_t> bytes, Plain_Old_Data_Type pod) {
  const uint8_t* data = bytes.data();
  // A wide string stored in 40 bytes is keyed on its first 10: no full block, and a tail of 10
  // bytes.
  const size_t len = pod == Plain_Old_Data_Type::Wstring ? bytes.size() / 4 : bytes.size();
  const size_t blocks = len / 16;
  uint64_t h1 = 0, h2 = 0;
  for (size_t i = 0; i < blocks; ++i) {
    h1 ^= mix_k1(load64(data + 16 * i));
    h1 = std::rotl(h1, 27) + h2;
    h1 = h1 * 5 + 0x52dce729;
    // The h2 half takes in the h1 updated just above, so the two halves cannot be reordered.
    h2 ^= mix_k2(load64(data + 16 * i + 8));
    h2 = std::rotl(h2, 31) + h1;
    h2 = h2 * 5 + 0x38495ab5;
  }
  // The last 0 to 15 bytes, little-endian, into two zero-padded words.
  const uint8_t* tail = data + 16 * blocks;
  const size_t rest = len & 15;
  uint64_t k1 = 0, k2 = 0;
  // With rest = 11, k2 takes tail[10] to tail[8] at shifts 16, 8 and 0, and k1 takes tail[7] to
  // tail[0]. With rest = 5 this loop does not run and k2 stays 0.
  for (size_t i = rest; i > 8; --i) k2 |= uint64_t(tail[i - 1]) << (8 * (i - 9));
  for (size_t i = std::min<size_t>(rest, 8); i > 0; --i) k1 |= uint64_t(tail[i - 1]) << (8 * (i - 1));
  if (rest > 8) h2 ^= mix_k2(k2);
  if (rest > 0) h1 ^= mix_k1(k1);

  h1 ^= len;
  h2 ^= len;
  h1 += h2;
  h2 += h1;
  h1 = fmix64(h1);
  h2 = fmix64(h2);
  h1 += h2;
  h2 += h1;
  return {h1, h2};
}

void store_digest(const Spooky_Digest& d, uint8_t out[16]) {
  for (int i = 0; i < 8; ++i) {
    out[i] = uint8_t(d.h1 >> (8 * i));
    out[8 + i] = uint8_t(d.h2 >> (8 * i));
  }
}

Spooky_Digest load_digest(const uint8_t in[16]) { return {load64(in), load64(in + 8)}; }

Hashed_Time_Sampling default_time_sampling() {
  // Static because the returned span still points at it after the call has ended.
  static const double zero = 0.0;
  return {1.0, {&zero, 1}};
}

// The dimensions go ahead of the key at 8 bytes each, so two dimensions give a buffer of 16 + 16 =
// 32 bytes. Equal bytes shaped 2 by 3 and 3 by 2 therefore feed different input to the hash. With
// empty dims the key is folded in as it is.
void Sample_Hasher::add_array(const Spooky_Digest& key, std::span<const uint64_t> dims) {
  Spooky_Digest d = key;
  if (!dims.empty()) {
    std::vector<uint8_t> buf;
    for (uint64_t n : dims) append_u64(buf, n);
    append_digest(buf, key);
    d = hash_of(buf);
  }
  add_scalar(d);
}

// The first key becomes the state unmixed; later keys are stirred into it, so the order of samples
// matters.
void Sample_Hasher::add_scalar(const Spooky_Digest& key) {
  if (count++ == 0) {
    hash = key;
    return;
  }
  uint64_t k1 = key.h1, k2 = key.h2;
  spooky_short_end(hash.h1, hash.h2, k1, k2);
}

Spooky_Digest sampled_property_hash(std::string_view name, std::string_view metadata, Property_Type type,
                                    Data_Type data_type, const Hashed_Time_Sampling& sampling,
                                    const Sample_Hasher& samples) {
  std::vector<uint8_t> buf;
  append(buf, name.data(), name.size());
  append(buf, metadata.data(), metadata.size());
  buf.push_back(uint8_t(data_type.pod));
  buf.push_back(data_type.extent);
  // Tells a scalar from an array of the same type when neither has samples.
  if (type == Property_Type::Scalar) buf.push_back(0);
  // The identity sampling adds 20 bytes here: 8 for the cycle, 4 for the count of 1 and 8 for the
  // time 0.0.
  append_f64(buf, sampling.time_per_cycle);
  const uint32_t n = uint32_t(sampling.stored_times.size());
  for (int i = 0; i < 4; ++i) buf.push_back(uint8_t(n >> (8 * i)));
  for (double t : sampling.stored_times) append_f64(buf, t);
  if (samples.count > 0) append_digest(buf, samples.hash);
  return hash_of(buf);
}

Spooky_Digest compound_property_hash(std::span<const Spooky_Digest> properties, std::string_view name,
                                     std::string_view metadata) {
  std::vector<uint8_t> buf;
  for (const Spooky_Digest& d : properties) append_digest(buf, d);
  append(buf, name.data(), name.size());
  append(buf, metadata.data(), metadata.size());
  return hash_of(buf);
}

Spooky_Digest object_properties_hash(std::span<const Spooky_Digest> properties) {
  std::vector<uint8_t> buf;
  for (const Spooky_Digest& d : properties) append_digest(buf, d);
  return hash_of(buf);
}

Spooky_Digest object_children_hash(std::span<const Spooky_Digest> children) {
  // Without this return the result would be the hash of an empty buffer, as in
  // object_properties_hash, and not zeros.
  if (children.empty()) return {};
  std::vector<uint8_t> buf;
  for (const Spooky_Digest& d : children) append_digest(buf, d);
  return hash_of(buf);
}

// Takes the children's own digests one by one, not the combined digest from object_children_hash.
Spooky_Digest object_hash(std::span<const Spooky_Digest> children, const Spooky_Digest& properties,
                          std::string_view metadata, std::string_view name) {
  std::vector<uint8_t> buf;
  for (const Spooky_Digest& d : children) append_digest(buf, d);
  append_digest(buf, properties);
  append(buf, metadata.data(), metadata.size());
  append(buf, name.data(), name.size());
  return hash_of(buf);
}

Object_Hashes stored_object_hashes(const Archive& archive, const Object& object) {
  const uint64_t n = object.group.count();
  // The count is tested first because n - 1 would wrap around for an empty group.
  if (n == 0 || !object.group.is_data(n - 1)) return {};
  Data_Result block = get_data_from_offset(archive.data, object.group, n - 1);
  if (block.error != Error::None || block.data.size() < 32) return {};
  const uint8_t* end = block.data.data() + block.data.size();
  return {load_digest(end - 32), load_digest(end - 16), true};
}

}  // namespace alembic
