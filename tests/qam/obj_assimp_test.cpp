// OBJ files of the kind exporters write, read by this reader and by Open
// Asset Import (libassimp) as the independent reference: the triangles, file
// normals and vertex colours must agree.
#include <gtest/gtest.h>

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qam/format_obj.h"
#include "support/test_support.h"

namespace {

// One triangle corner: position, normal, colour.
using Corner = std::array<float, 10>;
using Triangle = std::array<Corner, 3>;

// The text of one generated file and what both readers should find in it. The flags are decided
// once per file, not per line, so normals or colours are present throughout or not at all.
struct Soup {
  std::string text;
  bool all_normals = false;
  bool colours = false;
};

// Writes the value in one of three notations: 2.5 becomes 2.500000, 2.5 or 2.5000000e+00. The
// first drops digits past the sixth decimal, which does not matter here: both readers parse the
// same text, and neither is compared with the value drawn.
std::string number(std::mt19937_64& random, float value) {
  char buffer[64];
  switch (random() % 3) {
    case 0: std::snprintf(buffer, sizeof buffer, "%.6f", double(value)); break;
    case 1: std::snprintf(buffer, sizeof buffer, "%.9g", double(value)); break;
    default: std::snprintf(buffer, sizeof buffer, "%.7e", double(value)); break;
  }
  return buffer;
}

// A seeded soup: 3- to 8-gons over positions of three or six numbers, with
// or without texture coordinates and normals, negative indices, objects and
// groups, comments, tabs and CRLF.
Soup make_soup(uint64_t seed) {
  // Every choice is drawn from this one generator, so an added or removed draw changes all of the
  // text that follows it.
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<float> coord(-10, 10);
  Soup soup;
  const int form = int(random() % 4);  // p, p/t, p//n, p/t/n
  const bool coords = form == 1 || form == 3;
  soup.all_normals = form >= 2;
  soup.colours = random() % 2 == 0;
  const std::string eol = random() % 2 ? "\r\n" : "\n";
  const std::string sep = random() % 3 == 0 ? "\t" : " ";
  std::ostringstream out;
  out << "# written for the reader comparison" << eol << "mtllib none.mtl" << eol;
  // Counted over the whole file, as OBJ indices are: a face in a later block may name a position
  // of an earlier one.
  size_t positions = 0, coordinates = 0, normals = 0;
  const int blocks = 1 + int(random() % 4);
  for (int b = 0; b < blocks; ++b) {
    // Later blocks start with an object or group line; the first does so only half the time, so
    // some files have faces before any name.
    if (b > 0 || random() % 2) out << (random() % 2 ? "o" : "g") << sep << "part" << b << eol;
    const int n = 8 + int(random() % 24);
    for (int i = 0; i < n; ++i) {
      out << "v";
      for (int k = 0; k < 3; ++k) out << sep << number(random, coord(random));
      if (soup.colours)
        for (int k = 0; k < 3; ++k) out << sep << number(random, float(random() % 1000) / 999.0f);
      out << eol;
      if (coords) out << "vt" << sep << number(random, coord(random)) << sep << number(random, coord(random)) << eol;
      if (soup.all_normals)
        out << "vn" << sep << number(random, coord(random)) << sep << number(random, coord(random)) << sep
            << number(random, coord(random)) << eol;
    }
    // Added before the faces are written, so they can reach this block's own lines too. A block
    // has at least 8 positions, so `index` never divides by zero.
    positions += size_t(n);
    if (coords) coordinates += size_t(n);
    if (soup.all_normals) normals += size_t(n);
    out << "usemtl none" << eol << "s off" << eol;
    const int faces = 1 + int(random() % 12);
    for (int f = 0; f < faces; ++f) {
      // Corners are drawn independently: a face may repeat a point or be far from flat. Only the
      // corner values are compared, so its shape is of no account.
      const int corners = 3 + int(random() % 6);
      out << "f";
      for (int c = 0; c < corners; ++c) {
        // Element i of `count` as OBJ writes it: i + 1 from the start, or i - count from the end
        // for about a third of them. With count 10 and i 7 that is 8 or -3, both the same element.
        auto index = [&](size_t count) {
          const size_t i = random() % count;
          return random() % 3 == 0 ? std::to_string(int64_t(i) - int64_t(count)) : std::to_string(i + 1);
        };
        out << sep << index(positions);
        if (form == 1) out << "/" << index(coordinates);
        if (form == 2) out << "//" << index(normals);
        if (form == 3) out << "/" << index(coordinates) << "/" << index(normals);
      }
      out << eol;
    }
  }
  soup.text = out.str();
  return soup;
}

// Splits a polygon around its first corner: a b c d e becomes abc, acd, ade. It has to split as
// our reader does, or the two lists could not match; fewer than three corners give nothing.
void add_fan(std::vector<Triangle>* out, const std::vector<Corner>& polygon) {
  for (size_t i = 2; i < polygon.size(); ++i) out->push_back({polygon[0], polygon[i - 1], polygon[i]});
}

// Resolves each index to the values of its vertex, so how the reader numbers vertices or divides
// meshes plays no part in the comparison.
std::vector<Triangle> ours(const Soup& soup) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(soup.text.data());
  qam::FBX_Scene* scene = qam::obj_read_bytes({bytes, soup.text.size()}, context().allocator);
  std::vector<Triangle> triangles;
  EXPECT_NE(scene, nullptr);
  // EXPECT_NE records the failure but goes on, so the null scene has to be caught before it is
  // used.
  if (!scene) return triangles;
  for (const qam::FBX_Mesh& m : scene->models[0].meshes) {
    for (int64_t t = 0; t + 2 < m.indices.count; t += 3) {
      Triangle tri;
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = m.indices[t + k];
        Corner c{};
        for (int i = 0; i < 3; ++i) {
          c[size_t(i)] = m.vertices->positions[v].v[size_t(i)];
          if (soup.all_normals) c[size_t(3 + i)] = m.vertices->normals[v].v[size_t(i)];
        }
        if (soup.colours)
          for (int i = 0; i < 4; ++i) c[size_t(6 + i)] = m.vertices->colors[v].v[size_t(i)];
        tri[size_t(k)] = c;
      }
      triangles.push_back(tri);
    }
  }
  qam::obj_free_scene(scene, context().allocator);
  return triangles;
}

// Import flags of 0 ask for no post-processing: faces stay polygons, to be split by add_fan, and
// no normals are generated. Attributes the soup lacks stay zero here, as they do in `ours`.
std::vector<Triangle> reference(const Soup& soup, const std::string& path) {
  std::vector<Triangle> triangles;
  const aiScene* scene = aiImportFile(path.c_str(), 0);
  EXPECT_NE(scene, nullptr) << aiGetErrorString();
  if (!scene) return triangles;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    // A missing or unexpected attribute is reported here by itself. The null checks below are
    // still needed, since EXPECT does not end the function.
    EXPECT_EQ(soup.all_normals, mesh->mNormals != nullptr);
    EXPECT_EQ(soup.colours, mesh->mColors[0] != nullptr);
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      std::vector<Corner> polygon;
      for (unsigned k = 0; k < mesh->mFaces[f].mNumIndices; ++k) {
        const unsigned v = mesh->mFaces[f].mIndices[k];
        Corner c{};
        c[0] = mesh->mVertices[v].x;
        c[1] = mesh->mVertices[v].y;
        c[2] = mesh->mVertices[v].z;
        if (soup.all_normals && mesh->mNormals) {
          c[3] = mesh->mNormals[v].x;
          c[4] = mesh->mNormals[v].y;
          c[5] = mesh->mNormals[v].z;
        }
        if (soup.colours && mesh->mColors[0]) {
          c[6] = mesh->mColors[0][v].r;
          c[7] = mesh->mColors[0][v].g;
          c[8] = mesh->mColors[0][v].b;
          c[9] = mesh->mColors[0][v].a;
        }
        polygon.push_back(c);
      }
      add_fan(&triangles, polygon);
    }
  }
  aiReleaseImport(scene);
  return triangles;
}

std::string corner_text(const Corner& c) {
  std::string s;
  for (float x : c) s += std::to_string(x) + " ";
  return s;
}

// The reference's own number conversion is not correctly rounded; ours is,
// so values may differ in their last bits.
bool close(const Corner& a, const Corner& b) {
  // The tolerance is 1e-6 up to magnitude 1 and grows with the value above it: 1e-5 at 10.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::abs(a[i] - b[i]) > 1e-6f * std::max(1.0f, std::abs(a[i]))) return false;
  return true;
}

// Empty when both sorted lists agree corner by corner.
std::string first_difference(const std::vector<Triangle>& a, const std::vector<Triangle>& b) {
  // Equal sizes are also what lets the loop index `b` by the length of `a`.
  if (a.size() != b.size()) return "different triangle counts";
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t k = 0; k < 3; ++k)
      if (!close(a[i][k], b[i][k])) return "ours " + corner_text(a[i][k]) + "/ reference " + corner_text(b[i][k]);
  return "";
}

TEST(ObjAssimp, SoupsAgreeWithTheReference) {
  const std::filesystem::path dir = test_support::output_dir() / "obj";
  std::filesystem::create_directories(dir);
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    const Soup soup = make_soup(seed);
    const std::string path = (dir / ("soup" + std::to_string(seed) + ".obj")).string();
    std::ofstream(path, std::ios::binary) << soup.text;
    std::vector<Triangle> a = ours(soup), b = reference(soup, path);
    // Each soup has at least one face of three or more corners, so no triangles means a failed
    // read; two empty lists would otherwise agree.
    ASSERT_FALSE(a.empty());
    // The readers may list triangles in different orders, so both lists are sorted by value. The
    // corners within a triangle are not sorted: its first corner and winding must agree.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(first_difference(a, b), "") << path;
  }
}

}  // namespace
