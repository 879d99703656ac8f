/*
 * Feeds short OBJ texts to the reader and checks the scene it builds: triangle indices, positions,
 * colours, normals and mesh names, and the texts it must refuse. Read holds a scene for one scope;
 * its accessors go straight to the first model, so a test has to assert that the scene is not null
 * before using them. Expected indices number the vertices by their first use in a mesh's faces,
 * not by the order of the v lines. The last test leaves the scene out and calls the parser of
 * attribute lines directly.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "qam/format_obj.h"

using qam::FBX_Mesh;
using qam::FBX_Scene;
using V4 = std::array<float, 4>;

namespace {

// A scene read from text, released at the end of the scope.
struct Read {
  FBX_Scene* scene = nullptr;
  // The text is often a temporary that is gone after the declaration, so the names and numbers
  // checked later must not point into it.
  explicit Read(std::string_view text)
      : scene(qam::obj_read_bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, context().allocator)) {}
  // Runs for refused texts as well, where it passes a null scene.
  ~Read() { qam::obj_free_scene(scene, context().allocator); }
  const FBX_Mesh& mesh(int64_t i) const { return scene->models[0].meshes[i]; }
  int64_t mesh_count() const { return scene->models[0].meshes.count; }
};

// Views are copied into vectors so that EXPECT_EQ can compare and print them whole.
std::vector<uint32_t> indices(const FBX_Mesh& m) { return {m.indices.begin(), m.indices.end()}; }
std::vector<V4> vectors(const qam::FBX_View<qam::FBX_Vector>& v) {
  std::vector<V4> out;
  for (const qam::FBX_Vector& x : v) out.push_back(x.v);
  return out;
}

// Counter-clockwise seen from +z, so "f 1 2 3" has the normal (0, 0, 1). Further v lines appended
// to it number from 4.
constexpr std::string_view TRIANGLE = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

TEST(ObjRead, OneTriangle) {
  Read r(std::string(TRIANGLE) + "f 1 2 3\n");
  ASSERT_NE(r.scene, nullptr);
  ASSERT_EQ(r.scene->models.count, 1);
  ASSERT_EQ(r.mesh_count(), 1);
  const FBX_Mesh& m = r.mesh(0);
  EXPECT_EQ(m.name.view(), "Unnamed");
  EXPECT_EQ(m.alt_name.view(), "Unnamed");
  EXPECT_EQ(indices(m), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(vectors(m.vertices->positions), (std::vector<V4>{{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}}));
  EXPECT_EQ(vectors(m.vertices->colors), (std::vector<V4>(3, V4{0, 0, 0, 1})));
  // Computed from the face: (1, 0, 0) x (0, 1, 0) = (0, 0, 1). A normal from faces alone has w 0;
  // one with a file normal in it has w 1.
  EXPECT_EQ(vectors(m.vertices->normals), (std::vector<V4>(3, V4{0, 0, 1, 0})));
  // The first coordinate set is there, filled with zeros, even though the text has no vt line; the
  // second is empty.
  ASSERT_EQ(m.vertices->uvs[0].count, 3);
  EXPECT_EQ(m.vertices->uvs[0][2].u, 0.0f);
  EXPECT_EQ(m.vertices->uvs[1].count, 0);
  EXPECT_EQ(m.vertices->tangents.count, 0);
  // A unit quaternion: whatever normalises it gets no NaN.
  EXPECT_EQ(m.transform.rotation.v, (V4{0, 0, 0, 1}));
  EXPECT_EQ(m.transform.scale.v, (V4{1, 1, 1, 0}));
  EXPECT_EQ(m.keyframe_animations.count, 0);
  EXPECT_EQ(m.vertex_animations.count, 0);
  EXPECT_EQ(r.scene->cameras.count, 0);
}

// Empty `positions` are not compared, for cases where the indices say enough.
struct Face_Case {
  const char* name;
  std::string text;
  std::vector<uint32_t> indices;
  std::vector<V4> positions;
};

TEST(ObjRead, FacesAndIndices) {
  const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
  // A corner not seen before takes the next vertex number, whatever its face yields. In the last
  // case "f 3" makes vertex 0 and "f 1 2" makes 1 and 2, so "f 1 2 3" reads 1, 2, 0. A missing
  // position is (0, 0, 0, 0); its w tells it from a real point at the origin, which has w 1.
  const Face_Case cases[] = {
      {"quad fans from its first corner", quad + "f 1 2 3 4\n", {0, 1, 2, 0, 2, 3}, {}},
      {"pentagon", quad + "v 0 2 0\nf 1 2 3 4 5\n", {0, 1, 2, 0, 2, 3, 0, 3, 4}, {}},
      {"negative indices count back", std::string(TRIANGLE) + "f -3 -2 -1\n", {0, 1, 2},
       {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}}},
      // Both missing positions have the same key, so they are one vertex.
      {"index 0 and past the end are missing", std::string(TRIANGLE) + "f 0 2 9\n", {0, 1, 0},
       {{0, 0, 0, 0}, {1, 0, 0, 1}}},
      {"huge indices saturate to missing", std::string(TRIANGLE) + "f 99999999999999999999999 1 -99999999999999999999\n",
       {0, 1, 0}, {{0, 0, 0, 0}, {0, 0, 0, 1}}},
      {"a shared token is one vertex", std::string(TRIANGLE) + "vt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\nf 1/1/1 3/1/1 2/1/1\n",
       {0, 1, 2, 0, 2, 1}, {}},
      {"1/1/1 and 1//1 are two vertices", std::string(TRIANGLE) + "vt 0 0\nvn 0 0 1\nf 1/1/1 1//1 2\n", {0, 1, 2},
       {{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 0, 0, 1}}},
      {"a trailing comment ends the face", std::string(TRIANGLE) + "f 1 2 3 # c 1 2\n", {0, 1, 2}, {}},
      {"faces before an object resolve against the whole file", "v 0 0 0\no A\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {0, 1, 2},
       {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}}},
      {"CRLF reads like LF", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n", {0, 1, 2},
       {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}}},
      {"a tab after v makes a position", "v\t0 0 0\nv\t1 0 0\nv 0 1 0\nf 1 2 3\n", {0, 1, 2},
       {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}}},
      {"ignored statements", "# c\nmtllib a.mtl\nv 0 0 0\nvp 0.5 0.5\nv 1 0 0\ns off\nusemtl m\nv 0 1 0\n  \nl 1 2\nf 1 2 3\n",
       {0, 1, 2}, {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}}},
      {"a one- or two-corner face adds vertices only", std::string(TRIANGLE) + "f 3\nf 1 2\nf 1 2 3\n", {1, 2, 0},
       {{0, 1, 0, 1}, {0, 0, 0, 1}, {1, 0, 0, 1}}},
  };
  for (const Face_Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read r(c.text);
    ASSERT_NE(r.scene, nullptr);
    // The last mesh, because the text with "o A" also has an unnamed, empty mesh in front of it.
    const FBX_Mesh& m = r.mesh(r.mesh_count() - 1);
    EXPECT_EQ(indices(m), c.indices);
    if (!c.positions.empty()) {
      EXPECT_EQ(vectors(m.vertices->positions), c.positions);
    }
  }
}

TEST(ObjRead, ColoursCoordinatesAndNormals) {
  // The v lines have six, four and three numbers. Colours are not clamped, so the 2 comes back as
  // 2, and the third number of vt is accepted but does not show in u or v.
  Read six("v 0 0 0 0.5 0.25 1\nv 1 0 0 2\nv 0 1 0\nvt 0.25 0.75 9\nvn 0 0 -1\nf 1/1/1 2/1/1 3/1/1\n");
  ASSERT_NE(six.scene, nullptr);
  const FBX_Mesh& m = six.mesh(0);
  // Six numbers give a colour; a fourth alone is red.
  EXPECT_EQ(vectors(m.vertices->colors), (std::vector<V4>{{0.5f, 0.25f, 1, 1}, {2, 0, 0, 1}, {0, 0, 0, 1}}));
  EXPECT_EQ(m.vertices->uvs[0][0].u, 0.25f);
  EXPECT_EQ(m.vertices->uvs[0][0].v, 0.75f);
  // Every corner has a file normal: kept as it is, w 1.
  EXPECT_EQ(vectors(m.vertices->normals), (std::vector<V4>(3, V4{0, 0, -1, 1})));

  // Mixed: the file normal is summed with the face normals, then normalised.
  Read mixed(std::string(TRIANGLE) + "vn 1 0 0\nf 1//1 2 3\n");
  ASSERT_NE(mixed.scene, nullptr);
  const auto n = vectors(mixed.mesh(0).vertices->normals);
  // (1, 0, 0) from the file plus (0, 0, 1) from the face is (1, 0, 1), of length sqrt(2), so x and
  // z are both about 0.7071.
  EXPECT_NEAR(n[0][0], std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(n[0][2], std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(n[0][3], 1.0f);
  // Corner 2 names no normal and gets the face's alone, with w 0.
  EXPECT_EQ(n[1], (V4{0, 0, 1, 0}));

  // A missing position gives a vertex and a colour of zeros.
  Read missing(std::string(TRIANGLE) + "f 0 2 3\n");
  ASSERT_NE(missing.scene, nullptr);
  // Alpha is 0 too, unlike the 1 of a real position without a colour.
  EXPECT_EQ(vectors(missing.mesh(0).vertices->colors)[0], (V4{0, 0, 0, 0}));
  EXPECT_EQ(vectors(missing.mesh(0).vertices->positions)[0], (V4{0, 0, 0, 0}));

  // A triangle without area adds nothing; a vertex without any normal stays
  // (0, 0, 0) rather than NaN.
  Read flat("v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n");
  ASSERT_NE(flat.scene, nullptr);
  EXPECT_EQ(vectors(flat.mesh(0).vertices->normals), (std::vector<V4>(3, V4{0, 0, 0, 0})));
}

TEST(ObjRead, ObjectsAndGroups) {
  Read r(std::string(TRIANGLE) + "o A\nf 1 2 3\ng  B  c \nf 3 2 1\nf 1 2 3\no C\n");
  ASSERT_NE(r.scene, nullptr);
  // The lines before "o A" give an unnamed mesh that stays although it has no faces, while "o C",
  // with nothing after it, gives none: three meshes, not four.
  ASSERT_EQ(r.mesh_count(), 3);
  EXPECT_EQ(r.mesh(0).name.view(), "Unnamed");
  EXPECT_EQ(r.mesh(0).indices.count, 0);
  // A mesh without faces still has a vertices object, with empty lists, so it can be read without
  // a null check.
  ASSERT_NE(r.mesh(0).vertices, nullptr);
  EXPECT_EQ(r.mesh(0).vertices->positions.count, 0);
  EXPECT_EQ(r.mesh(1).name.view(), "A");
  EXPECT_EQ(indices(r.mesh(1)), (std::vector<uint32_t>{0, 1, 2}));
  // The whole rest of the line is the name; each object numbers its vertices anew.
  EXPECT_EQ(r.mesh(2).name.view(), "B  c");
  // "f 3 2 1" comes first and makes vertices 0, 1, 2 of positions 3, 2, 1; "f 1 2 3" then finds
  // them as 2, 1, 0.
  EXPECT_EQ(indices(r.mesh(2)), (std::vector<uint32_t>{0, 1, 2, 2, 1, 0}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.mesh(i).alt_name.view(), "Unnamed");

  // Faces before the first object go to the unnamed mesh, not to A.
  Read unnamed_first(std::string(TRIANGLE) + "f 1 2 3\no A\nf 1 2 3\n");
  ASSERT_NE(unnamed_first.scene, nullptr);
  ASSERT_EQ(unnamed_first.mesh_count(), 2);
  EXPECT_EQ(unnamed_first.mesh(0).name.view(), "Unnamed");
  EXPECT_EQ(unnamed_first.mesh(0).indices.count, 3);
}

TEST(ObjRead, RefusedTexts) {
  // One bad line refuses the whole text, even with a good face after it, and so does having no
  // triangle at all. A trailing comment is refused after a normal, though FacesAndIndices accepts
  // one after a face.
  const std::pair<const char*, std::string> cases[] = {
      {"no face", std::string(TRIANGLE)},
      {"empty", ""},
      {"only faces without triangles", std::string(TRIANGLE) + "f 1 2\n"},
      {"a bare v", std::string(TRIANGLE) + "v\nf 1 2 3\n"},
      {"a bare g", std::string(TRIANGLE) + "g\nf 1 2 3\n"},
      {"o with spaces only", std::string(TRIANGLE) + "o  \nf 1 2 3\n"},
      {"vt without numbers", std::string(TRIANGLE) + "vt\nf 1 2 3\n"},
      {"v with blanks only", std::string(TRIANGLE) + "v   \nf 1 2 3\n"},
      {"seven numbers", std::string(TRIANGLE) + "v 1 2 3 4 5 6 7\nf 1 2 3\n"},
      {"commas", std::string(TRIANGLE) + "v 1,2,3\nf 1 2 3\n"},
      {"a comment after a normal", std::string(TRIANGLE) + "vn 0 0 1 # c\nf 1 2 3\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    Read r(text);
    EXPECT_EQ(r.scene, nullptr);
  }
}

TEST(ObjRead, AttributeLines) {
  struct Case {
    const char* line;
    bool ok;
    std::array<float, 6> element;
  };
  // Up to six numbers are taken and the rest stay 0. 0x10 reads as 16, the underscore in 1_0 is
  // skipped to give 10, and 1e40, too large for a float, becomes infinity rather than an error.
  // Blanks and a carriage return at the end are allowed.
  const Case cases[] = {
      {"v 1 2 3", true, {1, 2, 3, 0, 0, 0}},
      {"v  -1.5e1\t0x10 inf \r", true, {-15, 16, HUGE_VALF, 0, 0, 0}},
      {"vt 1_0 .5", true, {10, 0.5f, 0, 0, 0, 0}},
      {"v 1 2 3 4 5 6", true, {1, 2, 3, 4, 5, 6}},
      {"v 1e40", true, {HUGE_VALF, 0, 0, 0, 0, 0}},
      {"v 1 2 3 4 5 6 7", false, {}},
      {"v 1 x", false, {}},
      {"vn", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<qam::Obj_Attribute> list;
    EXPECT_EQ(qam::read_attribute(c.line, list), c.ok);
    // A refused line adds an element as well, so the length is checked either way and the contents
    // only on success.
    ASSERT_EQ(list.size(), 1u);
    if (c.ok) {
      EXPECT_EQ(list[0], c.element);
    }
  }
}

}  // namespace
