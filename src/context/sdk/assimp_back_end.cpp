#include "context/sdk/assimp_back_end.h"

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "context/sdk/matrix.h"

namespace fbx::sdk {

namespace {

constexpr int READER_ID = 1;
constexpr const char* FILE_NAME = "scene.fbx";

// ---------------------------------------------------------------- streams

// Assimp's view of the module's stream; the only way bytes reach it.
class Facade_IO_Stream final : public Assimp::IOStream {
 public:
  explicit Facade_IO_Stream(Stream* s) : stream(s) { stream->Seek(0, 0); }
  size_t Read(void* buffer, size_t size, size_t count) override {
    if (size == 0 || count == 0) return 0;
    const size_t want = size * count;
    size_t got = 0;
    // Requests go on in pieces the stream passes as 32-bit counts.
    while (got < want) {
      const size_t piece = std::min<size_t>(want - got, size_t(1) << 30);
      const size_t n = stream->Read(static_cast<char*>(buffer) + got, piece);
      if (n == 4294967295u || n == 0) break;
      got += n;
    }
    return got / size;
  }
  size_t Write(const void*, size_t, size_t) override { return 0; }
  aiReturn Seek(size_t offset, aiOrigin origin) override {
    const int64_t size = int64_t(FileSize());
    int64_t target = origin == aiOrigin_SET ? int64_t(offset)
                     : origin == aiOrigin_CUR ? stream->GetPosition() + int64_t(offset)
                                              : size + int64_t(offset);
    if (target < 0 || target > size) return aiReturn_FAILURE;
    stream->SetPosition(target);
    return aiReturn_SUCCESS;
  }
  size_t Tell() const override { return size_t(stream->GetPosition()); }
  size_t FileSize() const override {
    const int64_t here = stream->GetPosition();
    stream->Seek(0, 2);
    const int64_t end = stream->GetPosition();
    stream->SetPosition(here);
    return size_t(std::max<int64_t>(end, 0));
  }
  void Flush() override {}

 private:
  Stream* stream;
};

// Only the one scene file exists; references to other files find nothing.
class Facade_IO_System final : public Assimp::IOSystem {
 public:
  explicit Facade_IO_System(Stream* s) : stream(s) {}
  bool Exists(const char* file) const override { return std::strcmp(file, FILE_NAME) == 0; }
  char getOsSeparator() const override { return '/'; }
  Assimp::IOStream* Open(const char* file, const char* mode) override {
    if (!Exists(file) || std::strchr(mode, 'w')) return nullptr;
    return new Facade_IO_Stream(stream);
  }
  void Close(Assimp::IOStream* s) override { delete s; }

 private:
  Stream* stream;
};

// ---------------------------------------------------------------- helpers

Matrix to_matrix(const aiMatrix4x4& a) {
  Matrix m;
  const ai_real* r[4] = {a[0], a[1], a[2], a[3]};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.m[i][j] = double(r[i][j]);
  return m;
}

Vector4d to_v4(const aiVector3D& v, double w = 0) { return {{double(v.x), double(v.y), double(v.z), w}}; }

double ticks_per_second(const aiAnimation* a) { return a->mTicksPerSecond > 0 ? a->mTicksPerSecond : 25.0; }

template <typename Key>
size_t key_before(const Key* keys, unsigned n, double ticks) {
  size_t i = 0;
  while (i + 1 < n && keys[i + 1].mTime <= ticks) ++i;
  return i;
}

aiVector3D interpolate(const aiVectorKey* keys, unsigned n, double ticks) {
  const size_t i = key_before(keys, n, ticks);
  if (i + 1 >= n || ticks <= keys[i].mTime) return keys[i].mValue;
  const double f = (ticks - keys[i].mTime) / (keys[i + 1].mTime - keys[i].mTime);
  return keys[i].mValue + (keys[i + 1].mValue - keys[i].mValue) * ai_real(f);
}

aiQuaternion interpolate(const aiQuatKey* keys, unsigned n, double ticks) {
  const size_t i = key_before(keys, n, ticks);
  if (i + 1 >= n || ticks <= keys[i].mTime) return keys[i].mValue;
  aiQuaternion q;
  aiQuaternion::Interpolate(q, keys[i].mValue, keys[i + 1].mValue,
                            ai_real((ticks - keys[i].mTime) / (keys[i + 1].mTime - keys[i].mTime)));
  return q.Normalize();
}

// ---------------------------------------------------------------- objects

class A_Node;

class A_Element final : public Layer_Element {
 public:
  std::vector<Vector4d> values;  // one per corner
  int GetMappingMode() const override { return eByPolygonVertex; }
  int GetReferenceMode() const override { return eDirect; }
  int GetDirectCount() const override { return int(values.size()); }
  Vector4d GetDirectAt(int i) const override { return values[size_t(i)]; }
  int GetIndexCount() const override { return 0; }
  int GetIndexAt(int) const override { return -1; }
};

class A_Cluster final : public Cluster {
 public:
  std::string name;
  Node* link = nullptr;
  Matrix transform, link_transform;
  std::vector<int> indices;
  std::vector<double> weights;
  const char* GetName() const override { return name.c_str(); }
  Node* GetLink() const override { return link; }
  int GetLinkMode() const override { return eNormalize; }
  Matrix GetTransformMatrix() const override { return transform; }
  Matrix GetTransformLinkMatrix() const override { return link_transform; }
  int GetControlPointIndicesCount() const override { return int(indices.size()); }
  const int* GetControlPointIndices() const override { return indices.data(); }
  const double* GetControlPointWeights() const override { return weights.data(); }
};

class A_Skin final : public Skin {
 public:
  std::vector<std::unique_ptr<A_Cluster>> clusters;
  int GetSkinningType() const override { return eLinear; }
  int GetClusterCount() const override { return int(clusters.size()); }
  Cluster* GetCluster(int i) const override { return clusters[size_t(i)].get(); }
};

class A_Shape final : public Shape {
 public:
  std::vector<Vector4d> points;
  int GetControlPointsCount() const override { return int(points.size()); }
  const Vector4d* GetControlPoints() const override { return points.data(); }
};

class A_Channel final : public Blend_Shape_Channel {
 public:
  A_Shape target;
  std::string name;
  double weight = 0;  // percent at rest
  int GetTargetShapeCount() const override { return 1; }
  Shape* GetTargetShape(int) const override { return const_cast<A_Shape*>(&target); }
};

class A_Blend_Shape final : public Blend_Shape {
 public:
  std::vector<std::unique_ptr<A_Channel>> channels;
  int GetBlendShapeChannelCount() const override { return int(channels.size()); }
  Blend_Shape_Channel* GetBlendShapeChannel(int i) const override { return channels[size_t(i)].get(); }
};

class A_Mesh final : public Mesh {
 public:
  std::string name;
  const aiMesh* source = nullptr;
  std::vector<Node*> nodes;
  std::vector<std::array<int, 3>> triangles;
  std::vector<Vector4d> points;
  std::vector<int> corner_vertex;  // the assimp vertex of each corner
  std::unique_ptr<A_Element> normals, colors, tangents, binormals;
  std::vector<std::unique_ptr<A_Element>> uvs;
  std::vector<Deformer*> deformers;
  std::unique_ptr<A_Skin> skin;
  std::unique_ptr<A_Blend_Shape> shapes;

  const char* GetName() const override { return name.c_str(); }
  int GetNodeCount() const override { return int(nodes.size()); }
  Node* GetNode(int i) const override { return nodes[size_t(i)]; }
  int GetPolygonCount() const override { return int(triangles.size()); }
  int GetPolygonSize(int) const override { return 3; }
  int GetPolygonVertex(int p, int c) const override { return triangles[size_t(p)][size_t(c)]; }
  int GetControlPointsCount() const override { return int(points.size()); }
  const Vector4d* GetControlPoints() const override { return points.data(); }
  int RemoveBadPolygons() override { return 0; }
  bool IsTriangleMesh() const override { return true; }
  bool GenerateNormals(bool, bool, bool) override {
    auto e = std::make_unique<A_Element>();
    for (const auto& t : triangles) {
      const Vector4d& a = points[size_t(t[0])];
      const Vector4d& b = points[size_t(t[1])];
      const Vector4d& c = points[size_t(t[2])];
      const double u[3] = {b.v[0] - a.v[0], b.v[1] - a.v[1], b.v[2] - a.v[2]};
      const double w[3] = {c.v[0] - a.v[0], c.v[1] - a.v[1], c.v[2] - a.v[2]};
      const Vector4d n{{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0], 0}};
      for (int k = 0; k < 3; ++k) e->values.push_back(n);
    }
    normals = std::move(e);
    return true;
  }
  bool GetPolygonVertexNormal(int p, int c, Vector4d& n) const override {
    if (!normals) return false;
    n = normals->values[size_t(3 * p + c)];
    return true;
  }
  int GetElementNormalCount() const override { return normals ? 1 : 0; }
  Layer_Element* GetElementNormal(int) const override { return normals.get(); }
  int GetElementVertexColorCount() const override { return colors ? 1 : 0; }
  Layer_Element* GetElementVertexColor(int) const override { return colors.get(); }
  int GetElementTangentCount() const override { return tangents ? 1 : 0; }
  Layer_Element* GetElementTangent(int) const override { return tangents.get(); }
  int GetElementBinormalCount() const override { return binormals ? 1 : 0; }
  Layer_Element* GetElementBinormal(int) const override { return binormals.get(); }
  int GetElementUVCount() const override { return int(uvs.size()); }
  Layer_Element* GetElementUV(int i) const override { return uvs[size_t(i)].get(); }
  int GetTextureUVIndex(int p, int c, int) const override { return 3 * p + c; }
  int GetDeformerCount(int type) const override {
    int n = 0;
    for (Deformer* d : deformers) n += d->GetDeformerType() == type;
    return n;
  }
  Deformer* GetDeformer(int i, int type) const override {
    for (Deformer* d : deformers)
      if (d->GetDeformerType() == type && i-- == 0) return d;
    return nullptr;
  }
  int GetDeformerCount() const override { return int(deformers.size()); }
  Deformer* GetDeformer(int i) const override { return deformers[size_t(i)]; }
  int GetShapeCount() const override { return shapes ? int(shapes->channels.size()) : 0; }
};

class A_Light final : public Light {
 public:
  std::string name;
  int type = ePoint;
  Vector4d color;
  double inner = 0, outer = 0;
  const char* GetName() const override { return name.c_str(); }
  int GetLightType() const override { return type; }
  Vector4d GetColor() const override { return color; }
  double GetIntensity() const override { return 100; }
  double GetInnerAngle() const override { return inner; }
  double GetOuterAngle() const override { return outer; }
};

constexpr double FILM_HEIGHT_INCHES = 24.0 / 25.4;

class A_Camera final : public Camera {
 public:
  std::string name;
  double fov = 45, aspect = 1, near_plane = 1, far_plane = 1000;
  const char* GetName() const override { return name.c_str(); }
  int GetApertureMode() const override { return eHorizontal; }
  int GetAspectRatioMode() const override { return eFixedRatio; }
  double GetAspectWidth() const override { return aspect; }
  double GetAspectHeight() const override { return 1; }
  double GetPixelRatio() const override { return 1; }
  double GetFilmWidth() const override { return FILM_HEIGHT_INCHES * aspect; }
  double GetFilmHeight() const override { return FILM_HEIGHT_INCHES; }
  double GetFilmSqueezeRatio() const override { return 1; }
  double GetNearPlane() const override { return near_plane; }
  double GetFarPlane() const override { return far_plane; }
  double ComputeFieldOfView(double focal) const override {
    return focal > 0 ? 2 * std::atan(GetFilmWidth() * 25.4 * 0.5 / focal) * 180 / M_PI : 0;
  }
};

class A_Attribute final : public Node_Attribute {
 public:
  explicit A_Attribute(int t) : type(t) {}
  int GetAttributeType() const override { return type; }
  const char* GetName() const override { return ""; }
  int type;
};

class A_Node final : public Node {
 public:
  const aiNode* source = nullptr;
  std::string name;
  A_Node* parent = nullptr;
  std::vector<A_Node*> children;
  std::vector<Node_Attribute*> attributes;
  const Matrix* conversion = nullptr;  // the axis change above the root
  const char* GetName() const override { return name.c_str(); }
  bool GetVisibility() const override { return true; }
  Node* GetParent() const override { return parent; }
  int GetChildCount() const override { return int(children.size()); }
  Node* GetChild(int i) const override { return children[size_t(i)]; }
  Node_Attribute* GetNodeAttribute() const override { return attributes.empty() ? nullptr : attributes[0]; }
  int GetNodeAttributeCount() const override { return int(attributes.size()); }
  Node_Attribute* GetNodeAttributeByIndex(int i) const override { return attributes[size_t(i)]; }
  Matrix EvaluateGlobalTransform(double) const override {
    Matrix m = to_matrix(source->mTransformation);
    for (const A_Node* up = parent; up; up = up->parent) m = to_matrix(up->source->mTransformation) * m;
    return *conversion * m;
  }
  Vector4d GetGeometricTranslation() const override { return {}; }
  Vector4d GetGeometricRotation() const override { return {}; }
  Vector4d GetGeometricScaling() const override { return {{1, 1, 1, 1}}; }
};

class A_Curve final : public Anim_Curve {
 public:
  std::vector<double> keys;
  int KeyGetCount() const override { return int(keys.size()); }
  double KeyGetTime(int i) const override { return keys[size_t(i)]; }
};

class A_Curve_Node final : public Anim_Curve_Node {
 public:
  std::vector<std::unique_ptr<A_Curve>> curves;
  int GetChannelsCount() const override { return int(curves.size()); }
  int GetCurveCount(int) const override { return 1; }
  Anim_Curve* GetCurve(int c, int) const override { return curves[size_t(c)].get(); }
};

class A_Stack final : public Anim_Stack, public Anim_Layer {
 public:
  const aiAnimation* source = nullptr;
  std::string name;
  std::vector<std::unique_ptr<A_Curve_Node>> nodes;
  std::unordered_map<std::string, const aiNodeAnim*> channels;
  const char* GetName() const override { return name.c_str(); }
  int GetLayerCount() const override { return 1; }
  Anim_Layer* GetLayer(int) const override { return const_cast<A_Stack*>(this); }
  int GetCurveNodeCount() const override { return int(nodes.size()); }
  Anim_Curve_Node* GetCurveNode(int i) const override { return nodes[size_t(i)].get(); }
  double end_seconds() const { return source->mDuration / ticks_per_second(source); }
};

class A_Evaluator final : public Anim_Evaluator {
 public:
  const A_Stack* current = nullptr;
  const Matrix* conversion = nullptr;

  Matrix local(const A_Node* node, double time) const {
    const aiNodeAnim* ch = nullptr;
    if (current && time != TIME_INFINITE) {
      auto it = current->channels.find(node->name);
      if (it != current->channels.end()) ch = it->second;
    }
    if (!ch) return to_matrix(node->source->mTransformation);
    const double ticks = time * ticks_per_second(current->source);
    aiVector3D t, s;
    aiQuaternion q;
    node->source->mTransformation.Decompose(s, q, t);
    if (ch->mNumPositionKeys) t = interpolate(ch->mPositionKeys, ch->mNumPositionKeys, ticks);
    if (ch->mNumRotationKeys) q = interpolate(ch->mRotationKeys, ch->mNumRotationKeys, ticks);
    if (ch->mNumScalingKeys) s = interpolate(ch->mScalingKeys, ch->mNumScalingKeys, ticks);
    return matrix_from_tqs(to_v4(t, 1), {{double(q.x), double(q.y), double(q.z), double(q.w)}}, to_v4(s, 1));
  }
  Matrix GetNodeGlobalTransform(Node* node, double time) override {
    auto* n = static_cast<A_Node*>(node);
    Matrix m = local(n, time);
    for (const A_Node* up = n->parent; up; up = up->parent) m = local(up, time) * m;
    return *conversion * m;
  }
  double ValidateTime(double time) override {
    return current ? std::clamp(time, 0.0, current->end_seconds()) : time;
  }
  double GetCameraProperty(Camera* camera, int property, double) override {
    auto* c = static_cast<A_Camera*>(camera);
    return property == eFocalLengthProperty ? 0 : c->fov;
  }
  double GetDeformPercent(Blend_Shape_Channel* channel, double) override {
    return static_cast<A_Channel*>(channel)->weight;
  }
};

// ---------------------------------------------------------------- scene

class A_Scene final : public Scene {
 public:
  A_Scene() { evaluator.conversion = &conversion; }
  Axis_System GetAxisSystem() const override { return axes; }
  double GetSystemUnitScaleFactor() const override { return unit; }
  void ConvertScene(const Axis_System& target) override {
    // Only the Z-up right-handed system is asked for: map the file's right,
    // up and front vectors onto x, z and −y.
    if (!(target == Z_UP_RIGHT_HANDED)) return;
    const Vector4d to[3] = {{{1, 0, 0, 0}}, {{0, 0, 1, 0}}, {{0, -1, 0, 0}}};
    Matrix c;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += to[k].v[i] * basis[k].v[j];
        c.m[i][j] = s;
      }
    conversion = c;
    axes = target;
  }
  int GetTimeMode() const override { return time_mode; }
  double GetCustomFrameRate() const override { return custom_rate; }
  void GetTimelineDefaultTimeSpan(double* start, double* stop) const override {
    *start = span_start;
    *stop = span_stop;
  }
  Node* GetRootNode() const override { return root; }
  int GetAnimStackCount() const override { return int(stacks.size()); }
  Anim_Stack* GetAnimStack(int i) const override {
    return i >= 0 && size_t(i) < stacks.size() ? stacks[size_t(i)].get() : nullptr;
  }
  void SetCurrentAnimationStack(Anim_Stack* stack) override { evaluator.current = static_cast<A_Stack*>(stack); }
  Anim_Evaluator* GetAnimationEvaluator() override { return &evaluator; }
  void Destroy() override { delete this; }

  bool build(Stream* stream, std::string& error);

 private:
  A_Node* add_node(const aiNode* source, A_Node* parent);
  void add_mesh(unsigned index);
  void read_settings();

  Assimp::Importer importer;
  const aiScene* ai = nullptr;
  Axis_System axes = Z_UP_RIGHT_HANDED;
  Vector4d basis[3] = {{{1, 0, 0, 0}}, {{0, 0, 1, 0}}, {{0, -1, 0, 0}}};  // right, up, front
  Matrix conversion;
  double unit = 1;
  int time_mode = eFrames30;
  double custom_rate = 30;
  double span_start = 0, span_stop = 1;
  A_Node* root = nullptr;
  std::vector<std::unique_ptr<A_Node>> nodes;
  std::unordered_map<std::string, A_Node*> by_name;
  std::vector<std::unique_ptr<A_Mesh>> meshes;
  std::vector<std::unique_ptr<Node_Attribute>> attributes;
  std::vector<std::unique_ptr<A_Stack>> stacks;
  A_Evaluator evaluator;
};

template <typename T>
T metadata(const aiScene* scene, const char* key, T fallback) {
  T value;
  return scene->mMetaData && scene->mMetaData->Get(key, value) ? value : fallback;
}

void A_Scene::read_settings() {
  const int up = metadata<int32_t>(ai, "UpAxis", 1), up_sign = metadata<int32_t>(ai, "UpAxisSign", 1);
  const int front = metadata<int32_t>(ai, "FrontAxis", 2), front_sign = metadata<int32_t>(ai, "FrontAxisSign", 1);
  const int coord = metadata<int32_t>(ai, "CoordAxis", 0), coord_sign = metadata<int32_t>(ai, "CoordAxisSign", 1);
  auto axis = [](int a, int sign) {
    Vector4d v;
    if (a >= 0 && a < 3) v.v[a] = sign < 0 ? -1 : 1;
    return v;
  };
  basis[0] = axis(coord, coord_sign);
  basis[1] = axis(up, up_sign);
  basis[2] = axis(front, front_sign);
  const Vector4d& r = basis[0];
  const Vector4d& u = basis[1];
  const Vector4d& f = basis[2];
  const double det = r.v[0] * (u.v[1] * f.v[2] - u.v[2] * f.v[1]) - r.v[1] * (u.v[0] * f.v[2] - u.v[2] * f.v[0]) +
                     r.v[2] * (u.v[0] * f.v[1] - u.v[1] * f.v[0]);
  // The front axis as a parity of the two axes other than up.
  const int first_other = up == 0 ? 1 : 0;
  axes = {up, up_sign < 0 ? -1 : 1, front == first_other ? 1 : 2, front_sign < 0 ? -1 : 1, det > 0 ? 0 : 1};
  unit = metadata<double>(ai, "UnitScaleFactor", double(metadata<float>(ai, "UnitScaleFactor", 1.0f)));
  time_mode = metadata<int32_t>(ai, "FrameRate", eFrames30);  // the file's time mode
  custom_rate = double(metadata<float>(ai, "CustomFrameRate", 30.0f));
  constexpr double TICKS = 46186158000.0;  // the file's time unit per second
  span_start = double(metadata<uint64_t>(ai, "TimeSpanStart", 0)) / TICKS;
  span_stop = double(metadata<uint64_t>(ai, "TimeSpanStop", uint64_t(TICKS))) / TICKS;
}

A_Node* A_Scene::add_node(const aiNode* source, A_Node* parent) {
  nodes.push_back(std::make_unique<A_Node>());
  A_Node* n = nodes.back().get();
  n->source = source;
  n->name = source->mName.C_Str();
  n->parent = parent;
  n->conversion = &conversion;
  by_name.try_emplace(n->name, n);
  for (unsigned i = 0; i < source->mNumChildren; ++i) n->children.push_back(add_node(source->mChildren[i], n));
  return n;
}

void A_Scene::add_mesh(unsigned index) {
  const aiMesh* m = ai->mMeshes[index];
  auto mesh = std::make_unique<A_Mesh>();
  mesh->source = m;
  mesh->name = m->mName.C_Str();
  // Control points are the distinct positions.
  std::map<std::array<float, 3>, int> distinct;
  std::vector<int> point_of(m->mNumVertices);
  for (unsigned v = 0; v < m->mNumVertices; ++v) {
    const aiVector3D& p = m->mVertices[v];
    auto [it, added] = distinct.try_emplace(std::array<float, 3>{p.x, p.y, p.z}, int(mesh->points.size()));
    if (added) mesh->points.push_back(to_v4(p));
    point_of[v] = it->second;
  }
  auto element = [&](auto value) {
    auto e = std::make_unique<A_Element>();
    for (int v : mesh->corner_vertex) e->values.push_back(value(unsigned(v)));
    return e;
  };
  for (unsigned f = 0; f < m->mNumFaces; ++f) {
    const aiFace& face = m->mFaces[f];
    if (face.mNumIndices != 3) continue;  // points and lines are not surfaces
    std::array<int, 3> t{};
    for (int c = 0; c < 3; ++c) {
      t[size_t(c)] = point_of[face.mIndices[c]];
      mesh->corner_vertex.push_back(int(face.mIndices[c]));
    }
    mesh->triangles.push_back(t);
  }
  if (m->mNormals) mesh->normals = element([&](unsigned v) { return to_v4(m->mNormals[v]); });
  if (m->mColors[0])
    mesh->colors = element([&](unsigned v) {
      const aiColor4D& c = m->mColors[0][v];
      return Vector4d{{double(c.r), double(c.g), double(c.b), double(c.a)}};
    });
  if (m->mTangents && m->mBitangents) {
    mesh->tangents = element([&](unsigned v) { return to_v4(m->mTangents[v]); });
    mesh->binormals = element([&](unsigned v) { return to_v4(m->mBitangents[v]); });
  }
  for (unsigned j = 0; j < AI_MAX_NUMBER_OF_TEXTURECOORDS && m->mTextureCoords[j]; ++j)
    mesh->uvs.push_back(element([&](unsigned v) { return to_v4(m->mTextureCoords[j][v]); }));
  if (m->mNumBones > 0) {
    mesh->skin = std::make_unique<A_Skin>();
    for (unsigned b = 0; b < m->mNumBones; ++b) {
      const aiBone* bone = m->mBones[b];
      auto cluster = std::make_unique<A_Cluster>();
      cluster->name = bone->mName.C_Str();
      auto it = by_name.find(cluster->name);
      cluster->link = it != by_name.end() ? it->second : nullptr;
      // Weights per distinct position: one position's vertices share them.
      std::map<int, double> weights;
      for (unsigned w = 0; w < bone->mNumWeights; ++w)
        if (bone->mWeights[w].mVertexId < m->mNumVertices)
          weights[point_of[bone->mWeights[w].mVertexId]] = double(bone->mWeights[w].mWeight);
      for (const auto& [cp, w] : weights) {
        cluster->indices.push_back(cp);
        cluster->weights.push_back(w);
      }
      mesh->skin->clusters.push_back(std::move(cluster));
    }
    mesh->deformers.push_back(mesh->skin.get());
  }
  if (m->mNumAnimMeshes > 0) {
    mesh->shapes = std::make_unique<A_Blend_Shape>();
    for (unsigned a = 0; a < m->mNumAnimMeshes; ++a) {
      const aiAnimMesh* am = m->mAnimMeshes[a];
      if (!am->mVertices || am->mNumVertices != m->mNumVertices) continue;
      auto ch = std::make_unique<A_Channel>();
      ch->name = am->mName.C_Str();
      ch->weight = double(am->mWeight) * 100;
      ch->target.points = mesh->points;
      for (unsigned v = 0; v < am->mNumVertices; ++v) ch->target.points[size_t(point_of[v])] = to_v4(am->mVertices[v]);
      mesh->shapes->channels.push_back(std::move(ch));
    }
    mesh->deformers.push_back(mesh->shapes.get());
  }
  meshes.push_back(std::move(mesh));
}

bool A_Scene::build(Stream* stream, std::string& error) {
  importer.SetIOHandler(new Facade_IO_System(stream));
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
  ai = importer.ReadFile(FILE_NAME, aiProcess_Triangulate | aiProcess_GenNormals | aiProcess_CalcTangentSpace |
                                        aiProcess_SortByPType);
  if (!ai || !ai->mRootNode) {
    error = importer.GetErrorString();
    if (error.empty()) error = "The file could not be read";
    return false;
  }
  read_settings();
  root = add_node(ai->mRootNode, nullptr);
  for (unsigned i = 0; i < ai->mNumMeshes; ++i) add_mesh(i);
  // Cameras and lights come first on their nodes; bones mark theirs as skeleton.
  for (unsigned i = 0; i < ai->mNumCameras; ++i) {
    const aiCamera* c = ai->mCameras[i];
    auto it = by_name.find(c->mName.C_Str());
    if (it == by_name.end()) continue;
    auto camera = std::make_unique<A_Camera>();
    camera->name = c->mName.C_Str();
    camera->fov = double(c->mHorizontalFOV) * 180 / M_PI;
    camera->aspect = c->mAspect > 0 ? double(c->mAspect) : 1;
    camera->near_plane = double(c->mClipPlaneNear);
    camera->far_plane = double(c->mClipPlaneFar);
    it->second->attributes.insert(it->second->attributes.begin(), camera.get());
    attributes.push_back(std::move(camera));
  }
  for (unsigned i = 0; i < ai->mNumLights; ++i) {
    const aiLight* l = ai->mLights[i];
    auto it = by_name.find(l->mName.C_Str());
    if (it == by_name.end()) continue;
    auto light = std::make_unique<A_Light>();
    light->name = l->mName.C_Str();
    light->type = l->mType == aiLightSource_DIRECTIONAL ? eDirectional
                  : l->mType == aiLightSource_SPOT      ? eSpot
                  : l->mType == aiLightSource_AREA     ? eArea
                                                       : ePoint;
    light->color = {{double(l->mColorDiffuse.r), double(l->mColorDiffuse.g), double(l->mColorDiffuse.b), 0}};
    light->inner = double(l->mAngleInnerCone) * 180 / M_PI;
    light->outer = double(l->mAngleOuterCone) * 180 / M_PI;
    it->second->attributes.insert(it->second->attributes.begin(), light.get());
    attributes.push_back(std::move(light));
  }
  for (const auto& mesh : meshes)
    if (mesh->skin)
      for (const auto& cluster : mesh->skin->clusters) {
        auto* link = static_cast<A_Node*>(cluster->link);
        if (link && link->attributes.empty()) {
          attributes.push_back(std::make_unique<A_Attribute>(eSkeleton));
          link->attributes.push_back(attributes.back().get());
        }
      }
  // Meshes on their nodes, in node order; a mesh on several nodes is shared.
  for (const auto& n : nodes) {
    for (unsigned i = 0; i < n->source->mNumMeshes; ++i) {
      const unsigned index = n->source->mMeshes[i];
      if (index >= meshes.size() || meshes[index]->triangles.empty()) continue;
      A_Mesh* mesh = meshes[index].get();
      n->attributes.push_back(mesh);
      mesh->nodes.push_back(n.get());
    }
  }
  // Bind matrices: the mesh's first node at rest, the bone's from the offset.
  for (const auto& mesh : meshes) {
    if (!mesh->skin || mesh->nodes.empty()) continue;
    const Matrix at_rest = mesh->nodes[0]->EvaluateGlobalTransform(TIME_INFINITE);
    for (unsigned b = 0; b < mesh->source->mNumBones; ++b) {
      A_Cluster& cluster = *mesh->skin->clusters[b];
      cluster.transform = at_rest;
      cluster.link_transform = at_rest * inverse(to_matrix(mesh->source->mBones[b]->mOffsetMatrix));
    }
  }
  for (unsigned i = 0; i < ai->mNumAnimations; ++i) {
    const aiAnimation* a = ai->mAnimations[i];
    auto stack = std::make_unique<A_Stack>();
    stack->source = a;
    stack->name = a->mName.C_Str();
    const double tps = ticks_per_second(a);
    for (unsigned c = 0; c < a->mNumChannels; ++c) {
      const aiNodeAnim* ch = a->mChannels[c];
      stack->channels.try_emplace(ch->mNodeName.C_Str(), ch);
      auto node = std::make_unique<A_Curve_Node>();
      auto curve = [&](auto* keys, unsigned n) {
        auto k = std::make_unique<A_Curve>();
        for (unsigned j = 0; j < n; ++j) k->keys.push_back(keys[j].mTime / tps);
        node->curves.push_back(std::move(k));
      };
      curve(ch->mPositionKeys, ch->mNumPositionKeys);
      curve(ch->mRotationKeys, ch->mNumRotationKeys);
      curve(ch->mScalingKeys, ch->mNumScalingKeys);
      stack->nodes.push_back(std::move(node));
    }
    stacks.push_back(std::move(stack));
  }
  return true;
}

// ---------------------------------------------------------------- importer

class A_Importer final : public Importer {
 public:
  bool Initialize(Stream* s, void*, int, void*) override {
    stream = s;
    char head[32] = {};
    s->Seek(0, 0);
    const size_t n = s->GetReaderID() == READER_ID ? s->Read(head, sizeof head) : 0;
    const bool binary = n != 4294967295u && n >= 20 && std::memcmp(head, "Kaydara FBX Binary", 18) == 0;
    // An ASCII file opens with comments or the header extension.
    const size_t have = n == 4294967295u ? 0 : n;
    const std::string text(head, have);
    const bool ascii = text.find("FBX") != std::string::npos || text.find("FBXHeaderExtension") != std::string::npos;
    s->Seek(0, 0);
    if (!binary && !ascii) {
      code = 1;
      status = "Unexpected file format";
      return false;
    }
    code = 0;
    status = "Success";
    return true;
  }
  int GetStatusCode() const override { return code; }
  const char* GetStatusErrorString() const override { return status.c_str(); }
  bool Import(Scene* scene, bool) override {
    if (code != 0 || !stream) return false;
    std::string error;
    try {
      if (static_cast<A_Scene*>(scene)->build(stream, error)) return true;
    } catch (const std::exception& e) {
      error = e.what();
    }
    code = 2;
    status = error;
    return false;
  }
  void Destroy() override { delete this; }

 private:
  Stream* stream = nullptr;
  int code = 0;
  std::string status = "Success";
};

class A_Converter final : public Geometry_Converter {
 public:
  // The importer already gives triangles.
  Mesh* Triangulate(Mesh* mesh, bool, bool) override { return mesh; }
  void Destroy() override { delete this; }
};

class A_Manager final : public Manager {
 public:
  Importer* CreateImporter(const char*) override { return new A_Importer; }
  Scene* CreateScene(const char*) override { return new A_Scene; }
  Geometry_Converter* CreateGeometryConverter() override { return new A_Converter; }
  int FindReaderIDByExtension(const char* ext) override { return strcasecmp(ext, "fbx") == 0 ? READER_ID : -1; }
  int FindWriterIDByExtension(const char*) override { return -1; }
  void Destroy() override { delete this; }
};

Manager* create_manager() { return new A_Manager; }

}  // namespace

const Back_End ASSIMP_BACK_END{"assimp", create_manager};

}  // namespace fbx::sdk
