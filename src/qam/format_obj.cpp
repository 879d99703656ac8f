/*
 * Turns OBJ text into a scene of one model, line by line. Attribute lines fill three file-wide
 * lists, face lines turn index triples into vertices and triangles of the current object, and an
 * object or group line closes that object into a mesh and names the next. After the last line the
 * remaining object is converted and the meshes move into the scene, which obj_free_scene takes
 * apart again. Until that move the reader owns the meshes, so an early return frees them through
 * its destructor.
 */
#include "qam/format_obj.h"

#include <cmath>
#include <optional>

#include "qam/fbx_alloc.h"
#include "qio/stream.h"
#include "qts/real.h"

namespace qam {

namespace {

// White space of OBJ lines: space, tab and carriage return.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view skip_blanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  return s.substr(i);
}

std::string_view skip_letters(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_letter(s[i])) ++i;
  return s.substr(i);
}

// Far above the length of a list, yet low enough that negating it or adding a list's length stays
// within 64 bits.
constexpr int64_t INDEX_LIMIT = int64_t(1) << 62;

// One index of a face token: optional sign (taken only when a character
// follows it), digits with "_" among them skipped; no digits reads 0. Large
// values saturate so that they resolve to missing.
int64_t read_index(std::string_view s, size_t* at) {
  size_t i = *at;
  bool negative = false;
  if (i + 1 < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') continue;
    if (c < '0' || c > '9') break;
    // Below a tenth of the limit one more digit fits; from there on the value sticks at the limit.
    v = v >= INDEX_LIMIT / 10 ? INDEX_LIMIT : v * 10 + (c - '0');
  }
  *at = i;
  return negative ? -v : v;
}

// Turns a file index, counted from 1 or backwards from the end, into a list position. With n = 4,
// 1 gives 0 and -1 gives 3, while 0, 5 and -5 give -1 for missing. Negative indices count from the
// elements read so far, so a face has to be resolved when its line is met, not later.
int32_t resolve(int64_t value, size_t n) {
  const int64_t r = value >= 0 ? value - 1 : value + int64_t(n);
  return r >= 0 && r < int64_t(n) ? int32_t(r) : -1;
}

// Accepts just those starts from which read_index or the slash step in face() consumes a
// character. A lone sign at the end of the line is turned away because read_index would not take
// it and the loop in face() would never advance. The text must not be empty.
bool starts_token(std::string_view s) {
  const char c = s[0];
  if ((c >= '0' && c <= '9') || c == '/' || c == '_') return true;
  return (c == '+' || c == '-') && s.size() > 1;
}

struct Obj_Reader {
  // Indexed by Attribute_Kind and kept across objects, because face indices count through the
  // whole file.
  std::array<std::vector<Obj_Attribute>, 3> attributes;
  Obj_Object object;
  std::vector<FBX_Mesh> meshes;
  const Allocator& allocator;

  explicit Obj_Reader(const Allocator& a) : allocator(a) {}
  ~Obj_Reader() {
    for (FBX_Mesh& m : meshes) mesh_delete(m, allocator);
  }

  // The vertex number of the key, made on its first use.
  uint32_t add_vertex(const Obj_Key& key) {
    // Vertices are shared by index triple, not by value. A new one appends to all four arrays
    // below, so its number is valid in each of them.
    auto [it, added] = object.vertex_lookup.try_emplace(key, uint32_t(object.positions.size()));
    if (added) {
      if (key.index[0] >= 0) {
        const Obj_Attribute& p = attributes[0][size_t(key.index[0])];
        object.positions.push_back({{p[0], p[1], p[2], 1.0f}});
        // A position line without colours left zeros in these slots, which makes the vertex black.
        object.colors.push_back({{p[3], p[4], p[5], 1.0f}});
      } else {
        object.positions.push_back({});
        object.colors.push_back({});
      }
      if (key.index[1] >= 0) {
        const Obj_Attribute& t = attributes[1][size_t(key.index[1])];
        object.coordinates.push_back({t[0], t[1]});
      } else {
        object.coordinates.push_back({});
      }
      if (key.index[2] >= 0) {
        const Obj_Attribute& n = attributes[2][size_t(key.index[2])];
        object.normals.push_back({{n[0], n[1], n[2], 1.0f}});
      } else {
        object.normals.push_back({});
        // One such vertex is enough to make mesh_convert work out normals for the object.
        object.has_all_normals = false;
      }
    }
    return it->second;
  }

  // Fans the polygon around its first corner: corners a, b, c, d give the triangles a b c and a c
  // d. A face of fewer than three corners adds vertices but no triangle.
  void face(std::string_view line) {
    std::string_view s = skip_letters(line);
    uint32_t apex = 0, previous = 0;
    size_t corners = 0;
    for (;;) {
      s = skip_blanks(s);
      // Text that starts no vertex token (a comment, a comma) ends the face.
      if (s.empty() || !starts_token(s)) return;
      Obj_Key key;
      size_t at = 0;
      // Each slash moves on to the next kind, and a number left out reads 0 and so resolves to
      // missing. Given long enough lists, "3//7" becomes position 2, no coordinate, normal 6; a
      // plain "3" stops early and leaves the other two at -1.
      for (size_t kind = 0; kind < 3; ++kind) {
        key.index[kind] = resolve(read_index(s, &at), attributes[kind].size());
        if (at < s.size() && s[at] == '/') {
          ++at;
        } else {
          break;
        }
      }
      s.remove_prefix(at);
      const uint32_t vertex = add_vertex(key);
      if (corners == 0) {
        apex = vertex;
      } else if (corners >= 2) {
        object.indices.insert(object.indices.end(), {apex, previous, vertex});
      }
      previous = vertex;
      ++corners;
    }
  }

  bool line(std::string_view l) {
    l = skip_blanks(l);
    if (l.empty()) return true;
    switch (l[0]) {
      case 'f': face(l); return true;
      case 'o':
      case 'g': {
        std::string name;
        if (!read_string(l, &name)) return false;
        // The finished mesh copies the old name, so the new one may be set only after the
        // conversion.
        meshes.push_back(mesh_convert(&object, allocator));
        object.name = std::move(name);
        return true;
      }
      case 'v':
        // A bare "v" is refused before l[1] is looked at.
        if (l.size() == 1) return false;
        if (is_blank(l[1])) return read_attribute(l, attributes[size_t(Attribute_Kind::POSITION)]);
        if (l[1] == 't') return read_attribute(l, attributes[size_t(Attribute_Kind::COORDINATE)]);
        if (l[1] == 'n') return read_attribute(l, attributes[size_t(Attribute_Kind::NORMAL)]);
        return true;  // parameter-space vertices and the like
      default: return true;
    }
  }
};

}  // namespace

// The element is appended before anything is parsed, so a false return leaves it in the list;
// obj_read_bytes then gives up the whole file. Slots without a number stay 0: "v 1 2 3" stores 1,
// 2, 3, 0, 0, 0.
bool read_attribute(std::string_view line, std::vector<Obj_Attribute>& list) {
  Obj_Attribute& element = list.emplace_back();
  element.fill(0.0f);
  std::string_view s = skip_letters(line);
  if (s.empty()) return false;
  s = skip_blanks(s);
  if (s.empty()) return false;
  for (size_t slot = 0; slot < element.size(); ++slot) {
    const qts::Real_Prefix r = qts::parse_real(s);
    element[slot] = float(r.value);
    s = skip_blanks(s.substr(r.consumed));
    if (s.empty()) return true;
  }
  // Reached when text remains after six slots, be it a seventh number or text of which parse_real
  // consumed nothing.
  return false;
}

bool read_string(std::string_view line, std::string* out) {
  std::string_view s = skip_blanks(skip_letters(line));
  if (s.empty()) return false;
  size_t end = s.size();
  while (end > 0 && is_blank(s[end - 1])) --end;
  out->assign(s.substr(0, end));
  return true;
}

FBX_Mesh mesh_convert(Obj_Object* object, const Allocator& allocator) {
  FBX_Mesh mesh;
  mesh.transform.rotation.v = {0, 0, 0, 1};
  mesh.transform.scale.v = {1, 1, 1, 0};
  mesh.name = fbx_copy_string(allocator, object->name);
  mesh.alt_name = fbx_copy_string(allocator, object->geometry_name);
  // The stored vertex numbers refer to the arrays emptied below; a key kept for the next object
  // would name a vertex that is gone.
  object->vertex_lookup.clear();

  if (!object->has_all_normals) {
    std::vector<FBX_Vector>& n = object->normals;
    const std::vector<FBX_Vector>& p = object->positions;
    const std::vector<uint32_t>& idx = object->indices;
    // Each triangle adds the unit cross product of its edges to its three corners, so triangles
    // weigh alike whatever their area. For (0,0,0), (1,0,0), (0,1,0) that is (0,0,1). The second
    // loop brings the sums to length 1.
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
      const auto& a = p[idx[t]].v;
      const auto& b = p[idx[t + 1]].v;
      const auto& c = p[idx[t + 2]].v;
      const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const float f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      const float length = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
      // A triangle of no area has no direction to add.
      if (!(length > 0) || !std::isfinite(length)) continue;
      for (size_t k = 0; k < 3; ++k) {
        auto& v = n[idx[t + k]].v;
        for (size_t i = 0; i < 3; ++i) v[i] += f[i] / length;
      }
    }
    for (FBX_Vector& normal : n) {
      auto& v = normal.v;
      const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // A zero sum, as at a vertex that no triangle with area uses, stays zero instead of being
      // divided by its length.
      if (length > 0 && std::isfinite(length))
        for (size_t i = 0; i < 3; ++i) v[i] /= length;
    }
  }
  object->has_all_normals = true;

  mesh.indices = fbx_copy_view<uint32_t>(allocator, object->indices);
  FBX_Vertices* vertices = fbx_alloc<FBX_Vertices>(allocator, 1);
  // If this record cannot be made, the mesh carries a null vertices pointer, which mesh_delete
  // allows for.
  if (vertices) {
    vertices->positions = fbx_copy_view<FBX_Vector>(allocator, object->positions);
    vertices->normals = fbx_copy_view<FBX_Vector>(allocator, object->normals);
    vertices->colors = fbx_copy_view<FBX_Vector>(allocator, object->colors);
    vertices->uvs[0] = fbx_copy_view<FBX_UV>(allocator, object->coordinates);
  }
  mesh.vertices = vertices;
  object->positions.clear();
  object->normals.clear();
  object->colors.clear();
  object->coordinates.clear();
  object->indices.clear();
  return mesh;
}

void mesh_delete(FBX_Mesh& mesh, const Allocator& allocator) {
  fbx_release_string(allocator, mesh.name);
  fbx_release_string(allocator, mesh.alt_name);
  fbx_release_view(allocator, mesh.indices);
  if (mesh.vertices) {
    auto* v = const_cast<FBX_Vertices*>(mesh.vertices);
    fbx_release_view(allocator, v->positions);
    fbx_release_view(allocator, v->tangents);
    fbx_release_view(allocator, v->normals);
    fbx_release_view(allocator, v->colors);
    fbx_release_view(allocator, v->uvs[0]);
    fbx_release(allocator, v, 1);
    mesh.vertices = nullptr;
  }
}

FBX_Scene* obj_read_bytes(std::span<const uint8_t> bytes, const Allocator& allocator) {
  Obj_Reader reader(allocator);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!reader.line(line)) return nullptr;
  }
  // No object line follows the last object, so it is closed here, but only if it has triangles.
  if (!reader.object.indices.empty()) reader.meshes.push_back(mesh_convert(&reader.object, allocator));
  // Text with neither a triangle nor an object or group line ends up here and is refused.
  if (reader.meshes.empty()) return nullptr;

  FBX_Scene* scene = fbx_alloc<FBX_Scene>(allocator, 1);
  FBX_Model* model = fbx_alloc<FBX_Model>(allocator, 1);
  FBX_Mesh* meshes = fbx_alloc<FBX_Mesh>(allocator, reader.meshes.size());
  // The mesh contents still belong to the reader at this point and go with it.
  if (!scene || !model || !meshes) {
    fbx_release(allocator, scene, 1);
    fbx_release(allocator, model, 1);
    fbx_release(allocator, meshes, int64_t(reader.meshes.size()));
    return nullptr;
  }
  // A bitwise move: for a moment both copies point at the same arrays, so the reader's list must
  // be cleared before its destructor runs, or the scene would hold freed memory.
  std::memcpy(static_cast<void*>(meshes), reader.meshes.data(), reader.meshes.size() * sizeof(FBX_Mesh));
  model->meshes = {meshes, int64_t(reader.meshes.size())};
  scene->models = {model, 1};
  reader.meshes.clear();  // the scene owns them now
  return scene;
}

// Works from the inside out, since each pointer and count sits in a record freed after it. The
// allocator must be the one the scene was read with.
void obj_free_scene(FBX_Scene* scene, const Allocator& allocator) {
  if (!scene) return;
  for (const FBX_Model& model : scene->models) {
    for (const FBX_Mesh& mesh : model.meshes) mesh_delete(const_cast<FBX_Mesh&>(mesh), allocator);
    fbx_release(allocator, model.meshes.data, model.meshes.count);
  }
  fbx_release(allocator, scene->models.data, scene->models.count);
  fbx_release(allocator, scene, 1);
}

bool obj_read(Context*, qio::Stream* stream, uint64_t, void** out_object) {
  std::optional<std::vector<uint8_t>> bytes = qio::stream_read_all(stream);
  if (!bytes) return false;
  FBX_Scene* scene = obj_read_bytes(*bytes, context().allocator);
  *out_object = scene;
  return scene != nullptr;
}

void obj_free(Context*, void* object) { obj_free_scene(static_cast<FBX_Scene*>(object), context().allocator); }

}  // namespace qam
