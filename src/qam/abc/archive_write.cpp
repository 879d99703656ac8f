/*
 * Serialises a tree of objects and properties into nested groups and blocks, hashing the content
 * on the way. write_archive_root enters write_object, which recurses through child objects, while
 * write_hashed_group and write_property call each other for nested compounds. A group is first
 * laid down as a row of slots; its contents follow, and each result is patched back into its slot.
 * Hashes travel upwards: sample keys feed property hashes, these feed object hashes, and an
 * object's last block stores the digests of its properties and children. The add functions only
 * append properties that view the caller's floats, so those must stay alive until the list is
 * written.
 */
#include "qam/abc/archive_write.h"

#include <algorithm>

#include "qam/abc/hashes.h"
#include "qam/abc/spooky.h"
#include "qts/runtime.h"

namespace alembic {
namespace {

// Metadata index that announces the text inline, right after its own length. It fills bits 20 to
// 27 of a property's info word and a single byte in an object header.
constexpr uint32_t INLINE_METADATA = 255;

// Low byte first whatever the host's byte order: 258 is appended as 2, 1, 0, 0.
void append_u32(std::vector<uint8_t>& buf, uint32_t v) {
  for (int i = 0; i < 4; ++i) buf.push_back(uint8_t(v >> (8 * i)));
}

void append(std::vector<uint8_t>& buf, std::string_view s) { buf.insert(buf.end(), s.begin(), s.end()); }

bool write_u32(Writer& w, uint32_t v) {
  const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return writer_write(w, bytes, 4);
}

bool write_text(Writer& w, std::string_view s) { return writer_write(w, s.data(), s.size()); }

// "key=value;key=value" sorted by key, no ';' after the last pair: the
// order other tools store, so equal metadata given in another order hashes
// alike.
std::string metadata_text(std::span<const Metadata_Pair> pairs) {
  std::vector<Metadata_Pair> sorted(pairs.begin(), pairs.end());
  // Stable, so pairs with the same key keep the order they were given in.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Metadata_Pair& a, const Metadata_Pair& b) { return a.key < b.key; });
  std::string text;
  for (const Metadata_Pair& p : sorted) {
    if (!text.empty()) text += ';';
    text.append(p.key).append("=").append(p.value);
  }
  return text;
}

// Length of metadata_text's result without building it, in 64 bits so that an oversized text can
// be refused before its length is cast down. Each pair adds one for '=', and n pairs have n - 1
// separators: a=1 and b=2 give 3 + 3 + 1 = 7, as in "a=1;b=2".
uint64_t metadata_length(std::span<const Metadata_Pair> pairs) {
  uint64_t length = 0;
  for (const Metadata_Pair& p : pairs) length += p.key.size() + p.value.size() + 1;
  return pairs.empty() ? 0 : length + pairs.size() - 1;
}

bool is_sampled(const Writer_Property& p) { return p.type != Property_Type::Compound; }

uint32_t sample_count(const Writer_Property& p) {
  return uint32_t(std::max<uint64_t>(p.samples.size(), p.features.next_sample_index));
}

// Name lengths, metadata lengths and sample counts are stored in 32 bits; the casts further down
// rely on this check having passed.
bool fits_u32(uint64_t v) { return v <= UINT32_MAX; }

// Names are path elements: readers split full names at '/', and an empty
// one names nothing.
bool name_is_writable(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && fits_u32(name.size());
}

// Must hold before a property's header or samples are written: later code casts, divides and packs
// bits without checking again. A compound is checked here for its name and metadata only; its
// members are checked when its own group is written.
bool property_is_writable(const Writer_Property& p) {
  if (!name_is_writable(p.name) || !fits_u32(metadata_length(p.metadata))) return false;
  if (!is_sampled(p)) return true;
  // A pod below Num_Types fits the four bits the info word gives it; Unknown (127) would spill
  // into the flag bits above.
  if (p.data_type.pod >= Plain_Old_Data_Type::Num_Types || p.data_type.extent == 0) return false;
  // A larger next_sample_index would make the header announce samples that have no slot in the
  // group.
  if (p.features.next_sample_index > p.samples.size() || !fits_u32(p.samples.size())) return false;
  // Samples on another sampling than the archive's first need that sampling,
  // which their hash covers.
  if (p.features.time_sampling_index != 0 && !p.time_sampling) return false;
  const uint32_t element = get_num_bytes(p.data_type);
  if (p.type == Property_Type::Array) {
    // write_property divides by the element size to get an array's length, so pods without a size
    // are refused for arrays. Scalars of such pods pass with samples of any length.
    if (element == 0) return false;
    for (std::span<const uint8_t> s : p.samples)
      if (s.size() % element != 0) return false;
  } else if (element != 0) {
    // A scalar sample is one element exactly.
    for (std::span<const uint8_t> s : p.samples)
      if (s.size() != element) return false;
  }
  return true;
}

// Two entries of one name in a compound or among the children of an object
// could not be told apart by name.
template <typename T>
bool names_are_unique(std::span<const T> items) {
  // Sorting brings equal names together, so comparing neighbours is enough. The views point into
  // the items, which are left in their order.
  std::vector<std::string_view> names;
  names.reserve(items.size());
  for (const T& item : items) names.push_back(item.name);
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) == names.end();
}

// A sample block: the sample's key, then its bytes. An empty sample is the
// empty block, without a key (its key is 0).
Write_Result write_sample(Writer& w, std::span<const uint8_t> sample, const Spooky_Digest& key) {
  if (sample.empty()) return {EMPTY_DATA, true};
  if (!write_placeholder_aligned(w)) return {uint64_t(w.position), false};
  uint8_t stored[16];
  store_digest(key, stored);
  if (!writer_write(w, stored, sizeof(stored))) return {uint64_t(w.position), false};
  if (!writer_write(w, sample.data(), sample.size())) return {uint64_t(w.position), false};
  return patch_placeholder(w);
}

// The dimensions block of an array sample: one 64-bit count of elements, low byte first. It is
// written for an empty sample too, holding 0.
Write_Result write_dims(Writer& w, uint64_t elements) {
  if (!write_placeholder_aligned(w)) return {uint64_t(w.position), false};
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(elements >> (8 * i));
  if (!writer_write(w, bytes, 8)) return {uint64_t(w.position), false};
  return patch_placeholder(w);
}

bool write_property_header(Writer& w, const Writer_Property& p) {
  if (!write_u32(w, property_info_word(p))) return false;
  if (is_sampled(p) && !write_u32(w, sample_count(p))) return false;
  // This condition has to match the one that sets 0x100 in property_info_word, since the index is
  // present only when that flag is.
  if (is_sampled(p) && p.features.time_sampling_index != 0 && !write_u32(w, p.features.time_sampling_index))
    return false;
  const std::string metadata = metadata_text(p.metadata);
  return write_u32(w, uint32_t(p.name.size())) && write_text(w, p.name) && write_u32(w, uint32_t(metadata.size())) &&
         write_text(w, metadata);
}

struct Hashed_Group {
  Write_Result written;
  std::vector<Spooky_Digest> hashes;  // one per property, in header order
};

// Declared ahead because a compound property is written as a group of properties, which leads back
// to write_property.
Hashed_Group write_hashed_group(Writer& w, std::span<const Writer_Property> properties);

// The group of one property (0 for no samples), and the property's hash.
Write_Result write_property(Writer& w, const Writer_Property& p, Spooky_Digest& hash) {
  if (p.type == Property_Type::Compound) {
    // If the nested group fails, the hash computed from it is meaningless; the caller stops on the
    // failed result.
    Hashed_Group g = write_hashed_group(w, p.properties);
    hash = compound_property_hash(g.hashes, p.name, metadata_text(p.metadata));
    return g.written;
  }
  const bool array = p.type == Property_Type::Array;
  const uint64_t s = p.samples.size();
  // An array takes two slots per sample, data at 2k and dimensions at 2k + 1; a scalar takes one.
  // Three array samples need six slots, and sample 1 uses slots 2 and 3.
  Write_Result g = write_u64_aligned(w, array ? 2 * s : s);
  if (!g.ok) return g;
  const uint32_t element = get_num_bytes(p.data_type);
  Sample_Hasher samples;
  for (uint64_t k = 0; k < s; ++k) {
    const Spooky_Digest key = sample_key(p.samples[k], p.data_type.pod);
    Write_Result block = write_sample(w, p.samples[k], key);
    if (!block.ok || !patch_slot(w, g.value, array ? 2 * k : k, block.value)) return {g.value, false};
    if (!array) {
      samples.add_scalar(key);
      continue;
    }
    // Elements, not bytes or single pods: 36 bytes of three-float elements are 36 / 12 = 3.
    const uint64_t dims = p.samples[k].size() / element;
    samples.add_array(key, {&dims, 1});
    Write_Result dims_block = write_dims(w, dims);
    if (!dims_block.ok || !patch_slot(w, g.value, 2 * k + 1, dims_block.value)) return {g.value, false};
  }
  // The default can stand in only for sampling index 0, as property_is_writable refuses other
  // indices without a sampling.
  const Hashed_Time_Sampling sampling = p.time_sampling ? *p.time_sampling : default_time_sampling();
  hash = sampled_property_hash(p.name, metadata_text(p.metadata), p.type, p.data_type, sampling, samples);
  return g;
}

Hashed_Group write_hashed_group(Writer& w, std::span<const Writer_Property> properties) {
  Hashed_Group out;
  // All direct properties are checked before the first byte of this group, so a bad one leaves
  // nothing of it behind. Groups enclosing this one may already be partly written.
  for (const Writer_Property& p : properties)
    if (!property_is_writable(p)) return {{uint64_t(w.position), false}, {}};
  if (!names_are_unique(properties)) return {{uint64_t(w.position), false}, {}};
  const uint64_t n = properties.size();
  // One slot per property in order, then slot n for the block of headers. Without properties the
  // group still has that one slot, pointing to a block with no headers.
  Write_Result g = write_u64_aligned(w, n + 1);
  out.written = g;
  if (!g.ok) return out;
  // Reported as failed until the last slot is patched, so each early return below carries a
  // failure.
  out.written.ok = false;

  if (!write_placeholder_aligned(w)) return out;
  for (const Writer_Property& prop : properties)
    if (!write_property_header(w, prop)) return out;
  Write_Result headers = patch_placeholder(w);
  if (!headers.ok || !patch_slot(w, g.value, n, headers.value)) return out;

  out.hashes.resize(n);
  for (uint64_t i = 0; i < n; ++i) {
    Write_Result child = write_property(w, properties[i], out.hashes[i]);
    if (!child.ok || !patch_slot(w, g.value, i, child.value)) return out;
  }
  out.written.ok = true;
  return out;
}

// Writes an object's group; `hash` receives the hash its parent folds in.
Write_Result write_object(Writer& w, std::span<const Writer_Property> properties,
                          std::span<const Writer_Object> children, std::string_view name, std::string_view metadata,
                          Spooky_Digest& hash) {
  // Children are checked here, before the group is begun. The object's own name is not, which lets
  // the top object have an empty one.
  if (!names_are_unique(children)) return {uint64_t(w.position), false};
  for (const Writer_Object& child : children)
    if (!name_is_writable(child.name) || !fits_u32(metadata_length(child.metadata)))
      return {uint64_t(w.position), false};
  const uint64_t n = children.size();
  // Slot 0 is the compound of the object's properties, slots 1 to n are the children, and slot n +
  // 1 is the header block. With two children that makes four slots.
  Write_Result g = write_u64_aligned(w, n + 2);
  if (!g.ok) return g;
  Hashed_Group compound = write_hashed_group(w, properties);
  if (!compound.written.ok || !patch_slot(w, g.value, 0, compound.written.value)) return {g.value, false};
  std::vector<Spooky_Digest> child_hashes(n);
  for (uint64_t i = 0; i < n; ++i) {
    const Writer_Object& c = children[i];
    Write_Result child = write_object(w, c.properties, c.children, c.name, metadata_text(c.metadata), child_hashes[i]);
    if (!child.ok || !patch_slot(w, g.value, i + 1, child.value)) return {g.value, false};
  }
  const Spooky_Digest properties_hash = object_properties_hash(compound.hashes);
  // The headers come last because they end with digests known only once the properties and all
  // children have been written.
  Write_Result headers = write_object_headers(w, children, properties_hash, object_children_hash(child_hashes));
  if (!headers.ok || !patch_slot(w, g.value, n + 1, headers.value)) return {g.value, false};
  hash = object_hash(child_hashes, properties_hash, metadata, name);
  return g;
}

}  // namespace

uint32_t property_info_word(const Writer_Property& p) {
  uint32_t info = INLINE_METADATA << 20 | 8 | uint32_t(p.type);
  if (p.features.is_homogenous) info |= 0x400;
  if (is_sampled(p) && p.features.time_sampling_index != 0) info |= 0x100;
  // Adding equals OR here because the fields don't overlap: extent in bits 12 to 19, pod in bits 4
  // to 7. A Float32 array of extent 3 gives 0x0FF0000A + 0x3000 + 0xA0 = 0x0FF030AA.
  if (is_sampled(p)) info += uint32_t(p.data_type.extent) << 12 | uint32_t(p.data_type.pod) << 4;
  return info;
}

// Writes the digest of the bytes, not the bytes themselves: 16 bytes, h1 before h2, each low byte
// first.
bool spooky_hash128(Writer& w, const void* bytes, uint64_t length) {
  const Spooky_Digest d = spooky_hash(bytes, length);
  uint8_t out[16];
  for (int i = 0; i < 8; ++i) {
    out[i] = uint8_t(d.h1 >> (8 * i));
    out[8 + i] = uint8_t(d.h2 >> (8 * i));
  }
  return writer_write(w, out, sizeof(out));
}

Write_Result write_object_headers(Writer& w, std::span<const Writer_Object> children,
                                  const Spooky_Digest& properties_hash, const Spooky_Digest& children_hash) {
  if (!names_are_unique(children)) return {uint64_t(w.position), false};
  // The writer's buffer serves as scratch space; whatever it held is discarded.
  std::vector<uint8_t>& buf = w.buffer;
  buf.clear();
  for (const Writer_Object& child : children) {
    if (!name_is_writable(child.name) || !fits_u32(metadata_length(child.metadata)))
      return {uint64_t(w.position), false};
    // A child named "a" without metadata takes 4 + 1 + 1 + 4 = 10 bytes. The two digests then
    // follow once, after the last child, so a block without children is 32 bytes.
    append_u32(buf, uint32_t(child.name.size()));
    append(buf, child.name);
    buf.push_back(uint8_t(INLINE_METADATA));
    const std::string metadata = metadata_text(child.metadata);
    append_u32(buf, uint32_t(metadata.size()));
    append(buf, metadata);
  }
  uint8_t hashes[32];
  store_digest(properties_hash, hashes);
  store_digest(children_hash, hashes + 16);
  buf.insert(buf.end(), hashes, hashes + sizeof(hashes));
  if (!write_placeholder_aligned(w) || !writer_write(w, buf.data(), buf.size())) return {uint64_t(w.position), false};
  return patch_placeholder(w);
}

Write_Result write_group(Writer& w, std::span<const Writer_Property> properties) {
  return write_hashed_group(w, properties).written;
}

Write_Result write_archive_root(Writer& w, std::span<const Writer_Property> properties,
                                std::span<const Writer_Object> children) {
  // The top object has no parent to fold its hash into.
  Spooky_Digest unused;
  return write_object(w, properties, children, "", "", unused);
}

namespace {

// A per-point geometry parameter of three 32-bit floats. Like every
// property's text, the name and interpretation are views: literals here.
void add_float3_array(std::vector<Writer_Property>& list, std::string_view name, std::string_view interpretation,
                      const float* values, size_t count) {
  Writer_Property p;
  p.name = name;
  p.type = Property_Type::Array;
  p.data_type = {Plain_Old_Data_Type::Float32, 3};
  p.metadata = {{"arrayExtent", "1"},    {"geoScope", "var"}, {"interpretation", interpretation},
                {"isGeomParam", "true"}, {"podExtent", "3"},  {"podName", "float32_t"}};
  // A single sample viewing the caller's array, 12 bytes per point.
  p.samples = {{reinterpret_cast<const uint8_t*>(values), count * 12}};
  list.push_back(std::move(p));
}

}  // namespace

// The name is fixed, so a second call on the same list makes write_hashed_group refuse it for
// duplicate names; add_color behaves alike. A zero count adds no property at all.
void add_vector(std::vector<Writer_Property>& list, const float* vectors, size_t count) {
  if (count == 0) return;
  qlog::info("writing vector: {} {}", "texture", "add_vector");
  add_float3_array(list, "texture", "vector", vectors, count);
}

void add_color(std::vector<Writer_Property>& list, const float* colors, size_t count) {
  if (count == 0) return;
  qlog::info("writing color: {} {}", "Cd", "add_color");
  add_float3_array(list, "Cd", "rgb", colors, count);
}

// The name is viewed, not copied, and must live as long as the values. It is checked only when the
// list is written, where an empty name, a '/' or a duplicate fails the whole group.
void add_scalar(std::vector<Writer_Property>& list, std::string_view name, const float* values, size_t count) {
  if (count == 0) return;
  qlog::info("writing scalar: {} {}", name, "add_scalar");
  Writer_Property p;
  p.name = name;
  p.type = Property_Type::Array;
  p.data_type = {Plain_Old_Data_Type::Float32, 1};
  p.metadata = {
      {"arrayExtent", "1"}, {"geoScope", "var"}, {"isGeomParam", "true"}, {"podExtent", "1"}, {"podName", "float32_t"}};
  p.samples = {{reinterpret_cast<const uint8_t*>(values), count * 4}};
  list.push_back(std::move(p));
}

}  // namespace alembic
