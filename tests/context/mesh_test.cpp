// Meshes read through the scripted back end: welding, UV sets, repairs,
// triangulation, normals, instances and their names, element formats.
#include "reader_fixture.h"

namespace {

// Builds meshes in the scripted world, imports them under a mask and checks the resulting vertex
// streams, indices, instance names, transforms and log lines. Bit 0 asks for meshes, and further
// bits add colours, normals, tangents or UVs, so each test turns on just the streams it is about.
// Several tests import more than once, either altering one mesh in place or clearing the root's
// children so that an earlier case leaves no mesh in the graph. The last test skips the import and
// calls the graph and camera helpers directly.
class Meshes : public Reader {};

// A unit cube: 8 control points, 12 triangles (two per face).
fake_sdk::Fake_Mesh* add_cube(fake_sdk::World& world, const std::string& name) {
  fake_sdk::Fake_Mesh* m = world.mesh(world.node(world.root, name));
  // The three low bits of the index are x, y and z, so point 5 is (1, 0, 1).
  for (int i = 0; i < 8; ++i) m->points.push_back(v4(i & 1, (i >> 1) & 1, (i >> 2) & 1, 0));
  // Each face is listed counter-clockwise seen from outside, in the same order as face_normals
  // below. For the first face, the edges (0, 1, 0) and (1, 1, 0) have the cross product (0, 0,
  // -1). A reordered row would no longer match its normal.
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  auto normals = std::make_unique<fake_sdk::Fake_Element>();
  const Vector4d face_normals[6] = {v4(0, 0, -1), v4(0, 0, 1), v4(0, -1, 0), v4(0, 1, 0), v4(-1, 0, 0), v4(1, 0, 0)};
  for (int f = 0; f < 6; ++f) {
    // Both triangles fan out from the face's first corner: {0, 2, 3, 1} gives {0, 2, 3} and {0, 3,
    // 1}.
    m->polygons.push_back({faces[f][0], faces[f][1], faces[f][2]});
    m->polygons.push_back({faces[f][0], faces[f][2], faces[f][3]});
    // Two triangles have six corners and each corner needs its own entry, which makes 36 normals
    // in polygon order.
    for (int k = 0; k < 6; ++k) normals->direct.push_back(face_normals[f]);
  }
  m->normals.push_back(std::move(normals));
  return m;
}

TEST_F(Meshes, CubeNormalsSplitCornersUnlessNormalsAreOff) {
  add_cube(world, "Cube");
  struct Case {
    uint64_t mask;
    int64_t vertices;
  } cases[] = {{0x5, 24}, {0x1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    ASSERT_NE(import(c.mask), nullptr);
    ASSERT_EQ(model().meshes.count, 1);
    const fbx::Mesh& m = mesh(0);
    EXPECT_EQ(m.vertices->positions.count, c.vertices);
    EXPECT_EQ(m.indices.count, 36);
    EXPECT_EQ(m.vertices->normals.count, c.mask & 4 ? c.vertices : 0);
    // The index type is unsigned, so it is widened before the comparison; an index at or past the
    // vertex count would read outside the streams.
    for (int64_t i = 0; i < m.indices.count; ++i) ASSERT_LT(int64_t(m.indices.data[i]), c.vertices);
    EXPECT_EQ(m.vertices->positions.data[0].v[3], 1.0f);
    EXPECT_EQ(count(FBX_LOG_INFO, "Mesh \"Cube\" has 12 polygons"), 1);
    EXPECT_EQ(count(FBX_LOG_INFO, "Detected 1 meshes"), 1);
  }
}

TEST_F(Meshes, CornersDifferingOnlyInUVsWeldKeepingTheFirstUVs) {
  // The diagonal's two corners, 0 and 2, appear in both triangles, so six corners can weld to four
  // vertices.
  fake_sdk::Fake_Mesh* m = add_mesh("Quad", {v4(0, 0, 0), v4(1, 0, 0), v4(1, 1, 0), v4(0, 1, 0)}, {{0, 1, 2}, {0, 2, 3}});
  // Corner 3 (control point 0 again) has UV (0.5, 0.5) where corner 0 had (0, 0.25).
  m->uvs.push_back(element(fake_sdk::eByPolygonVertex, {v4(0, 0.25, 0), v4(1, 0, 0), v4(1, 1, 0), v4(0.5, 0.5, 0),
                                                         v4(1, 1, 0), v4(0, 1, 0)}));
  ASSERT_NE(import(0x11), nullptr);
  const fbx::Vertices& v = *mesh(0).vertices;
  EXPECT_EQ(v.positions.count, 4);
  ASSERT_EQ(v.uvs[0].count, 4);
  EXPECT_EQ(v.uvs[1].count, 0);
  EXPECT_FLOAT_EQ(v.uvs[0].data[0].u, 0.0f);
  EXPECT_FLOAT_EQ(v.uvs[0].data[0].v, 0.75f);  // 1 − v of the first corner
  // Corner 3 reuses vertex 0 in spite of its other UV, so (0.5, 0.5) is dropped. UVs take no part
  // in deciding which corners are equal.
  const uint32_t expected[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(mesh(0).indices.data[i], expected[i]) << i;
}

TEST_F(Meshes, SixUVSetsKeepFourWithAWarningPerCorner) {
  fake_sdk::Fake_Mesh* m = add_mesh("Tri", {v4(0, 0, 0), v4(1, 0, 0), v4(0, 1, 0)}, {{0, 1, 2}});
  for (int j = 0; j < 6; ++j)
    m->uvs.push_back(element(fake_sdk::eByControlPoint, {v4(j, 0.1, 0), v4(j, 0.2, 0), v4(j, 0.3, 0)}));
  ASSERT_NE(import(0x11), nullptr);
  EXPECT_EQ(count(FBX_LOG_WARNING,
                  "Mesh \"Tri\" has too many UV channels (6), only 4 channels are supported. Continuing but ignoring "
                  "the other channels"),
            3);
  const fbx::Vertices& v = *mesh(0).vertices;
  for (int j = 0; j < 4; ++j) {
    ASSERT_EQ(v.uvs[j].count, 3);
    EXPECT_FLOAT_EQ(v.uvs[j].data[2].u, float(j));
    // The third point's v of 0.3 is stored flipped, as 1 - 0.3 = 0.7.
    EXPECT_FLOAT_EQ(v.uvs[j].data[2].v, 0.7f);
  }
}

TEST_F(Meshes, QuadsAreTriangulatedTrianglesAreNot) {
  struct Case {
    std::vector<std::vector<int>> polygons;
    bool line;
    int64_t indices;
  } cases[] = {{{{0, 1, 2, 3}}, true, 6}, {{{0, 1, 2}, {0, 2, 3}}, false, 6}};
  for (const Case& c : cases) {
    world.root->children.clear();  // each case on its own graph
    fake_sdk::Fake_Mesh* m = add_mesh("Quad", {v4(0, 0, 0), v4(1, 0, 0), v4(1, 1, 0), v4(0, 1, 0)}, c.polygons);
    ASSERT_NE(import(0x1), nullptr);
    EXPECT_EQ(logged("Triangulating mesh \"Quad\""), c.line);
    EXPECT_EQ(m->triangulations, c.line ? 1 : 0);
    EXPECT_EQ(mesh(0).indices.count, c.indices);
  }
}

TEST_F(Meshes, NormalsByControlPointAreRegenerated) {
  fake_sdk::Fake_Mesh* m = add_mesh("Tri", {v4(0, 0, 0), v4(2, 0, 0), v4(0, 2, 0)}, {{0, 1, 2}});
  // These normals point along x on purpose. The triangle's face normal is (2, 0, 0) × (0, 2, 0) =
  // (0, 0, 4), which normalises to z = 1, so an x of 0 proves that the supplied normals were
  // replaced.
  m->normals.push_back(element(fake_sdk::eByControlPoint, {v4(1, 0, 0), v4(1, 0, 0), v4(1, 0, 0)}));
  ASSERT_NE(import(0x5), nullptr);
  EXPECT_EQ(m->generated, 1);
  EXPECT_TRUE(logged("Generating normals for mesh \"Tri\""));
  const fbx::Vector4 n = mesh(0).vertices->normals.data[0];
  EXPECT_FLOAT_EQ(n.v[2], 1.0f);  // the generated face normal, normalised
  EXPECT_FLOAT_EQ(n.v[0], 0.0f);
}

TEST_F(Meshes, OneMeshOnThreeNodesGivesThreeCopiesWithTheirTransformsAndNames) {
  fake_sdk::script.unit = 2.54;  // inches
  fake_sdk::Fake_Mesh* m = add_mesh("Wheel (1)", {v4(0, 0, 0), v4(1, 0, 0), v4(0, 1, 0)}, {{0, 1, 2}});
  static_cast<fake_sdk::Fake_Node*>(m->nodes[0])->global = translation(10, 0, 0);
  for (int i = 0; i < 2; ++i) {
    fake_sdk::Fake_Node* n = world.node(world.root, "Wheel");
    // An instance has to be linked both ways, node to mesh and mesh to node, for the graph to be
    // consistent.
    n->attributes.push_back(m);
    m->nodes.push_back(n);
    n->global = fbx::sdk::matrix_from_trs(v4(0, 20.0 * (i + 1), 0, 1), v4(0, 0, 0), v4(2, 2, 2, 1));
  }
  ASSERT_NE(import(0x1), nullptr);
  ASSERT_EQ(model().meshes.count, 3);
  // Parentheses in a source name turn into brackets, which keeps "Wheel (1)" free for the number
  // given to the second plain "Wheel". Names follow the order of the mesh's nodes.
  const char* names[3] = {"Wheel [1]", "Wheel", "Wheel (1)"};
  // The unit scale is 0.0254: 10 becomes 0.254, 20 and 40 become 0.508 and 1.016, and a node scale
  // of 2 becomes 0.0508.
  const float x[3] = {0.254f, 0, 0}, y[3] = {0, 0.508f, 1.016f}, s[3] = {0.0254f, 0.0508f, 0.0508f};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(mesh(i).name.data, size_t(mesh(i).name.count)), names[i]);
    EXPECT_NEAR(mesh(i).transform.translation.v[0], x[i], 1e-6);
    EXPECT_NEAR(mesh(i).transform.translation.v[1], y[i], 1e-6);
    EXPECT_NEAR(mesh(i).transform.scale.v[2], s[i], 1e-6);
    ASSERT_EQ(mesh(i).vertices->positions.count, 3);
    if (i > 0) {
      // Every instance owns its vertex data, so freeing or changing one must not touch another.
      EXPECT_NE(mesh(i).vertices->positions.data, mesh(0).vertices->positions.data);  // own copies
    }
    EXPECT_EQ(mesh(i).vertices->positions.data[1].v[0], 1.0f);  // not scaled: the transform carries the unit
  }
}

TEST_F(Meshes, HiddenOrEmptyMeshesAreSkippedWithAnInfoLine) {
  struct Case {
    bool visible;
    std::vector<std::vector<int>> polygons;
    const char* line;
  } cases[] = {
      {false, {{0, 1, 2}}, "Mesh \"M\" is disabled in the scene. Continuing but mesh is being ignored."},
      {true, {}, "Mesh \"M\" contains no polygons. Continuing but mesh is being ignored."},
  };
  for (const Case& c : cases) {
    fake_sdk::Fake_Mesh* m = add_mesh("M", {v4(0, 0, 0), v4(1, 0, 0), v4(0, 1, 0)}, c.polygons);
    // Visibility is taken from the mesh's first node and decides for the whole mesh, so hiding
    // that node also removes the instance on the visible one.
    static_cast<fake_sdk::Fake_Node*>(m->nodes[0])->visible = c.visible;
    // A visible second node sharing the mesh gets no instance either.
    fake_sdk::Fake_Node* other = world.node(world.root, "Other");
    other->attributes.push_back(m);
    m->nodes.push_back(other);
    ASSERT_NE(import(0x1), nullptr);
    EXPECT_EQ(count(FBX_LOG_INFO, c.line), 1);
    EXPECT_EQ(model().meshes.count, 0);
    // The next case adds another mesh named M, and leaving the old one in the graph would disturb
    // the counts.
    world.root->children.clear();
  }
}

TEST_F(Meshes, BadPolygonsFailOrWarn) {
  fake_sdk::Fake_Mesh* m = add_mesh("M", {v4(0, 0, 0), v4(1, 0, 0), v4(0, 1, 0)}, {{0, 1, 2}});
  // A negative count means the topology could not be checked or repaired and ends the import; a
  // positive count only warns and the import goes on.
  m->bad_polygons = -1;
  EXPECT_EQ(import(0x1), nullptr);
  EXPECT_EQ(count(FBX_LOG_ERROR, "Mesh \"M\" has broken topology and cannot be imported"), 1);
  m->bad_polygons = 2;
  ASSERT_NE(import(0x1), nullptr);
  EXPECT_EQ(count(FBX_LOG_WARNING, "Mesh \"M\" contains 2 bad polygon(s). Continuing but ignoring the bad polygons."), 1);
  // A corner naming a control point the mesh does not have.
  m->bad_polygons = 0;
  // The mesh has three points, so 3 is the first index out of range. The polygon check is told to
  // find nothing wrong, which leaves the reader's own range test to catch it.
  m->polygons = {{0, 1, 3}};
  EXPECT_EQ(import(0x1), nullptr);
  EXPECT_EQ(count(FBX_LOG_ERROR, "Mesh \"M\" has broken topology and cannot be imported"), 1);
}

TEST_F(Meshes, TriangulationAndNormalFailuresEndTheImport) {
  // A quad is needed here, because triangles would never reach the failing triangulation.
  fake_sdk::Fake_Mesh* m = add_mesh("M", {v4(0, 0, 0), v4(1, 0, 0), v4(1, 1, 0), v4(0, 1, 0)}, {{0, 1, 2, 3}});
  m->triangulate_fails = true;
  EXPECT_EQ(import(0x1), nullptr);
  EXPECT_TRUE(logged("Failed to triangulate mesh \"M\""));
  // Triangulation comes before normal generation, so it must succeed again for the second failure
  // to be reached. The mesh has no normals and 0x5 asks for them, which forces the generation.
  m->triangulate_fails = false;
  m->normals_fail = true;
  EXPECT_EQ(import(0x5), nullptr);
  EXPECT_TRUE(logged("Failed to generate normals for mesh \"M\""));
}

TEST_F(Meshes, OtherMappingModesAreUnsupportedFormats) {
  struct Case {
    uint64_t mask;
    int which;  // 0 colours, 1 tangents, 2 binormals, 3 UVs
    const char* message;
  } cases[] = {
      {0x3, 0, "Unsupported color format in mesh \"M\""},
      {0x9, 1, "Unsupported tangent format in mesh \"M\""},
      {0x9, 2, "Unsupported binormal format in mesh \"M\""},
      {0x11, 3, "Unsupported UV format in mesh \"M\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    world.root->children.clear();
    fake_sdk::Fake_Mesh* m = add_mesh("M", {v4(0, 0, 0), v4(1, 0, 0), v4(0, 1, 0)}, {{0, 1, 2}});
    // A single value for the one polygon fits neither accepted mapping, by corner or by control
    // point.
    auto by_polygon = [] { return element(fake_sdk::eByPolygon, {v4(1, 0, 0)}); };
    // The other elements are well formed, so only the one picked by which can cause the error.
    // Both lambdas build a new element per call because the lists take ownership.
    auto good = [] { return element(fake_sdk::eByControlPoint, {v4(0, 1, 0), v4(0, 1, 0), v4(0, 1, 0)}); };
    m->colors.push_back(c.which == 0 ? by_polygon() : good());
    m->tangents.push_back(c.which == 1 ? by_polygon() : good());
    m->binormals.push_back(c.which == 2 ? by_polygon() : good());
    m->uvs.push_back(c.which == 3 ? by_polygon() : good());
    EXPECT_EQ(import(c.mask), nullptr);
    EXPECT_EQ(count(FBX_LOG_ERROR, c.message), 1);
  }
}

TEST_F(Meshes, TangentHandednessFollowsTheBinormal) {
  struct Case {
    // The fourth tangent component is the sign of the binormal against normal × tangent. Here (0,
    // 0, 1) × (1, 0, 0) = (0, 1, 0), so a binormal along +y gives 1 and along -y gives -1.
    Vector4d binormal;
    float w;
  } cases[] = {{v4(0, 1, 0), 1.0f}, {v4(0, -1, 0), -1.0f}};
  for (const Case& c : cases) {
    world.root->children.clear();
    fake_sdk::Fake_Mesh* m = add_mesh("M", {v4(0, 0, 0), v4(1, 0, 0), v4(0, 1, 0)}, {{0, 1, 2}});
    // The normals are given per corner because normals by control point would be regenerated.
    m->normals.push_back(element(fake_sdk::eByPolygonVertex, {v4(0, 0, 1), v4(0, 0, 1), v4(0, 0, 1)}));
    m->tangents.push_back(element(fake_sdk::eByControlPoint, {v4(2, 0, 0), v4(2, 0, 0), v4(2, 0, 0)}));
    // One stored value is reached through three indices of 0, so this also covers indexed
    // elements; reading the values directly would run past the end at the second point.
    auto b = element(fake_sdk::eByControlPoint, {c.binormal});
    b->reference = fake_sdk::eIndexToDirect;
    b->index = {0, 0, 0};
    m->binormals.push_back(std::move(b));
    ASSERT_NE(import(0xD), nullptr);
    const fbx::Vector4 t = mesh(0).vertices->tangents.data[2];
    EXPECT_FLOAT_EQ(t.v[0], 1.0f);  // normalised
    EXPECT_EQ(t.v[3], c.w);
  }
}

TEST_F(Meshes, ASceneWithoutMeshes) {
  ASSERT_NE(import(0x1), nullptr);
  ASSERT_EQ(count(FBX_LOG_INFO, "Detected 0 meshes"), 1);
  // Messages name the reader's own source and procedure.
  ASSERT_EQ(caller.locations.size(), caller.messages.size());
  const std::string& at = caller.locations[0];
  EXPECT_NE(at.find("context/mesh.cpp:rd_all_meshes"), std::string::npos) << at;
  // The same empty scene passes without the strict bit 0x800 and fails with it.
  EXPECT_EQ(import(0x801), nullptr);
  EXPECT_EQ(count(FBX_LOG_ERROR, "Model doesn't contain a skeleton"), 1);
}

TEST_F(Meshes, HelpersOverTheGraph) {
  // A light under a light is not found; a mesh on two nodes is taken once.
  fake_sdk::Fake_Node* outer = world.node(world.root, "Outer");
  world.attach(outer, std::make_unique<fake_sdk::Fake_Light>());
  world.attach(world.node(outer, "Inner"), std::make_unique<fake_sdk::Fake_Light>());
  fbx::Vector<fbx::sdk::Node*> found;
  EXPECT_TRUE(fbx::collect_nodes_by_attribute(world.root, fbx::sdk::eLight, found));
  ASSERT_EQ(found.size, 1u);
  EXPECT_EQ(found[0], outer);
  EXPECT_FALSE(fbx::collect_nodes_by_attribute(world.root, fbx::sdk::eCamera, found));
  // The vector has no owner that frees it here, so the caller has to release it after the last
  // use.
  fbx::vector_free(found);

  fake_sdk::Fake_Mesh* m = add_mesh("A", {}, {});
  world.node(world.root, "B")->attributes.push_back(m);
  // The set holds mesh pointers, so the two nodes that share one mesh add a single entry.
  std::set<fbx::sdk::Mesh*> set;
  fbx::collect_mesh_attributes(world.root, set);
  EXPECT_EQ(set.size(), 1u);

  // Vertical aperture: the field of view follows the aspect.
  fake_sdk::Fake_Camera camera;
  camera.aperture = fbx::sdk::eVertical;
  camera.fov = [](double) { return 60.0; };
  fake_sdk::Fake_Evaluator evaluator;
  EXPECT_NEAR(fbx::compute_camera_fov(&camera, &evaluator, 0, 1), 60.0f, 1e-4);
  // At aspect 2 the angle is 2 · atan(tan 30° / 2) = 32.204°, while aspect 1 leaves the 60°
  // unchanged.
  EXPECT_NEAR(fbx::compute_camera_fov(&camera, &evaluator, 0, 2), 32.204f, 1e-3);
  camera.aperture = fbx::sdk::eHorizAndVert;
  EXPECT_FLOAT_EQ(fbx::compute_camera_fov(&camera, &evaluator, 0, 2), 50.0f);
  // An aperture mode outside the known ones yields 0 and no error, so a caller cannot tell it from
  // a real angle except by that value.
  camera.aperture = 9;
  EXPECT_EQ(fbx::compute_camera_fov(&camera, &evaluator, 0, 2), 0.0f);
}

}  // namespace
