// Meshes: each geometry is repaired, triangulated and read once into welded
// vertex arrays, then copied into the model for every node that carries it.
#include "context/module.h"
#include "context/sdk/matrix.h"

namespace fbx {

namespace {

// Names come from the first node carrying the mesh. That name is only for messages and the
// prepared record; each copy placed in the model is named after its own node in rd_mesh_node.
const char* first_node_name(const sdk::Mesh* mesh) {
  const sdk::Node* node = mesh->GetNodeCount() > 0 ? mesh->GetNode(0) : nullptr;
  return node ? node->GetName() : "";
}

// The first node alone is asked, so its visibility decides for a mesh shared by several nodes. A
// mesh without nodes counts as hidden.
bool first_node_visible(const sdk::Mesh* mesh) {
  const sdk::Node* node = mesh->GetNodeCount() > 0 ? mesh->GetNode(0) : nullptr;
  return node && node->GetVisibility();
}

Vector4 to_float(const sdk::Vector4d& d) {
  return {{float(d.v[0]), float(d.v[1]), float(d.v[2]), float(d.v[3])}};
}

// The value of an element for one corner; false for a mapping mode the
// module does not read. Indices outside the arrays give zero.
bool element_value(const sdk::Layer_Element* e, int cp, int k, sdk::Vector4d& out) {
  // Cleared first, so a null element or an index out of range still succeeds with zeros; false is
  // kept for the mapping modes the switch rejects.
  out = {};
  if (!e) return true;
  int i;
  switch (e->GetMappingMode()) {
    case sdk::eByControlPoint: i = cp; break;
    // k counts corners across the whole mesh as 3 * polygon + corner, which is right only once the
    // mesh is all triangles. Corner 1 of polygon 2 is k = 7.
    case sdk::eByPolygonVertex: i = k; break;
    default: return false;
  }
  // Indexed elements take one more step: if entry 7 of the index array holds 3, direct value 3 is
  // read. An index array too short for i gives -1, which the next test turns into zeros.
  if (e->GetReferenceMode() != sdk::eDirect) i = i >= 0 && i < e->GetIndexCount() ? e->GetIndexAt(i) : -1;
  if (i >= 0 && i < e->GetDirectCount()) out = e->GetDirectAt(i);
  return true;
}

// Exact comparison without tolerance: values differing in the last bit stay apart, and a NaN lane
// never matches, so such a corner gets its own vertex.
bool same(const Vector4& a, const Vector4& b) {
  return a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2] && a.v[3] == b.v[3];
}

template <typename T>
bool push(Vector<T>& v, const T& value) {
  // Null from vector_append means memory ran out. Callers must stop then, or the parallel vertex
  // arrays would differ in length.
  T* slot = vector_append(v);
  if (!slot) return false;
  *slot = value;
  return true;
}

void release_prepared(Vector<Mesh>& prepared) {
  for (Mesh& m : prepared) {
    release_mesh(m);
    // release_mesh is followed by an explicit destructor call because a Mesh also holds a standard
    // map; vector_free comes last, as the loop still reads the elements from that block.
    m.~Mesh();
  }
  vector_free(prepared);
}

}  // namespace

// Works in two passes: the first repairs and triangulates, the second fills `meshes` and
// `mesh_index` from what the scene then holds. The set visits a mesh shared by several nodes once,
// in address order rather than scene order.
bool Context::collect_meshes() {
  sdk::Geometry_Converter* converter = manager->CreateGeometryConverter();
  // Destroys the converter on whichever return is taken. It may be null, which matters only to
  // meshes that still need triangulating.
  struct Release {
    sdk::Geometry_Converter* c;
    ~Release() {
      if (c) c->Destroy();
    }
  } release{converter};
  std::set<sdk::Mesh*> set;
  collect_mesh_attributes(scene->GetRootNode(), set);
  for (sdk::Mesh* mesh : set) {
    const char* name = first_node_name(mesh);
    if (!first_node_visible(mesh)) {
      FBX_LOG(log, FBX_LOG_INFO, "Mesh \"%s\" is disabled in the scene. Continuing but mesh is being ignored.", name);
    } else if (mesh->GetPolygonCount() <= 0) {
      FBX_LOG(log, FBX_LOG_INFO, "Mesh \"%s\" contains no polygons. Continuing but mesh is being ignored.", name);
    } else if (!rd_mesh_prep(converter, mesh)) {
      return false;
    }
  }
  // Triangulation replaced attributes on their nodes: gather again.
  set.clear();
  collect_mesh_attributes(scene->GetRootNode(), set);
  for (sdk::Mesh* mesh : set) {
    // The filter is repeated because the repair may have removed polygons: a mesh whose polygons
    // were all bad passes the first loop and is dropped here.
    if (!first_node_visible(mesh) || mesh->GetPolygonCount() <= 0) continue;
    // The size before the append is the position the mesh is about to take. rd_mesh_node later
    // uses this number to index `prepared`, so both lists must keep the same order.
    mesh_index.try_emplace(mesh, meshes.size);
    sdk::Mesh** slot = vector_append(meshes);
    if (!slot) return false;
    *slot = mesh;
  }
  return true;
}

// Steps depend on their order: bad polygons go before triangulation, and normals are checked on
// the triangulated result because they are wanted per corner. `mesh` is a reference so that the
// later steps work on the replacement.
bool Context::rd_mesh_prep(sdk::Geometry_Converter* converter, sdk::Mesh*& mesh) {
  const char* name = first_node_name(mesh);
  // The result is a count of removed polygons, with -1 for topology that cannot be repaired. A
  // positive count only warns; -1 ends the whole import.
  const int bad = mesh->RemoveBadPolygons();
  if (bad == -1) {
    FBX_LOG(log, FBX_LOG_ERROR, "Mesh \"%s\" has broken topology and cannot be imported", name);
    return false;
  }
  if (bad != 0)
    FBX_LOG(log, FBX_LOG_WARNING, "Mesh \"%s\" contains %d bad polygon(s). Continuing but ignoring the bad polygons.",
            name, bad);
  if (!mesh->IsTriangleMesh()) {
    FBX_LOG(log, FBX_LOG_INFO, "Triangulating mesh \"%s\"", name);
    sdk::Mesh* triangulated = converter ? converter->Triangulate(mesh, true, false) : nullptr;
    if (!triangulated || !triangulated->IsTriangleMesh()) {
      FBX_LOG(log, FBX_LOG_ERROR, "Failed to triangulate mesh \"%s\"", name);
      return false;
    }
    mesh = triangulated;
  }
  if (!options[2]) return true;
  // Existing normals are kept only when stored per polygon corner. Other mappings, such as one
  // normal per control point, are generated anew.
  if (mesh->GetElementNormalCount() > 0 && mesh->GetElementNormal(0) &&
      mesh->GetElementNormal(0)->GetMappingMode() == sdk::eByPolygonVertex)
    return true;
  FBX_LOG(log, FBX_LOG_INFO, "Generating normals for mesh \"%s\"", name);
  if (!mesh->GenerateNormals(true, false, false)) {
    FBX_LOG(log, FBX_LOG_ERROR, "Failed to generate normals for mesh \"%s\"", name);
    return false;
  }
  return true;
}

// Names all records first, then reads each mesh, then walks the nodes to copy the results into the
// model. `prepared` is scratch: the model receives deep copies, so releasing it on return leaves
// them intact.
bool Context::rd_all_meshes(Model& model, Scene* rec, bool read_skin) {
  FBX_LOG(log, FBX_LOG_INFO, "Detected %zu meshes", size_t(meshes.size));
  Vector<Mesh> prepared;
  // Declared after `prepared`, so it runs before that vector goes out of scope, on success as well
  // as on each early return.
  struct Release {
    Vector<Mesh>& p;
    ~Release() { release_prepared(p); }
  } release{prepared};
  for (sdk::Mesh* mesh : meshes) {
    Mesh* m = vector_append(prepared);
    if (!m) {
      FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
      return false;
    }
    if (!name_into(m->name_storage, Name_Kind::Mesh, first_node_name(mesh))) return false;
    FBX_LOG(log, FBX_LOG_INFO, "  %s", m->name_storage.data);
  }
  Control_Point_Vertices cp_vertices;
  for (uint64_t i = 0; i < meshes.size; ++i) {
    sdk::Mesh* mesh = meshes[i];
    // One empty list per control point, rebuilt for each mesh so that no vertex numbers carry over
    // from the last one. The clamp keeps a negative count from turning into a huge size.
    cp_vertices.assign(size_t(std::max(mesh->GetControlPointsCount(), 0)), {});
    if (!rd_mesh_data(mesh, prepared[i], cp_vertices)) return false;
    // Skinning is handed the lists rd_mesh_data has just filled, which lead from a control point
    // to the vertices made from it, so it must come second.
    if (read_skin && !rd_mesh_skinning_data(mesh, model, prepared[i], cp_vertices)) return false;
    if (options[10] && !rd_mesh_vertex_animations(mesh, prepared[i], rec)) return false;
  }
  if (!rd_mesh_node(scene->GetRootNode(), model, rec, prepared)) {
    FBX_LOG(log, FBX_LOG_ERROR, "Failed to create mesh instances");
    return false;
  }
  if (options[11] && !model.has_skeleton) {
    FBX_LOG(log, FBX_LOG_ERROR, "Model doesn't contain a skeleton");
    return false;
  }
  return true;
}

// Turns each triangle corner into an index, making a new vertex only when no earlier one matches.
// Two triangles sharing an edge with equal attributes give 6 indices but 4 vertices. The enabled
// vertex arrays grow together, so one index addresses the same vertex in all of them.
bool Context::rd_mesh_data(sdk::Mesh* mesh, Mesh& out, Control_Point_Vertices& cp_vertices) {
  const char* name = out.name_storage.data;
  const int polygons = mesh->GetPolygonCount();
  FBX_LOG(log, FBX_LOG_INFO, "Mesh \"%s\" has %d polygons", name, polygons);
  Vertices& v = out.vertex_storage;
  // An upper bound for vertices, since a corner makes at most one; 10 triangles reserve room for
  // 30. Widening before the multiplication keeps large counts from overflowing int.
  const uint64_t corners = 3 * uint64_t(std::max(polygons, 0));
  const bool colors = options[1], normals = options[2], tangents = options[3], uvs = options[4];
  if (!vector_reserve(v.positions_storage, corners) || (normals && !vector_reserve(v.normals_storage, corners)) ||
      (colors && !vector_reserve(v.colors_storage, corners)) ||
      (tangents && !vector_reserve(v.tangents_storage, corners))) {
    FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
    return false;
  }
  const int points = mesh->GetControlPointsCount();
  const sdk::Vector4d* control_points = mesh->GetControlPoints();
  const sdk::Layer_Element* color_element = mesh->GetElementVertexColorCount() > 0 ? mesh->GetElementVertexColor(0) : nullptr;
  const sdk::Layer_Element* tangent_element = mesh->GetElementTangentCount() > 0 ? mesh->GetElementTangent(0) : nullptr;
  const sdk::Layer_Element* binormal_element = mesh->GetElementBinormalCount() > 0 ? mesh->GetElementBinormal(0) : nullptr;
  for (int p = 0; p < polygons; ++p) {
    for (int c = 0; c < 3; ++c) {
      const int k = 3 * p + c;
      const int cp = mesh->GetPolygonVertex(p, c);
      if (cp < 0 || cp >= points || !control_points) {
        // A corner outside the control points cannot be read safely.
        FBX_LOG(log, FBX_LOG_ERROR, "Mesh \"%s\" has broken topology and cannot be imported", name);
        return false;
      }
      Vector4 position = to_float(control_points[cp]);
      // The fourth lane is set to 1 whatever the file holds, so it cannot keep two equal positions
      // from welding.
      position.v[3] = 1;
      sdk::Vector4d nd;
      mesh->GetPolygonVertexNormal(p, c, nd);
      const Vector4 normal = normalize3(to_float(nd));
      Vector4 color, tangent;
      sdk::Vector4d value;
      if (colors) {
        if (!element_value(color_element, cp, k, value)) {
          FBX_LOG(log, FBX_LOG_ERROR, "Unsupported color format in mesh \"%s\"", name);
          return false;
        }
        color = to_float(value);
      }
      if (tangents) {
        if (!element_value(tangent_element, cp, k, value)) {
          FBX_LOG(log, FBX_LOG_ERROR, "Unsupported tangent format in mesh \"%s\"", name);
          return false;
        }
        const Vector4 t = normalize3(to_float(value));
        if (!element_value(binormal_element, cp, k, value)) {
          FBX_LOG(log, FBX_LOG_ERROR, "Unsupported binormal format in mesh \"%s\"", name);
          return false;
        }
        const Vector4 b = normalize3(to_float(value));
        // The binormal is not stored; its side is kept as a sign in the fourth lane. That lane is
        // -1 when the cross product of normal and tangent points away from the binormal, otherwise
        // 1, also when the dot product is exactly 0.
        tangent = {{t.v[0], t.v[1], t.v[2], dot3(cross3(normal, t), b) < 0 ? -1.0f : 1.0f}};
      }
      UV uv[4];
      int channels = 0;
      if (uvs) {
        channels = mesh->GetElementUVCount();
        if (channels >= 5) {
          FBX_LOG(log, FBX_LOG_WARNING,
                  "Mesh \"%s\" has too many UV channels (%d), only %d channels are supported. Continuing but ignoring "
                  "the other channels",
                  name, channels, 4);
          channels = 4;
        }
        for (int j = 0; j < channels; ++j) {
          const sdk::Layer_Element* e = mesh->GetElementUV(j);
          bool ok = true;
          value = {};
          // Per-corner UVs go through the mesh's own UV index; other mappings take the common
          // path, which rejects unsupported ones.
          if (e && e->GetMappingMode() == sdk::eByPolygonVertex) {
            const int i = mesh->GetTextureUVIndex(p, c, j);
            if (i >= 0 && i < e->GetDirectCount()) value = e->GetDirectAt(i);
          } else {
            ok = element_value(e, cp, k, value);
          }
          if (!ok) {
            FBX_LOG(log, FBX_LOG_ERROR, "Unsupported UV format in mesh \"%s\".", name);
            return false;
          }
          // V is flipped: (0.25, 0.2) becomes (0.25, 0.8). A corner with no readable value
          // therefore ends up at (0, 1), not (0, 0).
          uv[j] = {float(value.v[0]), 1.0f - float(value.v[1])};
        }
      }
      // Weld with an earlier vertex of the same control point; UVs do not
      // take part, so a welded corner keeps the first corner's UVs.
      std::vector<uint32_t>& made = cp_vertices[size_t(cp)];
      bool welded = false;
      for (uint32_t w : made) {
        if (!same(v.positions_storage[w], position)) continue;
        if (normals && !same(v.normals_storage[w], normal)) continue;
        if (colors && !same(v.colors_storage[w], color)) continue;
        if (tangents && !same(v.tangents_storage[w], tangent)) continue;
        if (!push(out.indices_storage, w)) goto out_of_memory;
        welded = true;
        break;
      }
      if (welded) continue;
      {
        // Taken before the position is pushed, so it is the number of the vertex about to be made.
        const uint32_t index = uint32_t(v.positions_storage.size);
        if (!push(out.indices_storage, index) || !push(v.positions_storage, position)) goto out_of_memory;
        // try_emplace leaves an existing entry alone, so the map keeps the first vertex of a
        // control point while `made` lists them all.
        out.control_points.try_emplace(cp, index);
        if (normals && !push(v.normals_storage, normal)) goto out_of_memory;
        if (colors && !push(v.colors_storage, color)) goto out_of_memory;
        if (tangents && !push(v.tangents_storage, tangent)) goto out_of_memory;
        for (int j = 0; j < channels; ++j)
          if (!push(v.uvs_storage[j], uv[j])) goto out_of_memory;
        made.push_back(index);
      }
    }
  }
  return true;
out_of_memory:
  FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
  return false;
}

// Depth first, a node before its children. A null node counts as success. Copies appended before a
// failure stay in the model and are released with the scene.
bool Context::rd_mesh_node(sdk::Node* node, Model& model, Scene* rec, Vector<Mesh>& prepared) {
  if (!node) return true;
  // Computed once per node, as all meshes on it share the placement. The unit scale is applied
  // after the matrix is split, leaving the rotation untouched.
  const Transform transform = scaled(get_node_trs(node_world_matrix(node)), unit_scale);
  for (int i = 0; i < node->GetNodeAttributeCount(); ++i) {
    const sdk::Node_Attribute* attribute = node->GetNodeAttributeByIndex(i);
    if (!attribute || attribute->GetAttributeType() != sdk::eMesh) continue;
    auto it = mesh_index.find(attribute);
    // Meshes dropped by collect_meshes have no entry and are passed over silently. The lookup
    // relies on an attribute pointer and its mesh pointer converting to the same address.
    if (it == mesh_index.end()) continue;
    // Use this pointer only within the iteration: a later append, here or in a child, may move the
    // elements.
    Mesh* copy = vector_append(model.meshes_storage);
    if (!copy || !copy_mesh(prepared[it->second], copy)) {
      FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
      return false;
    }
    if (!name_into(copy->name_storage, Name_Kind::Mesh_Instance, node->GetName())) return false;
    copy->transform = transform;
    if (options[10] && !rd_keyframe_animations(node, rec, copy->keyframe_storage)) return false;
  }
  for (int i = 0; i < node->GetChildCount(); ++i)
    if (!rd_mesh_node(node->GetChild(i), model, rec, prepared)) return false;
  return true;
}

}  // namespace fbx
