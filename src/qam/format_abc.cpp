/*
 * Turns the bytes of an Alembic Ogawa archive into one FBX_Scene of animations, cameras and
 * meshes, and frees such a scene again. abc_read_bytes loads the archive, then runs the animations
 * first, because they fill the Animation_Map that cameras and meshes use to find their take.
 * Objects are found by schema name, their matrices are gathered from the parents above them, and
 * their arrays are copied into allocator memory, so the scene outlives the archive. A per-thread
 * byte budget, opened for each read, limits what frames may take. On failure, partly filled
 * records are released by the same functions that free a finished scene.
 */
#include "qam/format_abc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qam/fbx_alloc.h"
#include "qio/stream.h"

namespace qam {

using alembic::Array_Property_Data;
using alembic::Compound_Property_Data;
using alembic::Object;
using alembic::Object_Header;
using alembic::Plain_Old_Data_Type;
using alembic::Scalar_Property_Data;

namespace {

// These three belong together and are per thread, so reads on different threads do not share a
// budget. While a budget is set, frame_bytes_taken never exceeds frame_budget; the subtraction in
// abc_take_frame_bytes depends on it.
constinit thread_local bool frame_budget_set = false;
constinit thread_local uint64_t frame_budget = 0;
constinit thread_local uint64_t frame_bytes_taken = 0;

}  // namespace

uint64_t abc_frame_budget(uint64_t file_bytes) {
  // The sum saturates instead of wrapping: room is what still fits above the fixed part, and
  // dividing it by the factor tests the product before it is formed. A byte count too large for
  // that gives exactly UINT64_MAX.
  const uint64_t room = UINT64_MAX - ABC_FRAME_BYTES;
  return ABC_FRAME_BYTES + (file_bytes > room / ABC_FRAME_BYTES_PER_FILE_BYTE ? room : file_bytes * ABC_FRAME_BYTES_PER_FILE_BYTE);
}

// Opens a budget for the current scope and keeps the previous three values in members, which the
// destructor puts back. Scopes may therefore nest: the inner one starts at zero bytes taken, and
// the outer one continues with its own count afterwards.
Abc_Frame_Budget::Abc_Frame_Budget(uint64_t file_bytes)
    : was_set(frame_budget_set), budget(frame_budget), taken(frame_bytes_taken) {
  frame_budget_set = true;
  frame_budget = abc_frame_budget(file_bytes);
  frame_bytes_taken = 0;
}
Abc_Frame_Budget::~Abc_Frame_Budget() {
  frame_budget_set = was_set;
  frame_budget = budget;
  frame_bytes_taken = taken;
}

// Charges bytes before the caller allocates them. With no budget open every request is granted. A
// refused request leaves the count unchanged, and nothing is given back when memory is freed, so
// the budget counts the total ever requested and not the peak.
bool abc_take_frame_bytes(uint64_t bytes) {
  if (!frame_budget_set) return true;
  // Comparing with the remainder avoids the overflow that taken + bytes could have. With a budget
  // of 100 and 70 taken, 30 passes and 31 is refused.
  if (bytes > frame_budget - frame_bytes_taken) {
    qlog::error("Alembic scene needs more than {} bytes of frames, which is not supported", frame_budget);
    return false;
  }
  frame_bytes_taken += bytes;
  return true;
}

namespace {

// Serves the log messages only. The switch has no default label, so a value outside the
// enumeration also ends at "Unknown".
std::string_view pod_name(Plain_Old_Data_Type pod) {
  switch (pod) {
    case Plain_Old_Data_Type::Boolean: return "Boolean";
    case Plain_Old_Data_Type::Uint8: return "Uint8";
    case Plain_Old_Data_Type::Int8: return "Int8";
    case Plain_Old_Data_Type::Uint16: return "Uint16";
    case Plain_Old_Data_Type::Int16: return "Int16";
    case Plain_Old_Data_Type::Uint32: return "Uint32";
    case Plain_Old_Data_Type::Int32: return "Int32";
    case Plain_Old_Data_Type::Uint64: return "Uint64";
    case Plain_Old_Data_Type::Int64: return "Int64";
    case Plain_Old_Data_Type::Float16: return "Float16";
    case Plain_Old_Data_Type::Float32: return "Float32";
    case Plain_Old_Data_Type::Float64: return "Float64";
    case Plain_Old_Data_Type::String: return "String";
    case Plain_Old_Data_Type::Wstring: return "Wstring";
    case Plain_Old_Data_Type::Num_Types: return "Num_Types";
    case Plain_Old_Data_Type::Unknown: break;
  }
  return "Unknown";
}

// A null compound gives null, so lookups can be chained without a test at each step: a missing
// ".geom" simply makes every lookup below it fail. The map stores positions in the properties
// list, and a position past its end counts as not found.
const alembic::Property* find_property(const Compound_Property_Data* compound, std::string_view name) {
  if (!compound || !compound->property_map) return nullptr;
  auto it = compound->property_map->find(name);
  if (it == compound->property_map->end() || it->second >= compound->properties.size()) return nullptr;
  return &compound->properties[it->second];
}

alembic::Data_Type data_type(const Array_Property_Data& p) {
  return p.header ? p.header->header.data_type : alembic::Data_Type{};
}

template <typename T>
T load(const uint8_t* p) {
  T v;
  // Sample bytes carry no alignment promise for T, so the value is copied out rather than read
  // through a cast pointer. The caller must have checked that sizeof(T) bytes are there.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Builds a turn about any axis; the axis need not have unit length. Elements lie at m[column * 4 +
// row]. For the axis (0, 0, 1) and 90 degrees, c = 0 and s = 1 give m[1] = 1 and m[4] = -1, which
// turns X into Y.
Abc_Matrix rotation(double x, double y, double z, double degrees) {
  Abc_Matrix r;
  const double length = std::sqrt(x * x + y * y + z * z);
  // An axis without direction turns nothing.
  if (!(length > 0) || !std::isfinite(length)) return r;
  x /= length;
  y /= length;
  z /= length;
  const double angle = degrees * 0.017453292519943295;
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  // c·I + (1 − c)·a·aᵀ + s·[a]×, stored column after column.
  r.m[0] = c + t * x * x;
  r.m[1] = t * x * y + s * z;
  r.m[2] = t * x * z - s * y;
  r.m[4] = t * x * y - s * z;
  r.m[5] = c + t * y * y;
  r.m[6] = t * y * z + s * x;
  r.m[8] = t * x * z + s * y;
  r.m[9] = t * y * z - s * x;
  r.m[10] = c + t * z * z;
  return r;
}

FBX_Transform identity_transform() {
  FBX_Transform t;
  t.translation.v = {0, 0, 0, 1};
  t.rotation.v = {0, 0, 0, 1};
  t.scale.v = {1, 1, 1, 0};
  return t;
}

}  // namespace

// Computes a · b for column vectors, so the result applies b first and then a. Callers rely on
// this order: the parent goes on the left, the child on the right.
Abc_Matrix matrix_multiply(const Abc_Matrix& a, const Abc_Matrix& b) {
  Abc_Matrix r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[k * 4 + row] * b.m[c * 4 + k];
      r.m[c * 4 + row] = sum;
    }
  return r;
}

// ---------------------------------------------------------------- lookups

const Compound_Property_Data* get_compound_property(const Compound_Property_Data* compound, std::string_view name) {
  const alembic::Property* p = find_property(compound, name);
  // get_if also gives null when the name exists but holds another kind of property, so a caller
  // sees one result for both cases. The two lookups below work the same way.
  return p ? std::get_if<Compound_Property_Data>(&p->data) : nullptr;
}

const Scalar_Property_Data* get_scalar_property(const Compound_Property_Data* compound, std::string_view name) {
  const alembic::Property* p = find_property(compound, name);
  return p ? std::get_if<Scalar_Property_Data>(&p->data) : nullptr;
}

const Array_Property_Data* get_array_property(const Compound_Property_Data* compound, std::string_view name) {
  const alembic::Property* p = find_property(compound, name);
  return p ? std::get_if<Array_Property_Data>(&p->data) : nullptr;
}

namespace {

bool schema_matches(const Object_Header& h, const Abc_Schema& schema) {
  // Only the schema name is compared; the other members of Abc_Schema play no part in the match.
  // An object without metadata has the empty name.
  const std::string_view value = h.metadata ? h.metadata->get("schema") : std::string_view();
  return value == schema.schema;
}

}  // namespace

// Adds to count without resetting it, so the caller must start it at zero. The object passed in is
// not tested itself, only its descendants; a header with a null object is still counted and ends
// the descent there.
void find_objects_by_schema(const Object* object, int64_t& count, const Abc_Schema& schema) {
  if (!object) return;
  for (const Object_Header& h : object->children) {
    if (schema_matches(h, schema)) ++count;
    find_objects_by_schema(h.object, count, schema);
  }
}

// Collects matches depth first, a parent before its children. The results point into the archive's
// own header lists, so they hold only as long as the archive does.
void find_all_objects_by_schema(const Object* object, std::vector<const Object_Header*>* results, int64_t depth,
                                const Abc_Schema& schema) {
  if (!object || !results) return;
  // Only the outermost call, with depth 0, counts the whole tree and reserves room. Doing so at
  // every level would walk each subtree again for each of its ancestors.
  if (depth == 0) {
    int64_t count = 0;
    find_objects_by_schema(object, count, schema);
    results->reserve(results->size() + size_t(count));
  }
  for (const Object_Header& h : object->children) {
    if (schema_matches(h, schema)) results->push_back(&h);
    find_all_objects_by_schema(h.object, results, depth + 1, schema);
  }
}

// ---------------------------------------------------------------- transforms

std::vector<Abc_Matrix> read_local_xform(const Object* object) {
  // Gives one matrix per stored ".vals" sample. An empty result means the object has no usable
  // transform, which read_global_xform treats as passing the parent's matrices through, not as an
  // error.
  if (!object) return {};
  const Compound_Property_Data* xform = get_compound_property(&object->properties, ".xform");
  const Scalar_Property_Data* ops = get_scalar_property(xform, ".ops");
  const Scalar_Property_Data* vals = get_scalar_property(xform, ".vals");
  if (!ops || !vals || vals->samples.empty() || ops->samples.empty()) return {};
  const size_t extent = vals->header ? vals->header->header.data_type.extent : 0;

  std::vector<Abc_Matrix> result(vals->samples.size());
  constexpr size_t VALUES = 256;
  double values[VALUES];
  for (size_t i = 0; i < vals->samples.size(); ++i) {
    // Values past the extent, the sample's bytes or the buffer read as 0.
    std::fill(values, values + VALUES, 0.0);
    const std::span<const uint8_t> data = vals->samples[i].data;
    // The smallest of three limits wins. An extent of 3 with 24 bytes of data copies three
    // doubles; with only 16 bytes it copies two, and the third reads as 0.
    const size_t n = std::min({extent, VALUES, data.size() / 8});
    if (n) std::memcpy(values, data.data(), n * 8);
    // The operation list is often stored once while the values change, so a sample without its own
    // list uses the first. Both lists were checked to be non-empty above.
    const std::span<const uint8_t> codes = ops->samples[i < ops->samples.size() ? i : 0].data;

    Abc_Matrix m;
    size_t cursor = 0;
    // Hands out the values in order across all operations of the sample. Each operation must take
    // exactly its own number, or every later one would read shifted values.
    auto take = [&]() { return cursor < VALUES ? values[cursor++] : (++cursor, 0.0); };
    for (uint8_t code : codes) {
      Abc_Matrix op;
      // The upper four bits select the operation and the lower four are ignored: 0x12 is a
      // translation and takes three values. Every op starts as the identity, so a case sets only
      // the elements it changes.
      switch (code >> 4) {
        case 0: {
          const double sx = take(), sy = take(), sz = take();
          op.m[0] = sx;
          op.m[5] = sy;
          op.m[10] = sz;
          break;
        }
        case 1: {
          const double tx = take(), ty = take(), tz = take();
          op.m[12] = tx;
          op.m[13] = ty;
          op.m[14] = tz;
          break;
        }
        case 2: {
          // The values are taken into named variables first because the evaluation order of
          // function arguments is unspecified; calling take() four times inside the call could mix
          // up axis and angle.
          const double x = take(), y = take(), z = take(), angle = take();
          op = rotation(x, y, z, angle);
          break;
        }
        case 3:
          // Sixteen values fill the matrix in storage order, column after column, so values 12 to
          // 14 are the translation.
          for (double& e : op.m) e = take();
          break;
        case 4: op = rotation(1, 0, 0, take()); break;
        case 5: op = rotation(0, 1, 0, take()); break;
        case 6: op = rotation(0, 0, 1, take()); break;
        default: continue;  // no operation: the identity, no value taken
      }
      // Each operation is multiplied on the right, so the last one in the list acts on a point
      // first. A translation by 5 followed by a scale of 2 takes x = 1 to 2 and then to 7.
      m = matrix_multiply(m, op);
    }
    result[i] = m;
  }
  return result;
}

// Recurses up to the root and combines the matrices sample by sample, parent on the left. A list
// of one matrix holds for all samples of the other list: a still parent and a child with 10
// samples give 10 matrices. An empty result means that no object on the path has a transform.
std::vector<Abc_Matrix> read_global_xform(const Object* object) {
  std::vector<Abc_Matrix> local = read_local_xform(object);
  if (!object || !object->parent) return local;
  std::vector<Abc_Matrix> parent = read_global_xform(object->parent);
  const size_t n = local.size(), m = parent.size();
  if (n == 0) return parent;
  if (m == 0) return local;
  if (n == m) {
    for (size_t i = 0; i < n; ++i) local[i] = matrix_multiply(parent[i], local[i]);
    return local;
  }
  if (m == 1) {
    for (Abc_Matrix& l : local) l = matrix_multiply(parent[0], l);
    return local;
  }
  if (n == 1) {
    for (Abc_Matrix& p : parent) p = matrix_multiply(p, local[0]);
    return parent;
  }
  // Two animated lists of different lengths, such as 10 and 24, have no sample pairing. The
  // child's own matrices are then returned and everything above it is left out.
  qlog::warn(
      "Alembic Cameras Global Transform Read: parent and child transform lengths are non-congruent: parent {} != child {}",
      m, n);
  return local;
}

// Splits a matrix into translation, rotation and scale and changes the axes on the way. The scale
// is the length of each of the first three columns, and the normalised columns form the rotation.
// With camera set, the rotation gets a further fixed turn, while position and scale stay the same.
FBX_Transform matrix_to_fbx_transform(const Abc_Matrix& matrix, bool camera) {
  const double* e = matrix.m;
  double scale[3];
  double r[3][3];  // r[row][column]
  for (int c = 0; c < 3; ++c) {
    const double x = e[c * 4], y = e[c * 4 + 1], z = e[c * 4 + 2];
    scale[c] = std::sqrt(x * x + y * y + z * z);
    // A column of zero length is divided by 1, so it stays zero instead of becoming NaN.
    const double d = scale[c] != 0 ? scale[c] : 1;
    r[0][c] = x / d;
    r[1][c] = y / d;
    r[2][c] = z / d;
  }
  // Each of these is four times the square of one quaternion component, less 1. The four add up to
  // 0, so for finite input the largest is at least 0, which keeps b at 0.5 or more and the
  // division by b away from zero. The identity gives tw = 3, b = 1 and f = 0.25, hence w = 1 and
  // x, y, z = 0.
  const double tw = r[0][0] + r[1][1] + r[2][2];
  const double tx = r[0][0] - r[1][1] - r[2][2];
  const double ty = r[1][1] - r[0][0] - r[2][2];
  const double tz = r[2][2] - r[0][0] - r[1][1];
  int pick = 0;
  double largest = tw;
  if (tx > largest) pick = 1, largest = tx;
  if (ty > largest) pick = 2, largest = ty;
  if (tz > largest) pick = 3, largest = tz;
  const double b = 0.5 * std::sqrt(largest + 1);
  const double f = 0.25 / b;
  double x = 0, y = 0, z = 0, w = 1;
  switch (pick) {
    case 0:
      w = b, x = (r[2][1] - r[1][2]) * f, y = (r[0][2] - r[2][0]) * f, z = (r[1][0] - r[0][1]) * f;
      break;
    case 1:
      x = b, w = (r[2][1] - r[1][2]) * f, y = (r[1][0] + r[0][1]) * f, z = (r[0][2] + r[2][0]) * f;
      break;
    case 2:
      y = b, w = (r[0][2] - r[2][0]) * f, x = (r[1][0] + r[0][1]) * f, z = (r[2][1] + r[1][2]) * f;
      break;
    default:
      z = b, w = (r[1][0] - r[0][1]) * f, x = (r[0][2] + r[2][0]) * f, y = (r[2][1] + r[1][2]) * f;
      break;
  }
  // The file's (x, y, z) is the program's (x, −z, y).
  double q[4] = {x, -z, y, w};
  if (camera) {
    // q × c, c = (0.5, 0.5, 0.5, 0.5): a quarter turn about X, then one about Z.
    const double c[4] = {0.5, 0.5, 0.5, 0.5};
    const double p[4] = {q[3] * c[0] + q[0] * c[3] + q[1] * c[2] - q[2] * c[1],
                         q[3] * c[1] - q[0] * c[2] + q[1] * c[3] + q[2] * c[0],
                         q[3] * c[2] + q[0] * c[1] - q[1] * c[0] + q[2] * c[3],
                         q[3] * c[3] - q[0] * c[0] - q[1] * c[1] - q[2] * c[2]};
    std::copy(p, p + 4, q);
  }
  FBX_Transform t;
  // The position follows the same axis change as the rotation: (1, 2, 3) becomes (1, -3, 2). The
  // scale swaps its last two values without a sign, as it holds lengths.
  t.translation.v = {float(e[12]), float(-e[14]), float(e[13]), 1.0f};
  t.rotation.v = {float(q[0]), float(q[1]), float(q[2]), float(q[3])};
  t.scale.v = {float(scale[0]), float(scale[2]), float(scale[1]), 0.0f};
  return t;
}

// ---------------------------------------------------------------- meshes

bool read_f32_vectors_from_array_to_fbx_vector(const Array_Property_Data& array, int64_t index,
                                               std::vector<FBX_Vector>* out) {
  // Reads one sample of three-component reals, converting doubles to float. An index that is
  // negative or past the stored samples selects sample 0. On false the output is empty; an array
  // with zero elements is a success, so callers must not take an empty output for a failure.
  out->clear();
  const alembic::Data_Type type = data_type(array);
  if (type.extent != 3) return false;
  if (type.pod != Plain_Old_Data_Type::Float32 && type.pod != Plain_Old_Data_Type::Float64) {
    qlog::warn("unknown array type");
    return false;
  }
  if (array.samples.empty()) return false;
  const alembic::Array_Sample& sample =
      array.samples[index >= 0 && uint64_t(index) < array.samples.size() ? size_t(index) : 0];
  const uint64_t count = sample.dims.empty() ? 0 : sample.dims[0];
  const size_t size = type.pod == Plain_Old_Data_Type::Float64 ? 8 : 4;
  // Dividing the byte count keeps a huge stored dimension from overflowing a product. With 24
  // bytes of float data, count may be at most 2. This must come before the resize, which would
  // otherwise allocate whatever the stored dimension claims.
  if (count > sample.data.size() / (3 * size)) return false;
  out->resize(size_t(count));
  const uint8_t* p = sample.data.data();
  for (size_t i = 0; i < count; ++i) {
    auto& v = (*out)[i].v;
    for (size_t k = 0; k < 3; ++k, p += size)
      v[k] = size == 8 ? float(load<double>(p)) : load<float>(p);
  }
  return true;
}

namespace {

// A colour array of four reals per element; false for another type.
bool read_colors4(const Array_Property_Data& array, int64_t index, std::vector<FBX_Vector>* out) {
  // Does not test the extent: the caller must have seen that it is 4, since four reals are read
  // per element. Sample choice and size limits are those of the three-component reader.
  out->clear();
  const alembic::Data_Type type = data_type(array);
  if (type.pod != Plain_Old_Data_Type::Float32 && type.pod != Plain_Old_Data_Type::Float64) {
    qlog::warn("unknown array type");
    return false;
  }
  if (array.samples.empty()) return false;
  const alembic::Array_Sample& sample =
      array.samples[index >= 0 && uint64_t(index) < array.samples.size() ? size_t(index) : 0];
  const uint64_t count = sample.dims.empty() ? 0 : sample.dims[0];
  const size_t size = type.pod == Plain_Old_Data_Type::Float64 ? 8 : 4;
  if (count > sample.data.size() / (4 * size)) return false;
  out->resize(size_t(count));
  const uint8_t* p = sample.data.data();
  for (size_t i = 0; i < count; ++i)
    for (size_t k = 0; k < 4; ++k, p += size) (*out)[i].v[k] = size == 8 ? float(load<double>(p)) : load<float>(p);
  return true;
}

// A frame past the stored samples uses the first one, so an array stored once serves every frame.
// The property must have at least one sample.
const alembic::Array_Sample& frame_sample(const Array_Property_Data& p, size_t k) {
  return p.samples[k < p.samples.size() ? k : 0];
}

// This is a quarter turn about X and not a mirroring, so triangles keep their winding.
// matrix_to_fbx_transform makes the same change, and the two must stay in step or meshes would no
// longer fit their transforms.
FBX_Vector to_program_axes(const FBX_Vector& v) { return {{v.v[0], -v.v[2], v.v[1], v.v[3]}}; }

struct Corner_Counts {
  uint64_t corners = 0;           // face corners
  uint64_t triangle_corners = 0;  // three per triangle of the fans
};

// The counts are unsigned 32-bit; their sums are 64-bit and cannot wrap.
Corner_Counts count_corners(const alembic::Array_Sample& sample, uint64_t faces) {
  // The caller must have checked that faces * 4 bytes are present. A face of c corners gives c - 2
  // triangles: a triangle and a quad together have 7 corners and 3 + 6 = 9 triangle corners. A
  // face with fewer than three corners adds to corners only, as it still uses up indices.
  Corner_Counts r;
  for (uint64_t f = 0; f < faces; ++f) {
    const uint32_t c = load<uint32_t>(sample.data.data() + f * 4);
    r.corners += c;
    if (c >= 3) r.triangle_corners += 3 * (uint64_t(c) - 2);
  }
  return r;
}

// The most triangle corners of any stored face-count sample whose corners
// the face indices could hold, so that a mesh too large for memory is refused
// before its frame list is made (the others fail when their frame is read).
uint64_t most_triangle_corners(const Array_Property_Data& counts, const Array_Property_Data& indices) {
  const alembic::Data_Type type = data_type(counts);
  if (type.pod != Plain_Old_Data_Type::Uint32 && type.pod != Plain_Old_Data_Type::Int32) return 0;
  uint64_t most_indices = 0;
  for (const alembic::Array_Sample& sample : indices.samples)
    if (!sample.dims.empty()) most_indices = std::max(most_indices, sample.dims[0]);
  uint64_t most = 0;
  for (const alembic::Array_Sample& sample : counts.samples) {
    const uint64_t faces = sample.dims.empty() ? 0 : sample.dims[0];
    // A sample whose face count exceeds its bytes is passed over here, because count_corners would
    // read past its end; read_frame refuses it later.
    if (faces > sample.data.size() / 4) continue;
    const Corner_Counts c = count_corners(sample, faces);
    if (c.corners <= most_indices) most = std::max(most, c.triangle_corners);
  }
  return most;
}

bool too_large(uint64_t frames, uint64_t triangle_corners) {
  // The corner count is limited by itself before it is multiplied by the frame count, which keeps
  // an extreme count out of the product.
  if (triangle_corners <= uint64_t(ABC_MAX_MESH_CORNERS) && frames * triangle_corners <= uint64_t(ABC_MAX_MESH_CORNERS))
    return false;
  qlog::warn("mesh too large: {} frames of {} corners", frames, triangle_corners);
  return true;
}

// Borrowed pointers into the archive, valid while it is. read_mesh makes sure that all four are
// set before read_frame uses them.
struct Frame_Arrays {
  const Compound_Property_Data* geom;
  const Array_Property_Data* counts;
  const Array_Property_Data* indices;
  const Array_Property_Data* positions;
};

// Each view is emptied as it is released, so a second call on the same frame does nothing. That
// matters because read_mesh releases a failed frame and delete_mesh then visits it again.
void release_frame(FBX_Vertices& f, const Allocator& a) {
  fbx_release_view(a, f.positions);
  fbx_release_view(a, f.tangents);
  fbx_release_view(a, f.normals);
  fbx_release_view(a, f.colors);
  for (auto& uv : f.uvs) fbx_release_view(a, uv);
  fbx_release_view(a, f.bone_weights);
  fbx_release_view(a, f.bone_indices);
}

// Checks everything about frame k first, then expands its faces into unshared triangle corners.
// Nothing is stored in the frame until the checks and the budget have passed, so a false result
// leaves it empty. A mesh without any face-count sample succeeds with an empty frame.
bool read_frame(const Frame_Arrays& in, size_t k, size_t frame_count, FBX_Vertices* frame, const Allocator& a) {
  const Array_Property_Data& fc = *in.counts;
  if (fc.samples.empty()) return true;
  const alembic::Data_Type count_type = data_type(fc);
  if (count_type.pod != Plain_Old_Data_Type::Uint32 && count_type.pod != Plain_Old_Data_Type::Int32) {
    qlog::warn("unknown mesh element count type: {}", pod_name(count_type.pod));
    return false;
  }
  const alembic::Array_Sample& count_sample = frame_sample(fc, k);
  const uint64_t faces = count_sample.dims.empty() ? 0 : count_sample.dims[0];
  if (faces > count_sample.data.size() / 4) {
    qlog::warn("mesh indices out of range");
    return false;
  }
  const Corner_Counts cc = count_corners(count_sample, faces);
  const uint64_t corners = cc.corners, triangle_corners = cc.triangle_corners;
  const alembic::Data_Type index_type = data_type(*in.indices);
  if (index_type.extent != 1) {
    qlog::warn("invalid mesh element extent: {}", index_type.extent);
    return false;
  }

  std::vector<FBX_Vector> positions, normals, colors;
  if (!read_f32_vectors_from_array_to_fbx_vector(*in.positions, int64_t(k), &positions)) return false;
  bool per_vertex_normals = false;
  const bool has_normals = [&] {
    const Array_Property_Data* n = get_array_property(in.geom, "N");
    return n != nullptr && read_f32_vectors_from_array_to_fbx_vector(*n, int64_t(k), &normals);
  }();
  // A missing "N" leads to computed normals below, but an "N" that is present and unreadable
  // refuses the mesh.
  if (get_array_property(in.geom, "N") && !has_normals) return false;
  if (has_normals) {
    // The element count decides how normals are addressed. A cube with 8 positions and 24 face
    // corners takes 8 normals as per vertex and 24 as per corner; when both counts are equal, per
    // vertex wins.
    if (normals.size() == positions.size()) {
      per_vertex_normals = true;
    } else if (normals.size() != corners) {
      qlog::warn("mesh normals are neither per-vertex nor per-element: normals {}, positions {}, elements {}",
                 normals.size(), positions.size(), corners);
      return false;
    }
  }

  bool has_colors = false, per_vertex_colors = false;
  const Compound_Property_Data* params = get_compound_property(in.geom, ".arbGeomParams");
  const Compound_Property_Data* color = get_compound_property(params, "Color");
  if (const Array_Property_Data* vals = get_array_property(color, ".vals")) {
    // Four components are tried first; three-component colours then get an alpha of 1. Unlike
    // normals, colours that cannot be read or matched never refuse the mesh, which becomes white
    // instead.
    if (data_type(*vals).extent == 4) read_colors4(*vals, int64_t(k), &colors);
    if (colors.empty() && read_f32_vectors_from_array_to_fbx_vector(*vals, int64_t(k), &colors))
      for (FBX_Vector& c : colors) c.v[3] = 1.0f;
    if (!colors.empty()) {
      if (colors.size() == positions.size()) {
        has_colors = per_vertex_colors = true;
      } else if (colors.size() == corners) {
        has_colors = true;
      } else {
        qlog::warn("mesh colors are neither per-vertex nor per-element: colors {}, positions {}, elements {}",
                   colors.size(), positions.size(), corners);
      }
    }
  }

  size_t index_size = 0;
  switch (index_type.pod) {
    case Plain_Old_Data_Type::Uint16:
    case Plain_Old_Data_Type::Int16: index_size = 2; break;
    case Plain_Old_Data_Type::Uint32:
    case Plain_Old_Data_Type::Int32: index_size = 4; break;
    default: qlog::warn("unknown mesh element type: {}", pod_name(index_type.pod)); return false;
  }
  if (in.indices->samples.empty()) {
    qlog::warn("mesh indices out of range");
    return false;
  }
  const alembic::Array_Sample& index_sample = frame_sample(*in.indices, k);
  const uint64_t index_count = index_sample.dims.empty() ? 0 : index_sample.dims[0];
  // Together these two tests keep index_at within the sample's bytes for every corner below
  // corners. The stored count may be larger than needed, but not smaller.
  if (index_count > index_sample.data.size() / index_size || corners > index_count) {
    qlog::warn("mesh indices out of range");
    return false;
  }
  // Signed types are read as unsigned, so a 32-bit -1 becomes 4294967295 and fails the range test
  // that follows.
  auto index_at = [&](uint64_t corner) -> uint32_t {
    const uint8_t* p = index_sample.data.data() + corner * index_size;
    return index_size == 2 ? load<uint16_t>(p) : load<uint32_t>(p);
  };
  // Every index is tested once here, including those of faces too small to give a triangle, so the
  // expansion loop can use them without further checks.
  for (uint64_t c = 0; c < corners; ++c) {
    if (index_at(c) >= positions.size()) {
      qlog::warn("mesh indices out of range");
      return false;
    }
  }

  if (too_large(frame_count, triangle_corners)) return false;

  // The frame's working copies and what it keeps.
  const uint64_t working = uint64_t(positions.size() + normals.size() + colors.size()) * sizeof(FBX_Vector);
  // Positions, normals and colours are all written out, hence three vectors of 16 bytes per
  // triangle corner. One quad without normals or colours costs 4 * 16 = 64 bytes of working copies
  // and 6 * 3 * 16 = 288 bytes of output.
  if (!abc_take_frame_bytes(working + triangle_corners * 3 * sizeof(FBX_Vector))) return false;

  std::vector<FBX_Vector> out_positions, out_normals, out_colors;
  out_positions.reserve(size_t(triangle_corners));
  out_normals.reserve(size_t(triangle_corners));
  if (has_colors) out_colors.reserve(size_t(triangle_corners));
  // The position of the current face's first corner within the index list; it grows by the full
  // corner count of each face.
  uint64_t a0 = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    const uint32_t count = load<uint32_t>(count_sample.data.data() + f * 4);
    // Splits the face into a fan around its first corner: a quad gives (0, 1, 2) and (0, 2, 3).
    // The counter has 64 bits, so m + 3 cannot wrap even for a count near 2^32.
    for (uint64_t m = 0; count >= 3 && m + 3 <= count; ++m) {
      const uint64_t corner[3] = {a0, a0 + m + 1, a0 + m + 2};
      const uint32_t i[3] = {index_at(corner[0]), index_at(corner[1]), index_at(corner[2])};
      FBX_Vector p[3];
      for (int j = 0; j < 3; ++j) {
        p[j] = to_program_axes(positions[i[j]]);
        out_positions.push_back(p[j]);
      }
      if (has_normals) {
        for (int j = 0; j < 3; ++j)
          out_normals.push_back(to_program_axes(normals[per_vertex_normals ? i[j] : size_t(corner[j])]));
      } else {
        // Without stored normals the triangle's three corners share its face normal, the cross
        // product of two edges. The points are already in the program's axes, so the result needs
        // no conversion. Edges (1, 0, 0) and (0, 1, 0) give (0, 0, 1); a triangle without area
        // gets a zero normal instead of a division by zero.
        const float e1[3] = {p[1].v[0] - p[0].v[0], p[1].v[1] - p[0].v[1], p[1].v[2] - p[0].v[2]};
        const float e2[3] = {p[2].v[0] - p[0].v[0], p[2].v[1] - p[0].v[1], p[2].v[2] - p[0].v[2]};
        FBX_Vector n{{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0], 0}};
        const float length = std::sqrt(n.v[0] * n.v[0] + n.v[1] * n.v[1] + n.v[2] * n.v[2]);
        if (length > 0 && std::isfinite(length)) {
          for (int j = 0; j < 3; ++j) n.v[j] /= length;
        } else {
          n = {};
        }
        for (int j = 0; j < 3; ++j) out_normals.push_back(n);
      }
      if (has_colors)
        for (int j = 0; j < 3; ++j) out_colors.push_back(colors[per_vertex_colors ? i[j] : size_t(corner[j])]);
    }
    // This advances for faces that gave no triangle as well; otherwise all later faces would start
    // at the wrong corner.
    a0 += count;
  }
  qts::ensure(out_positions.size() == out_normals.size(),
              fmt::format("{} != {}", out_positions.size(), out_normals.size()));
  // Without usable colours every corner becomes opaque white, so the colour array has as many
  // elements as the positions.
  if (out_colors.empty()) out_colors.assign(size_t(triangle_corners), FBX_Vector{{1, 1, 1, 1}});
  frame->positions = fbx_copy_view<FBX_Vector>(a, out_positions);
  frame->normals = fbx_copy_view<FBX_Vector>(a, out_normals);
  frame->colors = fbx_copy_view<FBX_Vector>(a, out_colors);
  return true;
}

}  // namespace

// Fills one mesh from its header. On false the mesh may already own memory, and the caller must
// pass it to delete_mesh. The three sample counts must agree, because one frame is read from the
// same position in all three arrays.
bool read_mesh(const Object_Header& header, FBX_Mesh* mesh, const Animation_Map& animations, const Allocator& a) {
  const Object* object = header.object;
  if (!object) return false;
  Frame_Arrays in;
  in.geom = get_compound_property(&object->properties, ".geom");
  in.counts = get_array_property(in.geom, ".faceCounts");
  in.indices = get_array_property(in.geom, ".faceIndices");
  in.positions = get_array_property(in.geom, "P");
  if (!in.geom || !in.counts || !in.indices || !in.positions) return false;
  if (in.counts->num_samples != in.indices->num_samples) {
    qlog::warn("non-matching sample counts: {} != {}", in.counts->num_samples, in.indices->num_samples);
    return false;
  }
  if (in.counts->num_samples != in.positions->num_samples) {
    qlog::warn("non-matching sample counts: {} != {}", in.counts->num_samples, in.positions->num_samples);
    return false;
  }
  const alembic::Data_Type count_type = data_type(*in.counts);
  if (count_type.extent != 1) {
    qlog::warn("invalid mesh element count extent: {}", count_type.extent);
    return false;
  }
  // Take 0 is used when the property has no header or its time sampling is not in the map.
  int64_t animation = 0;
  if (in.counts->header) {
    auto it = animations.find(in.counts->header->header.time_sampling);
    if (it != animations.end()) animation = it->second;
  }
  mesh->name = fbx_copy_string(a, header.name);

  // Starts at the parent because the transforms sit on the objects above the mesh. A single matrix
  // also goes into mesh->transform; with several, that stays the identity and the motion is found
  // only in the track.
  const std::vector<Abc_Matrix> world = read_global_xform(object->parent);
  mesh->transform = identity_transform();
  if (world.size() == 1) mesh->transform = matrix_to_fbx_transform(world[0], false);
  if (!world.empty()) {
    FBX_Keyframe_Animation* tracks = fbx_alloc<FBX_Keyframe_Animation>(a, animations.size());
    // There is one track per map entry, but only the one at this mesh's take is filled; the others
    // stay zeroed with no frames.
    mesh->keyframe_animations = {tracks, tracks ? int64_t(animations.size()) : 0};
    // An index past the map's entries has no track to fill.
    if (tracks && animation >= 0 && uint64_t(animation) < animations.size()) {
      if (!abc_take_frame_bytes(world.size() * sizeof(FBX_Transform))) return false;
      FBX_Transform* frames = fbx_alloc<FBX_Transform>(a, world.size());
      if (frames) {
        for (size_t i = 0; i < world.size(); ++i) frames[i] = matrix_to_fbx_transform(world[i], false);
        tracks[animation].frames = {frames, int64_t(world.size())};
      }
      tracks[animation].id = uint64_t(animation);
    }
  }

  // Every mesh has exactly one vertex animation, even when it does not move: a still mesh is an
  // animation of one frame. The record is attached to the mesh at once so that delete_mesh can
  // find it if a later step fails.
  FBX_Vertex_Animation* vertex_animation = fbx_alloc<FBX_Vertex_Animation>(a, 1);
  if (!vertex_animation) return false;
  mesh->vertex_animations = {vertex_animation, 1};
  // At least one frame is made, so that mesh->vertices points to a record even when the property
  // counts no samples.
  const size_t frame_count = std::max<size_t>(in.counts->num_samples, 1);
  if (too_large(frame_count, most_triangle_corners(*in.counts, *in.indices))) return false;
  if (!abc_take_frame_bytes(frame_count * sizeof(FBX_Vertices))) return false;
  FBX_Vertices* frames = fbx_alloc<FBX_Vertices>(a, frame_count);
  if (!frames) return false;
  // The whole list is attached before any frame is read. It starts zeroed, so after a failure at
  // frame k the later frames release as empty views.
  vertex_animation->frames = {frames, int64_t(frame_count)};
  vertex_animation->id = uint64_t(animation);
  // An alias of the first frame, not an allocation of its own; delete_mesh therefore clears it
  // without releasing it.
  mesh->vertices = frames;
  for (size_t k = 0; k < frame_count; ++k) {
    if (!read_frame(in, k, frame_count, &frames[k], a)) {
      release_frame(frames[k], a);
      return false;
    }
  }
  return true;
}

// Also accepts a mesh that read_mesh left half filled. Arrays inside a record must go before the
// array that holds the records, since their pointers are read from it. All views end up empty, so
// a repeated call releases nothing.
void delete_mesh(FBX_Mesh* mesh, const Allocator& a) {
  fbx_release_string(a, mesh->name);
  fbx_release_string(a, mesh->alt_name);
  fbx_release_view(a, mesh->indices);
  for (const FBX_Keyframe_Animation& k : mesh->keyframe_animations) fbx_release(a, k.frames.data, k.frames.count);
  fbx_release_view(a, mesh->keyframe_animations);
  for (const FBX_Vertex_Animation& v : mesh->vertex_animations) {
    for (const FBX_Vertices& f : v.frames) release_frame(const_cast<FBX_Vertices&>(f), a);
    fbx_release(a, v.frames.data, v.frames.count);
  }
  fbx_release_view(a, mesh->vertex_animations);
  mesh->vertices = nullptr;
}

// Always puts one model into the scene unless memory runs out, even when there are no meshes. It
// reports nothing to the caller: with too little memory the scene simply has no models, and the
// meshes already read are released.
void find_all_meshes(FBX_Scene* scene, const alembic::Archive& archive, const Animation_Map& animations,
                     const Allocator& a) {
  const Abc_Schema schema{"AbcGeom_PolyMesh_v1", "AbcGeom_GeomBase_v1", ".geom", false};
  std::vector<const Object_Header*> headers;
  find_all_objects_by_schema(archive.top, &headers, 0, schema);
  std::vector<FBX_Mesh> meshes(headers.size());
  size_t read = 0;
  for (; read < headers.size(); ++read) {
    if (!read_mesh(*headers[read], &meshes[read], animations, a)) {
      // The failing mesh and every later one are left out.
      delete_mesh(&meshes[read], a);
      break;
    }
  }
  FBX_Model* model = fbx_alloc<FBX_Model>(a, 1);
  FBX_Mesh* kept = fbx_alloc<FBX_Mesh>(a, read);
  // fbx_alloc gives null for zero elements, so a null list is a failure only when meshes were
  // read.
  if (!model || (read > 0 && !kept)) {
    for (size_t i = 0; i < read; ++i) delete_mesh(&meshes[i], a);
    fbx_release(a, model, 1);
    fbx_release(a, kept, int64_t(read));
    scene->models = {};
    return;
  }
  // The records are copied bit by bit, and with them the ownership of what they point to. The
  // vector's records have no destructor, so nothing is released twice when it goes away.
  if (read > 0) std::memcpy(static_cast<void*>(kept), meshes.data(), read * sizeof(FBX_Mesh));
  model->meshes = {kept, int64_t(read)};
  scene->models = {model, 1};
}

// ---------------------------------------------------------------- scenes

namespace {

// Frames per second of a time sampling. An acyclic sampling's time per cycle
// (≈ 5.6e306) gives no usable rate as a 32-bit real, nor does a NaN the
// archive may hold: the stored times then give the rate, else 1.
float frame_rate_of(const alembic::Time_Sampling& t) {
  // The result is positive and finite in every case, which lets find_all_animations divide by it.
  // A time per cycle of 1/24 gives 24.
  const double per_cycle = t.type.time_per_cycle;
  // Written as a negation so that a NaN also enters the branch; zero and negative values go
  // straight to a rate of 1.
  if (!(per_cycle <= 0)) {
    const float rate = float(1.0 / per_cycle);
    if (rate > 0 && std::isfinite(rate)) return rate;
    const std::span<const double> times = t.sample_times;
    if (times.size() >= 2 && times.back() > times.front()) {
      // Counts the intervals between the stored times, not the times themselves: 0, 0.5 and 1 give
      // 2 / 1 = 2 frames per second.
      const float from_times = float(double(times.size() - 1) / (times.back() - times.front()));
      if (from_times > 0 && std::isfinite(from_times)) return from_times;
    }
  }
  return 1.0f;
}

// The 16 lens values of a camera's ".core" sample: reals of 64 bits when the
// sample holds 128 bytes, of 32 bits when it holds 64.
bool core_values(std::span<const uint8_t> data, double (&values)[16]) {
  // The larger size must be tested first, because a sample of 128 bytes would also pass the test
  // for 64. On false the values are left unset.
  if (data.size() >= 128) {
    for (size_t i = 0; i < 16; ++i) values[i] = load<double>(data.data() + 8 * i);
    return true;
  }
  if (data.size() >= 64) {
    for (size_t i = 0; i < 16; ++i) values[i] = double(load<float>(data.data() + 4 * i));
    return true;
  }
  return false;
}

float field_of_view(const double (&values)[16]) {
  // The full horizontal angle in degrees, from the film width in values[1] and the focal length in
  // values[0]. A width of 3.6 and a focal length of 50 give 2 · atan(36 / 100), about 39.6
  // degrees. atan2 also copes with a focal length of 0, where a division would not.
  return float(2.0 * std::atan2(values[1] * 10.0, 2.0 * values[0]) * 57.29577951308232);
}

FBX_Transform fov_record(float fov) {
  FBX_Transform t;
  // Carries the angle in a transform record so that it fits the camera's track; rotation and scale
  // keep neutral values.
  t.translation.v = {fov, 0, 0, 0};
  t.rotation.v = {0, 0, 0, 1};
  t.scale.v = {1, 1, 1, 0};
  return t;
}

void release_camera(FBX_Camera& c, const Allocator& a) {
  fbx_release_string(a, c.name);
  for (const FBX_Keyframe_Animation& k : c.animations) fbx_release(a, k.frames.data, k.frames.count);
  fbx_release_view(a, c.animations);
}

}  // namespace

void add_animation(Animation_Map* map, const alembic::Time_Sampling* sampling, int64_t index) {
  (*map)[sampling] = index;
}

// Fills the map and makes a record for each time sampling after the first. The map's keys are
// addresses within the archive, so its list of samplings must not move or be freed while the map
// is used.
bool find_all_animations(FBX_Scene* scene, const alembic::Archive& archive, Animation_Map* map, const Allocator& a) {
  // An archive without any time sampling has no animation and no default.
  if (archive.time_samplings.empty()) return true;
  // The first sampling gets no record of its own and shares index 0 with the second. With three
  // samplings the map holds 0, 0 and 1, and the scene gets "animation1" and "animation2".
  add_animation(map, &archive.time_samplings[0], 0);
  const size_t count = archive.time_samplings.size() - 1;
  if (count == 0) return true;
  FBX_Animation* animations = fbx_alloc<FBX_Animation>(a, count);
  if (!animations) return false;
  // Attached before the records are filled, so that abc_free_scene can release them together with
  // their names.
  scene->animations = {animations, int64_t(count)};
  for (size_t i = 0; i < count; ++i) {
    const alembic::Time_Sampling& t = archive.time_samplings[i + 1];
    FBX_Animation& anim = animations[i];
    anim.name = fbx_copy_string(a, fmt::format("animation{}", i + 1));
    anim.frame_rate = frame_rate_of(t);
    anim.frame_count = i + 1 < archive.max_samples.size() ? uint32_t(archive.max_samples[i + 1]) : 0;
    const std::span<const double> times = t.sample_times;
    if (times.size() == 1) {
      anim.time_range.beg = float(times[0]);
      // A single stored time is only the start, so the end follows from the frame count: 48 frames
      // at 24 per second starting at 1 end at 3, with a duration of 2.
      anim.time_range.end = float(anim.frame_count) / anim.frame_rate + float(times[0]);
    } else if (times.empty()) {
      anim.time_range.beg = 0;
      anim.time_range.end = float(anim.frame_count) / anim.frame_rate;
    } else {
      anim.time_range.beg = float(times.front());
      anim.time_range.end = float(times.back());
    }
    anim.duration = anim.time_range.end - anim.time_range.beg;
    add_animation(map, &t, int64_t(i));
  }
  return true;
}

// True means that the camera is usable, though possibly without a track; false means that it owns
// nothing and can be dropped.
bool read_camera(const Object_Header& header, size_t sampling_count, const Animation_Map& map, const Allocator& a,
                 FBX_Camera* camera) {
  *camera = FBX_Camera{};
  const Object* object = header.object;
  const Compound_Property_Data* geom = object ? get_compound_property(&object->properties, ".geom") : nullptr;
  if (!geom) return false;
  camera->name = fbx_copy_string(a, header.name);

  const Scalar_Property_Data* core = get_scalar_property(geom, ".core");
  // Samples of the property as stored; sample_at needs at least one.
  const uint32_t core_samples = core && core->header && !core->samples.empty() ? core->num_samples : 0;
  double values[16];
  if (core_samples > 0 && core_values(alembic::sample_at(*core, 0).data, values)) {
    camera->film_width = float(values[1] * 10.0);
    camera->film_height = float(values[3] * 10.0);
    camera->fov = field_of_view(values);
    // Near and far are scaled by 0.01 after a lower limit of 0.1: a stored 10 becomes 0.1, and
    // 0.02 becomes 0.001. A zero, negative or NaN value takes the fixed default instead.
    camera->near_plane = values[14] > 0 ? float(std::max(values[14], 0.1) * 0.01) : 0.1f;
    camera->far_plane = values[15] > 0 ? float(std::max(values[15], 0.1) * 0.01) : 1000.0f;
  }

  const std::vector<Abc_Matrix> world = read_global_xform(object->parent);
  // A camera no transform places stands at the origin, unturned.
  camera->transform = world.empty() ? identity_transform() : matrix_to_fbx_transform(world[0], true);

  // One track per time sampling; with none, the camera is kept without a track.
  FBX_Keyframe_Animation* tracks = fbx_alloc<FBX_Keyframe_Animation>(a, sampling_count);
  if (!tracks) return true;
  camera->animations = {tracks, int64_t(sampling_count)};

  int64_t index = 0;
  // The track is as long as the longer of the two sources, lens samples and world matrices, so
  // neither loses a frame. The loop below fills up the shorter one.
  size_t frames = world.size();
  if (core) {
    if (core->header) {
      auto it = map.find(core->header->header.time_sampling);
      if (it != map.end()) index = it->second;
    }
    frames = std::max<size_t>(core_samples, world.size());
  }
  // A sampling past the camera's tracks (none in an archive without time
  // samplings) has nothing to fill.
  if (index < 0 || uint64_t(index) >= sampling_count) return true;
  // Two records a frame: the camera left out when they do not fit.
  if (!abc_take_frame_bytes(2 * frames * sizeof(FBX_Transform))) {
    // The name and the tracks were allocated already, so they must be released before the record
    // is cleared; the caller does not keep a refused camera.
    release_camera(*camera, a);
    *camera = FBX_Camera{};
    return false;
  }
  FBX_Keyframe_Animation& track = tracks[index];
  track.id = uint64_t(index);
  FBX_Transform* out = fbx_alloc<FBX_Transform>(a, 2 * frames);
  if (!out) return true;
  track.frames = {out, int64_t(2 * frames)};
  for (size_t i = 0; i < frames; ++i) {
    // Frames past the last world matrix keep it.
    const FBX_Transform transform = i == 0 || world.size() <= 1
                                        ? camera->transform
                                        : matrix_to_fbx_transform(world[std::min(i, world.size() - 1)], true);
    float fov = camera->fov;
    // A frame without its own lens sample uses sample 0, whereas the matrix stays at the last one.
    // With 2 matrices and 4 lens samples, frames 2 and 3 keep matrix 1. A lens sample that cannot
    // be decoded leaves the camera's own field of view.
    if (core_samples >= 2 && i > 0) {
      double v[16];
      if (core_values(alembic::sample_at(*core, i < core_samples ? uint32_t(i) : 0).data, v)) fov = field_of_view(v);
    }
    // Frame i takes entries 2i and 2i + 1, so frame 2 lies at 4 and 5.
    out[2 * i] = transform;
    out[2 * i + 1] = fov_record(fov);
  }
  return true;
}

// A camera that cannot be read is left out and the search goes on, unlike meshes, where the first
// failure ends it. False is returned only when the final list cannot be allocated, and that makes
// abc_read_bytes give up the whole scene.
bool find_all_cameras(FBX_Scene* scene, const alembic::Archive& archive, const Animation_Map& map, const Allocator& a) {
  const Abc_Schema schema{"AbcGeom_Camera_v1", "AbcGeom_GeomBase_v1", ".geom", false};
  std::vector<const Object_Header*> headers;
  find_all_objects_by_schema(archive.top, &headers, 0, schema);
  std::vector<FBX_Camera> cameras;
  cameras.reserve(headers.size());
  for (const Object_Header* h : headers) {
    FBX_Camera camera;
    if (read_camera(*h, archive.time_samplings.size(), map, a, &camera)) cameras.push_back(camera);
  }
  if (cameras.empty()) return true;
  FBX_Camera* kept = fbx_alloc<FBX_Camera>(a, cameras.size());
  if (!kept) {
    for (FBX_Camera& c : cameras) release_camera(c, a);
    return false;
  }
  std::memcpy(static_cast<void*>(kept), cameras.data(), cameras.size() * sizeof(FBX_Camera));
  scene->cameras = {kept, int64_t(cameras.size())};
  return true;
}

// Returns a scene owned by the caller, to be released by abc_free_scene with the same allocator,
// or null. Cameras come before meshes and so draw on the shared budget first. Meshes that fail do
// not fail the scene.
FBX_Scene* abc_read_bytes(std::span<const uint8_t> bytes, const Allocator& a) {
  Abc_Frame_Budget budget(bytes.size());
  alembic::Archive_Result loaded = alembic::load_ogawa_archive_from_data(bytes);
  if (loaded.error != alembic::Error::None) {
    qlog::error("Failed to load Ogawa archive {}", alembic::error_name(loaded.error));
    return nullptr;
  }
  alembic::Archive& archive = loaded.archive;
  FBX_Scene* scene = fbx_alloc<FBX_Scene>(a, 1);
  if (!scene) {
    alembic::archive_destroy(archive);
    return nullptr;
  }
  Animation_Map map;
  bool ok = find_all_animations(scene, archive, &map, a) && find_all_cameras(scene, archive, map, a);
  if (ok) find_all_meshes(scene, archive, map, a);
  // Must wait until the meshes are done, as the map's keys and the object headers point into the
  // archive. Names and arrays were copied, so the scene needs nothing from it afterwards.
  alembic::archive_destroy(archive);
  if (!ok) {
    abc_free_scene(scene, a);
    return nullptr;
  }
  return scene;
}

// The output pointer is written only on success. The scene comes from the context's allocator, and
// abc_free takes the allocator from there too, so it must be the same one at both times.
bool abc_read(Context*, qio::Stream* stream, uint64_t, void** out_object) {
  std::optional<std::vector<uint8_t>> bytes = qio::stream_read_all(stream);
  if (!bytes) return false;
  FBX_Scene* scene = abc_read_bytes(*bytes, context().allocator);
  if (!scene) return false;
  *out_object = scene;
  return true;
}

// Accepts null and a scene that is only partly filled, since missing parts are empty views. Each
// record's own arrays go before the list that holds it, and the scene itself goes last. Lights and
// skeletons are not visited because this reader creates none.
void abc_free_scene(FBX_Scene* scene, const Allocator& a) {
  if (!scene) return;
  for (const FBX_Animation& anim : scene->animations) fbx_release(a, anim.name.data, anim.name.count);
  fbx_release_view(a, scene->animations);
  for (const FBX_Camera& c : scene->cameras) release_camera(const_cast<FBX_Camera&>(c), a);
  fbx_release_view(a, scene->cameras);
  for (const FBX_Model& model : scene->models) {
    for (const FBX_Mesh& mesh : model.meshes) delete_mesh(const_cast<FBX_Mesh*>(&mesh), a);
    fbx_release(a, model.meshes.data, model.meshes.count);
  }
  fbx_release_view(a, scene->models);
  fbx_release(a, scene, 1);
}

void abc_free(Context*, void* object) { abc_free_scene(static_cast<FBX_Scene*>(object), context().allocator); }

}  // namespace qam
