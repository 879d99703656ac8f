#include "qam/abc/archive.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <unordered_set>

#include "qts/runtime.h"
#include "qts/sync.h"

namespace alembic {

// Allocations are bump-allocated from 1 MiB blocks (larger requests get a
// block of their own) and never freed one by one; destroying the archive
// releases the blocks. Records placed here are never destroyed, so nothing
// in the tree may own memory from anywhere else.
struct Archive_Arena final : std::pmr::memory_resource {
  qts::Mutex lock;
  Arena blocks;

  Archive_Arena() { blocks.block_size = size_t(1) << 20; }

 private:
  void* do_allocate(size_t bytes, size_t align) override {
    lock.lock();
    void* p = blocks.alloc(bytes ? bytes : 1, align);
    lock.unlock();
    if (!p) throw std::bad_alloc();
    return p;
  }
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

std::string_view Archive_Metadata::get(std::string_view key) const {
  auto it = map.find(key);
  return it == map.end() ? std::string_view{} : it->second;
}

uint32_t get_num_bytes(Data_Type type) {
  static const uint8_t sizes[] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 2, 4, 8};
  const auto pod = uint8_t(type.pod);
  if (pod >= std::size(sizes)) return 0;
  return uint32_t(sizes[pod]) * type.extent;
}

Archive_Metadata* create_metadata(size_t capacity, std::pmr::memory_resource* allocator) {
  std::pmr::polymorphic_allocator<> alloc(allocator);
  auto* md = alloc.new_object<Archive_Metadata>(Archive_Metadata{decltype(Archive_Metadata::map)(allocator)});
  md->map.reserve(capacity);
  return md;
}

Archive_Metadata* deserialize_metadata(std::string_view text, std::pmr::memory_resource* allocator) {
  size_t separators = 0;
  for (char ch : text) separators += ch == ';';
  Archive_Metadata* md = create_metadata(2 * separators + 2, allocator);
  // Splitting stops when nothing is left, so a trailing ';' adds no entry
  // while an empty piece between two ';' is an entry with an empty key.
  while (!text.empty()) {
    const size_t semi = text.find(';');
    std::string_view piece = text.substr(0, semi);
    text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
    const size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    md->map.emplace(key, value);  // a repeated key keeps its first value
  }
  return md;
}

namespace {

struct Reader {
  Archive& archive;
  std::pmr::memory_resource* mem;
  std::span<const uint8_t> file;
  // The groups of objects and properties read so far, by where their
  // references start in the file.
  std::unordered_set<const uint8_t*> groups_seen{};

  // False for a group already read by another object or property.
  bool first_visit(const Group& g) { return g.children.empty() || groups_seen.insert(g.children.data()).second; }

  template <typename T>
  std::span<T> array(size_t n) {
    if (n == 0) return {};
    std::pmr::polymorphic_allocator<T> alloc(mem);
    T* p = alloc.allocate(n);
    for (size_t i = 0; i < n; ++i) new (p + i) T();
    return {p, n};
  }

  template <typename T>
  std::span<T> copy(const std::pmr::vector<T>& v) {
    std::span<T> out = array<T>(v.size());
    std::copy(v.begin(), v.end(), out.begin());
    return out;
  }

  Name_Map* name_map() {
    std::pmr::polymorphic_allocator<> alloc(mem);
    return alloc.new_object<Name_Map>(Name_Map(mem));
  }
};

std::string_view text_of(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

double read_f64(const uint8_t* p) { return std::bit_cast<double>(read_u64(p)); }

// A 4-byte block as a signed value; any other size leaves `fallback`.
int32_t read_i32_block(std::span<const uint8_t> block, int32_t fallback) {
  return block.size() == 4 ? int32_t(read_u32(block.data())) : fallback;
}

// Child `index` of a group that must itself be a group.
Group_Result child_group(const Reader& r, const Group& group, uint64_t index) {
  if (index >= group.count() || group.is_data(index)) return {{}, corrupted()};
  return get_group_from_offset(r.file, group.reference(index));
}

// The block holding sample j, given the first and last changed indices.
// Indices that do not describe a range give a block no group has.
uint64_t stored_index(uint32_t j, uint32_t first, uint32_t last) {
  if (j < first || (first == 0 && last == 0)) return 0;
  const int64_t k = j >= last ? int64_t(last) - first + 1 : int64_t(j) - first + 1;
  return k < 0 ? UINT64_MAX : uint64_t(k);
}

// A sample block: its 16-byte digest, then the sample bytes.
Error split_sample(std::span<const uint8_t> block, Sample_Key& key, std::span<const uint8_t>& data) {
  if (block.empty()) return Error::None;
  if (block.size() < 16) return corrupted();
  key.num_bytes = 16;
  std::memcpy(key.digest, block.data(), 16);
  data = block.subspan(16);
  return Error::None;
}

// The stored blocks the samples of a property use, each once, in order:
// stored indices never fall as j rises and rise by one at most, so the
// list is the range from sample 0's block to the last sample's. Every block
// must exist, which bounds the list by the group the file holds.
Error stored_blocks(const Property_Features& f, uint64_t blocks_in_group, uint64_t* first, uint64_t* count) {
  *first = *count = 0;
  if (f.next_sample_index > MAX_SAMPLE_COUNT) return corrupted();
  if (f.next_sample_index == 0) return Error::None;
  const uint64_t low = stored_index(0, f.first_changed_index, f.last_changed_index);
  const uint64_t high = stored_index(f.next_sample_index - 1, f.first_changed_index, f.last_changed_index);
  // A range running backwards gives an index no group has somewhere.
  if (low == UINT64_MAX || high == UINT64_MAX || high < low) return corrupted();
  for (uint32_t j : {f.first_changed_index, f.last_changed_index})
    if (j < f.next_sample_index && stored_index(j, f.first_changed_index, f.last_changed_index) == UINT64_MAX)
      return corrupted();
  if (high >= blocks_in_group) return corrupted();
  *first = low;
  *count = high - low + 1;
  return Error::None;
}

uint64_t slot_of(const Property* p, uint64_t first, uint32_t j, size_t count) {
  const Property_Features& f = p->features;
  const uint64_t k = stored_index(j, f.first_changed_index, f.last_changed_index);
  return std::min<uint64_t>(k - first, count - 1);
}

// The block index of a property's first stored sample, from the features.
uint64_t first_block(const Property* p) {
  const Property_Features& f = p->features;
  return stored_index(0, f.first_changed_index, f.last_changed_index);
}

Error read_scalar_property_data(Reader& r, const Group& group, Property& p) {
  const Property_Features& f = p.features;
  uint64_t first = 0, count = 0;
  if (Error e = stored_blocks(f, group.count(), &first, &count); e != Error::None) return e;
  Scalar_Property_Data d;
  d.group = group;
  d.header = &p;
  d.num_samples = f.next_sample_index;
  d.is_constant = f.first_changed_index == 0;
  d.samples = r.array<Scalar_Sample>(count);
  for (uint64_t k = 0; k < count; ++k) {
    Data_Result block = get_data_from_offset(r.file, group, first + k);
    if (block.error != Error::None) return block.error;
    if (Error e = split_sample(block.data, d.samples[k].key, d.samples[k].data); e != Error::None) return e;
  }
  p.data = d;
  return Error::None;
}

// Dimensions of an array sample without a dimensions block: one dimension,
// the element count of the data (strings count their terminators).
uint64_t derived_count(Data_Type type, std::span<const uint8_t> data) {
  if (type.pod == Plain_Old_Data_Type::String) return uint64_t(std::count(data.begin(), data.end(), uint8_t(0)));
  if (type.pod == Plain_Old_Data_Type::Wstring) {
    uint64_t n = 0;
    for (size_t i = 0; i + 4 <= data.size(); i += 4) n += read_u32(data.data() + i) == 0;
    return n;
  }
  const uint32_t element = get_num_bytes(type);
  return element == 0 ? 0 : data.size() / element;
}

Error read_array_property_data(Reader& r, const Group& group, Property& p) {
  const Property_Features& f = p.features;
  // Array samples take two blocks each: the data, then the dimensions.
  uint64_t first = 0, count = 0;
  if (Error e = stored_blocks(f, (group.count() + 1) / 2, &first, &count); e != Error::None) return e;
  Array_Property_Data d;
  d.group = group;
  d.header = &p;
  d.num_samples = f.next_sample_index;
  d.is_constant = f.first_changed_index == 0;
  d.samples = r.array<Array_Sample>(count);
  const Data_Type type = p.header.data_type;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t k = first + i;
    // A missing or unreadable dimensions block is not an error: the
    // dimensions are then derived from the data.
    std::span<const uint8_t> dims_block;
    if (2 * k + 1 < group.count()) dims_block = get_data_from_offset(r.file, group, 2 * k + 1).data;
    Data_Result block = get_data_from_offset(r.file, group, 2 * k);
    if (block.error != Error::None) return block.error;
    Array_Sample& s = d.samples[i];
    if (Error e = split_sample(block.data, s.key, s.data); e != Error::None) return e;
    if (dims_block.size() >= 8) {
      std::span<uint64_t> dims = r.array<uint64_t>(dims_block.size() / 8);
      for (size_t n = 0; n < dims.size(); ++n) dims[n] = read_u64(dims_block.data() + 8 * n);
      s.dims = dims;
    } else {
      std::span<uint64_t> dims = r.array<uint64_t>(1);
      dims[0] = derived_count(type, s.data);
      s.dims = dims;
    }
  }
  p.data = d;
  return Error::None;
}

struct Compound_Result {
  Compound_Property_Data compound;
  Error error = Error::None;
};

Compound_Result read_compound_property_data(Reader& r, const Group& group, uint32_t depth);

// Reads a variable-width number of the size hint's width; a hint of 3 or a
// number running past the block reads as 0 and consumes nothing.
uint32_t read_var(std::span<const uint8_t> block, size_t& pos, uint32_t hint) {
  const size_t width = hint == 0 ? 1 : hint == 1 ? 2 : hint == 2 ? 4 : 0;
  if (width == 0 || block.size() - pos < width) return 0;
  uint32_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | block[pos + i];
  pos += width;
  return v;
}

// The metadata of a header: inline text for index 255, else an entry of the
// archive's indexed metadata.
Error read_header_metadata(Reader& r, std::span<const uint8_t> block, size_t& pos, uint32_t index,
                           uint32_t length, Archive_Metadata*& out) {
  if (index == 255) {
    if (length > block.size() - pos) return corrupted();
    out = deserialize_metadata(text_of(block.subspan(pos, length)), r.mem);
    pos += length;
    return Error::None;
  }
  if (index >= r.archive.indexed_metadata.size()) return corrupted();
  out = r.archive.indexed_metadata[index];
  return Error::None;
}

Error read_property_headers(Reader& r, std::span<const uint8_t> block, std::pmr::vector<Property>& out) {
  size_t pos = 0;
  while (pos < block.size()) {
    if (block.size() - pos < 4) return corrupted();
    const uint32_t info = read_u32(block.data() + pos);
    pos += 4;
    const uint32_t hint = (info >> 2) & 3;
    Property p;
    const uint32_t kind = info & 3;
    p.header.type = kind == 0 ? Property_Type::Compound : kind == 1 ? Property_Type::Scalar : Property_Type::Array;
    if (p.header.type != Property_Type::Compound) {
      const uint32_t pod = (info >> 4) & 0xF;
      if (pod > 13) return corrupted();
      p.header.data_type = {Plain_Old_Data_Type(pod), uint8_t(info >> 12)};
      Property_Features& f = p.features;
      f.is_homogenous = (info & 0x400) != 0;
      f.is_scalar_like = (info & 1) != 0;
      f.next_sample_index = read_var(block, pos, hint);
      if (info & 0x200) {
        f.first_changed_index = read_var(block, pos, hint);
        f.last_changed_index = read_var(block, pos, hint);
      } else if (info & 0x800) {
        f.first_changed_index = 0;
        f.last_changed_index = 0;
      } else {
        f.first_changed_index = 1;
        f.last_changed_index = f.next_sample_index - 1;
      }
      if (info & 0x100) f.time_sampling_index = read_var(block, pos, hint);
      if (f.time_sampling_index < r.archive.time_samplings.size())
        p.header.time_sampling = &r.archive.time_samplings[f.time_sampling_index];
    }
    const uint32_t name_length = read_var(block, pos, hint);
    if (name_length > block.size() - pos) return corrupted();
    p.header.name = text_of(block.subspan(pos, name_length));
    pos += name_length;
    const uint32_t md_index = (info >> 20) & 0xFF;
    const uint32_t md_length = md_index == 255 ? read_var(block, pos, hint) : 0;
    if (Error e = read_header_metadata(r, block, pos, md_index, md_length, p.header.metadata); e != Error::None)
      return e;
    out.push_back(p);
  }
  return Error::None;
}

Error read_property_data(Reader& r, Compound_Property_Data& compound, uint32_t depth) {
  for (size_t i = 0; i < compound.properties.size(); ++i) {
    Property& p = compound.properties[i];
    // A property whose group cannot be resolved is left without data; the
    // rest of the compound is still read.
    Group_Result g = child_group(r, compound.group, i);
    if (g.error != Error::None) continue;
    if (!r.first_visit(g.group)) return corrupted();
    Error e = Error::None;
    switch (p.header.type) {
      case Property_Type::Compound: {
        Compound_Result c = read_compound_property_data(r, g.group, depth + 1);
        e = c.error;
        if (e == Error::None) p.data = c.compound;
        break;
      }
      case Property_Type::Scalar: e = read_scalar_property_data(r, g.group, p); break;
      case Property_Type::Array: e = read_array_property_data(r, g.group, p); break;
    }
    if (e != Error::None) return e;
  }
  return Error::None;
}

Compound_Result read_compound_property_data(Reader& r, const Group& group, uint32_t depth) {
  if (depth > MAX_NESTING_DEPTH) return {{}, corrupted()};
  Compound_Result out;
  out.compound.group = group;
  out.compound.property_map = r.name_map();
  const uint64_t n = group.count();
  std::pmr::vector<Property> props(r.mem);
  if (n > 0 && group.is_data(n - 1)) {
    Data_Result block = get_data_from_offset(r.file, group, n - 1);
    if (block.error != Error::None) return {{}, block.error};
    if (Error e = read_property_headers(r, block.data, props); e != Error::None) return {{}, e};
    // Property i lives in child i; the headers block is the last child.
    if (props.size() > n - 1) return {{}, corrupted()};
  }
  out.compound.properties = r.copy(props);
  for (uint32_t i = 0; i < props.size(); ++i)
    out.compound.property_map->insert_or_assign(props[i].header.name, i);
  out.error = read_property_data(r, out.compound, depth);
  return out;
}

struct Object_Result {
  Object* object = nullptr;
  Error error = Error::None;
};

Error read_object_headers(Reader& r, std::span<const uint8_t> block, std::pmr::vector<Object_Header>& out) {
  // The last 32 bytes are two digests.
  if (block.size() <= 32) return Error::None;
  const size_t end = block.size() - 32;
  size_t pos = 0;
  while (pos < end) {
    if (end - pos < 4) return corrupted();
    const uint64_t name_length = read_u32(block.data() + pos);
    if (name_length + 5 > end - pos) return corrupted();
    Object_Header h;
    h.name = text_of(block.subspan(pos + 4, name_length));
    const uint32_t md_index = block[pos + 4 + name_length];
    pos += 5 + name_length;
    uint32_t md_length = 0;
    if (md_index == 255) {
      if (end - pos < 4) return corrupted();
      md_length = read_u32(block.data() + pos);
      pos += 4;
    }
    if (Error e = read_header_metadata(r, block.first(end), pos, md_index, md_length, h.metadata); e != Error::None)
      return e;
    out.push_back(h);
  }
  return Error::None;
}

Object_Result read_object_data(Reader& r, const Group& group, Object* parent, uint32_t depth) {
  if (depth > MAX_NESTING_DEPTH) return {nullptr, corrupted()};
  std::pmr::polymorphic_allocator<> alloc(r.mem);
  Object* obj = alloc.new_object<Object>();
  obj->parent = parent;
  obj->group = group;
  obj->child_map = r.name_map();
  const uint64_t n = group.count();

  std::pmr::vector<Object_Header> headers(r.mem);
  if (n > 0 && group.is_data(n - 1)) {
    Data_Result block = get_data_from_offset(r.file, group, n - 1);
    if (block.error != Error::None) return {nullptr, block.error};
    if (Error e = read_object_headers(r, block.data, headers); e != Error::None) return {nullptr, e};
  }
  obj->children = r.copy(headers);
  for (uint32_t i = 0; i < headers.size(); ++i) obj->child_map->insert_or_assign(headers[i].name, i);

  if (n > 0 && !group.is_data(0)) {
    Group_Result g = get_group_from_offset(r.file, group.reference(0));
    if (g.error != Error::None) return {nullptr, g.error};
    if (!r.first_visit(g.group)) return {nullptr, corrupted()};
    Compound_Result c = read_compound_property_data(r, g.group, depth + 1);
    if (c.error != Error::None) return {nullptr, c.error};
    obj->properties = c.compound;
  }

  for (size_t i = 0; i < obj->children.size(); ++i) {
    Group_Result g = child_group(r, group, i + 1);
    if (g.error != Error::None) return {nullptr, g.error};
    if (!r.first_visit(g.group)) return {nullptr, corrupted()};
    Object_Result child = read_object_data(r, g.group, obj, depth + 1);
    if (child.error != Error::None) return child;
    obj->children[i].object = child.object;
  }
  return {obj, Error::None};
}

Error load(Reader& r, const Group& root) {
  Archive& a = r.archive;
  Data_Result version = get_data_from_offset(r.file, root, 0);
  if (version.error != Error::None) return version.error;
  a.version = read_i32_block(version.data, -1);
  if (a.version != 0) return Error::Invalid_Version;

  Data_Result library = get_data_from_offset(r.file, root, 1);
  if (library.error != Error::None) return library.error;
  a.library_version = read_i32_block(library.data, 0);
  if (a.library_version < MIN_LIBRARY_VERSION) return Error::Invalid_Version;

  Data_Result times = get_data_from_offset(r.file, root, 4);
  if (times.error != Error::None) return times.error;
  if (Error e = read_time_samples_and_max(a, times.data); e != Error::None) return e;

  Data_Result indexed = get_data_from_offset(r.file, root, 5);
  if (indexed.error != Error::None) return indexed.error;
  if (Error e = read_indexed_metadata(a, indexed.data); e != Error::None) return e;

  Data_Result metadata = get_data_from_offset(r.file, root, 3);
  if (metadata.error != Error::None) return metadata.error;
  if (!metadata.data.empty()) a.metadata = deserialize_metadata(text_of(metadata.data), r.mem);

  Group_Result top = get_group_from_offset(r.file, root.reference(2));
  if (top.error != Error::None) return top.error;
  Object_Result object = read_object_data(r, top.group, nullptr, 0);
  if (object.error != Error::None) return object.error;
  a.top = object.object;
  return Error::None;
}

}  // namespace

Error read_time_samples_and_max(Archive& archive, std::span<const uint8_t> block) {
  const size_t length = block.size();
  size_t count = 0;
  for (uint64_t pos = 0; pos < length; ++count) {
    if (length - pos < 16) return corrupted();
    const double per_cycle = read_f64(block.data() + pos + 4);
    if (per_cycle < 0 || per_cycle > ACYCLIC_TIME_PER_CYCLE) return corrupted();  // NaN passes
    const uint64_t n = read_u32(block.data() + pos + 12);
    pos += 16 + 8 * n;  // at most 2^35 past the block: no overflow
    if (pos > length) return corrupted();
  }
  Reader r{archive, archive_resource(archive), {}};
  archive.time_samplings = r.array<Time_Sampling>(count);
  archive.max_samples = r.array<uint64_t>(count);
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = block.data() + pos;
    archive.max_samples[i] = read_u32(entry);
    Time_Sampling& ts = archive.time_samplings[i];
    ts.type.time_per_cycle = read_f64(entry + 4);
    // Uniform and cyclic samplings store the times of one cycle: their count
    // is the samples per cycle.
    const uint32_t n = read_u32(entry + 12);
    ts.type.num_samples_per_cycle = ts.type.time_per_cycle == ACYCLIC_TIME_PER_CYCLE ? ACYCLIC_NUM_SAMPLES : n;
    ts.sample_times = r.array<Chrono>(n);
    for (uint32_t k = 0; k < n; ++k) ts.sample_times[k] = read_f64(entry + 16 + 8 * k);
    pos += 16 + 8 * size_t(n);
  }
  return Error::None;
}

// Index 0 is the empty metadata, also when the block lists no entry at all
// (an archive none of whose objects or properties carries metadata).
Error read_indexed_metadata(Archive& archive, std::span<const uint8_t> block) {
  size_t count = 0;
  for (size_t pos = 0; pos < block.size(); ++count) {
    const size_t length = block[pos];
    if (length + 1 > block.size() - pos) return Error::Invalid_Metadata;
    pos += 1 + length;
  }
  std::pmr::memory_resource* mem = archive_resource(archive);
  Reader r{archive, mem, {}};
  archive.indexed_metadata = r.array<Archive_Metadata*>(count + 1);
  archive.indexed_metadata[0] = create_metadata(0, mem);
  size_t pos = 0;
  for (size_t i = 1; i <= count; ++i) {
    const size_t length = block[pos];
    std::string_view text = text_of(block.subspan(pos + 1, length));
    archive.indexed_metadata[i] = length == 0 ? create_metadata(0, mem) : deserialize_metadata(text, mem);
    pos += 1 + length;
  }
  return Error::None;
}

const Scalar_Sample& sample_at(const Scalar_Property_Data& d, uint32_t j) {
  return d.samples[slot_of(d.header, first_block(d.header), j, d.samples.size())];
}

const Array_Sample& sample_at(const Array_Property_Data& d, uint32_t j) {
  return d.samples[slot_of(d.header, first_block(d.header), j, d.samples.size())];
}

std::pmr::memory_resource* archive_resource(const Archive& archive) { return archive.arena; }

Archive_Result load_ogawa_archive_from_data(std::span<const uint8_t> data) {
  Group_Result root = open_ogawa_root(data);
  if (root.error != Error::None) return {{}, root.error};
  const Group& g = root.group;
  if (g.count() < 6) return {{}, Error::Invalid_Version};
  for (uint64_t k = 0; k < 6; ++k)
    if (g.is_data(k) != (k != 2)) return {{}, Error::Invalid_Version};

  Archive_Result out;
  out.archive.data = data;
  out.archive.arena = new (std::nothrow) Archive_Arena();
  if (!out.archive.arena) return {{}, Error::Invalid_File};
  Reader r{out.archive, out.archive.arena, data};
  try {
    out.error = load(r, g);
  } catch (const std::bad_alloc&) {
    // Only a file announcing more than memory holds gets here.
    out.error = corrupted();
  }
  if (out.error != Error::None) archive_destroy(out.archive);
  return out;
}

void archive_destroy(Archive& archive) {
  if (Archive_Arena* arena = archive.arena) {
    arena->lock.lock();
    arena->blocks.free_all();
    arena->lock.unlock();
    delete arena;
  }
  archive = Archive{};
}

}  // namespace alembic
