/*
 * Stands in for a real SDK by answering each call from plain data that a test fills in. A test
 * builds a graph in a World and points the global `script` at it; the module then creates a
 * manager through BACK_END, and from it an importer, a scene and a converter. Initialize checks
 * the file's first bytes, and Import copies the script's axes, unit and world pointer into the
 * scene. From then on the module reads the test's own objects, so the World must outlive the
 * scene. Static values come from the nodes, timed ones from the evaluator.
 */
#pragma once
// A scripted back end behind the module's SDK facade: files are recognised
// by a first line "FAKEFBX", and each step does what the test's script says.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "context/sdk/facade.h"
#include "context/sdk/matrix.h"

namespace fake_sdk {

using namespace fbx::sdk;

// A scripted scene graph: tests build nodes, meshes, deformers, lights,
// cameras and takes; the fake scene hands them to the module unchanged.
struct Fake_Element final : Layer_Element {
  // By default a layer has one value for each polygon corner, read directly. `index` matters only
  // if `reference` is something other than eDirect.
  int mapping = eByPolygonVertex;
  int reference = eDirect;
  std::vector<Vector4d> direct;
  std::vector<int> index;
  int GetMappingMode() const override { return mapping; }
  int GetReferenceMode() const override { return reference; }
  int GetDirectCount() const override { return int(direct.size()); }
  // Positions are not checked here or in the other indexed getters of these structs, so the caller
  // must stay below the count.
  Vector4d GetDirectAt(int i) const override { return direct[size_t(i)]; }
  int GetIndexCount() const override { return int(index.size()); }
  int GetIndexAt(int i) const override { return index[size_t(i)]; }
};

struct Fake_Node;

struct Fake_Cluster final : Cluster {
  std::string name = "cluster";
  Node* link = nullptr;
  int link_mode = eNormalize;
  Matrix transform, link_transform;
  // `indices` and `weights` run in parallel. Only the length of `indices` is reported, so
  // `weights` must be at least as long.
  std::vector<int> indices;
  std::vector<double> weights;
  const char* GetName() const override { return name.c_str(); }
  Node* GetLink() const override { return link; }
  int GetLinkMode() const override { return link_mode; }
  Matrix GetTransformMatrix() const override { return transform; }
  Matrix GetTransformLinkMatrix() const override { return link_transform; }
  int GetControlPointIndicesCount() const override { return int(indices.size()); }
  const int* GetControlPointIndices() const override { return indices.data(); }
  const double* GetControlPointWeights() const override { return weights.data(); }
};

struct Fake_Skin final : Skin {
  int type = eLinear;
  std::vector<std::unique_ptr<Fake_Cluster>> clusters;
  int GetSkinningType() const override { return type; }
  int GetClusterCount() const override { return int(clusters.size()); }
  Cluster* GetCluster(int i) const override { return clusters[size_t(i)].get(); }
  // The clusters sit behind unique pointers, so the returned reference stays good as more are
  // added. The link node is not owned.
  Fake_Cluster& add(Node* link, std::vector<int> indices, std::vector<double> weights) {
    clusters.push_back(std::make_unique<Fake_Cluster>());
    clusters.back()->link = link;
    clusters.back()->indices = std::move(indices);
    clusters.back()->weights = std::move(weights);
    return *clusters.back();
  }
};

struct Fake_Shape final : Shape {
  std::vector<Vector4d> points;
  int GetControlPointsCount() const override { return int(points.size()); }
  const Vector4d* GetControlPoints() const override { return points.data(); }
};

struct Fake_Channel final : Blend_Shape_Channel {
  std::vector<std::unique_ptr<Fake_Shape>> targets;
  // Gives the weight in percent for a time. By default it is 0, which leaves the mesh at rest.
  std::function<double(double)> percent = [](double) { return 0.0; };
  int GetTargetShapeCount() const override { return int(targets.size()); }
  Shape* GetTargetShape(int i) const override { return targets[size_t(i)].get(); }
};

struct Fake_Blend_Shape final : Blend_Shape {
  std::vector<std::unique_ptr<Fake_Channel>> channels;
  int GetBlendShapeChannelCount() const override { return int(channels.size()); }
  Blend_Shape_Channel* GetBlendShapeChannel(int i) const override { return channels[size_t(i)].get(); }
};

// Plays a point cache file without touching the disk, and counts how often it is opened and closed
// so that a test can check that the two match.
struct Fake_Cache final : Cache {
  std::vector<std::string> channels{"positions"};
  // Covers all points of a frame: three points with three coordinates need 9.
  unsigned length = 0;  // doubles per frame
  std::function<void(double, double*)> fill;
  int opened = 0, closed = 0;
  int GetChannelIndex(const char* name) const override {
    for (size_t i = 0; i < channels.size(); ++i)
      if (channels[i] == name) return int(i);
    return -1;
  }
  // The comma operator counts the call first and then answers true, so opening cannot fail.
  bool OpenFileForRead() override { return ++opened, true; }
  void CloseFile() override { ++closed; }
  bool GetDataLength(int, double, unsigned* n) const override { return *n = length, true; }
  // Fails if the buffer's length differs from the frame's or if no `fill` was set, and then leaves
  // the buffer as it was.
  bool Read(int, double time, double* buffer, unsigned n) const override {
    if (n != length || !fill) return false;
    fill(time, buffer);
    return true;
  }
};

struct Fake_Vertex_Cache final : Vertex_Cache_Deformer {
  bool active = true;
  int channel_type = 0;
  std::string channel_name = "positions";
  Fake_Cache cache;
  bool GetActive() const override { return active; }
  int GetChannelType() const override { return channel_type; }
  const char* GetChannelName() const override { return channel_name.c_str(); }
  // The cast is needed because this getter is const while the module must open and close the
  // cache. The deformer itself is not created const.
  Cache* GetCache() const override { return const_cast<Fake_Cache*>(&cache); }
};

struct Fake_Mesh final : Mesh {
  std::string name = "mesh";
  std::vector<Node*> nodes;
  std::vector<std::vector<int>> polygons;
  std::vector<Vector4d> points;
  // RemoveBadPolygons hands this number back and leaves the polygons alone.
  int bad_polygons = 0;  // what RemoveBadPolygons answers
  bool normals_fail = false;
  bool triangulate_fails = false;
  // Count the calls that succeeded, so a test can tell whether the module triangulated or
  // generated normals at all.
  int triangulations = 0, generated = 0;
  std::vector<std::unique_ptr<Fake_Element>> normals, colors, tangents, binormals, uvs;
  std::vector<Deformer*> deformers;
  // Independent of `deformers`: a test that adds a blend shape sets this as well.
  int shapes = 0;

  const char* GetName() const override { return name.c_str(); }
  int GetNodeCount() const override { return int(nodes.size()); }
  Node* GetNode(int i) const override { return nodes[size_t(i)]; }
  int GetPolygonCount() const override { return int(polygons.size()); }
  int GetPolygonSize(int p) const override { return int(polygons[size_t(p)].size()); }
  int GetPolygonVertex(int p, int c) const override { return polygons[size_t(p)][size_t(c)]; }
  int GetControlPointsCount() const override { return int(points.size()); }
  const Vector4d* GetControlPoints() const override { return points.data(); }
  int RemoveBadPolygons() override { return bad_polygons; }
  // A mesh without polygons counts as a triangle mesh.
  bool IsTriangleMesh() const override {
    for (const auto& p : polygons)
      if (p.size() != 3) return false;
    return true;
  }
  // The running corner index; offsets are rebuilt when the polygons change.
  int corner(int p, int c) const {
    // The offsets are running sums of the polygon sizes, with one entry more than there are
    // polygons. Sizes 3 and 4 give 0, 3, 7, so corner 2 of polygon 1 is 3 + 2 = 5. They are
    // rebuilt when the number of polygons or the address of their array changes, as it does after
    // triangulation.
    if (offsets.size() != polygons.size() + 1 || offsets_of != polygons.data()) {
      offsets.assign(1, 0);
      for (const auto& poly : polygons) offsets.push_back(offsets.back() + int(poly.size()));
      offsets_of = polygons.data();
    }
    return offsets[size_t(p)] + c;
  }
  mutable std::vector<int> offsets;
  mutable const std::vector<int>* offsets_of = nullptr;
  // Gives each polygon the cross product of its first two edges from corner 0, not scaled to
  // length 1. The points (0,0,0), (1,0,0), (0,1,0) give (0,0,1). Polygons need at least three
  // corners.
  bool GenerateNormals(bool, bool, bool) override {
    if (normals_fail) return false;
    ++generated;
    auto e = std::make_unique<Fake_Element>();
    for (const auto& poly : polygons) {
      const Vector4d a = points[size_t(poly[0])], b = points[size_t(poly[1])], c = points[size_t(poly[2])];
      const double u[3] = {b.v[0] - a.v[0], b.v[1] - a.v[1], b.v[2] - a.v[2]};
      const double w[3] = {c.v[0] - a.v[0], c.v[1] - a.v[1], c.v[2] - a.v[2]};
      const Vector4d n{{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0], 0}};
      // A new element is mapped by polygon corner, so the flat normal is repeated for each corner.
      for (size_t i = 0; i < poly.size(); ++i) e->direct.push_back(n);
    }
    // The new layer replaces all earlier ones, so pointers to the old layers must not be used
    // after this.
    normals.clear();
    normals.push_back(std::move(e));
    return true;
  }
  // Picks the control point `cp` or the running corner `k` by the mapping, then goes through
  // `index` unless the values are direct. With control point 2 and an index list of 4, 1, 0 the
  // result is direct[0].
  static Vector4d lookup(const Fake_Element* e, int cp, int k) {
    int i = e->mapping == eByControlPoint ? cp : k;
    if (e->reference != eDirect) i = e->index[size_t(i)];
    return e->direct[size_t(i)];
  }
  // Reads the first normal layer; without one it answers false and leaves `n` as it was.
  bool GetPolygonVertexNormal(int p, int c, Vector4d& n) const override {
    if (normals.empty()) return false;
    n = lookup(normals[0].get(), polygons[size_t(p)][size_t(c)], corner(p, c));
    return true;
  }
  int GetElementNormalCount() const override { return int(normals.size()); }
  Layer_Element* GetElementNormal(int i) const override { return normals[size_t(i)].get(); }
  int GetElementVertexColorCount() const override { return int(colors.size()); }
  Layer_Element* GetElementVertexColor(int i) const override { return colors[size_t(i)].get(); }
  int GetElementTangentCount() const override { return int(tangents.size()); }
  Layer_Element* GetElementTangent(int i) const override { return tangents[size_t(i)].get(); }
  int GetElementBinormalCount() const override { return int(binormals.size()); }
  Layer_Element* GetElementBinormal(int i) const override { return binormals[size_t(i)].get(); }
  int GetElementUVCount() const override { return int(uvs.size()); }
  Layer_Element* GetElementUV(int i) const override { return uvs[size_t(i)].get(); }
  int GetTextureUVIndex(int p, int c, int set) const override {
    const Fake_Element* e = uvs[size_t(set)].get();
    const int k = corner(p, c);
    // For direct values the corner is its own index; otherwise the index list is asked.
    return e->reference == eDirect ? k : e->index[size_t(k)];
  }
  int GetDeformerCount(int type) const override {
    int n = 0;
    // The comparison gives 0 or 1, so the sum is the number of deformers of that type.
    for (Deformer* d : deformers) n += d->GetDeformerType() == type;
    return n;
  }
  // Here `i` counts within one type. The type is tested first, so `i` goes down only on a match:
  // in a list of skin, cache, skin, asking for skin 1 gives the third entry.
  Deformer* GetDeformer(int i, int type) const override {
    for (Deformer* d : deformers)
      if (d->GetDeformerType() == type && i-- == 0) return d;
    return nullptr;
  }
  int GetDeformerCount() const override { return int(deformers.size()); }
  Deformer* GetDeformer(int i) const override { return deformers[size_t(i)]; }
  int GetShapeCount() const override { return shapes; }
};

struct Fake_Light final : Light {
  std::string name = "light";
  int type = ePoint;
  Vector4d color{{1, 0.5, 0.25, 0}};
  double intensity = 100, inner = 10, outer = 40;
  const char* GetName() const override { return name.c_str(); }
  int GetLightType() const override { return type; }
  Vector4d GetColor() const override { return color; }
  double GetIntensity() const override { return intensity; }
  double GetInnerAngle() const override { return inner; }
  double GetOuterAngle() const override { return outer; }
};

struct Fake_Camera final : Camera {
  std::string name = "camera";
  int aperture = eHorizontal, aspect_mode = eWindowSize;
  double aspect_w = 1920, aspect_h = 1080, pixel = 1;
  double film_w = 0.980, film_h = 0.735, squeeze = 1;
  double near_plane = 10, far_plane = 1000;
  // These three take a time, so a test can animate them. The module reaches them through the
  // evaluator's GetCameraProperty.
  std::function<double(double)> fov = [](double) { return 40.0; };
  std::function<double(double)> fov_x = [](double) { return 50.0; };
  std::function<double(double)> focal = [](double) { return 35.0; };
  const char* GetName() const override { return name.c_str(); }
  int GetApertureMode() const override { return aperture; }
  int GetAspectRatioMode() const override { return aspect_mode; }
  double GetAspectWidth() const override { return aspect_w; }
  double GetAspectHeight() const override { return aspect_h; }
  double GetPixelRatio() const override { return pixel; }
  double GetFilmWidth() const override { return film_w; }
  double GetFilmHeight() const override { return film_h; }
  double GetFilmSqueezeRatio() const override { return squeeze; }
  double GetNearPlane() const override { return near_plane; }
  double GetFarPlane() const override { return far_plane; }
  // Uses a fixed half width of 18 and answers the full angle in degrees, whatever the film size
  // says: a focal length of 18 gives 2 * 45 = 90.
  double ComputeFieldOfView(double f) const override { return 2 * std::atan(18.0 / f) * 180 / M_PI; }
};

// Carries nothing but a type, for nodes whose attribute is not a mesh, light or camera.
struct Fake_Attribute final : Node_Attribute {
  int type = eNull;
  explicit Fake_Attribute(int t) : type(t) {}
  int GetAttributeType() const override { return type; }
  const char* GetName() const override { return ""; }
};

struct Fake_Node final : Node {
  std::string name;
  bool visible = true;
  Fake_Node* parent = nullptr;
  std::vector<Fake_Node*> children;
  std::vector<Node_Attribute*> attributes;
  Matrix global;  // at the infinite time
  std::function<Matrix(double)> animate;  // during takes; null: `global`
  Vector4d geometric_t, geometric_r, geometric_s{{1, 1, 1, 1}};
  const char* GetName() const override { return name.c_str(); }
  bool GetVisibility() const override { return visible; }
  Node* GetParent() const override { return parent; }
  int GetChildCount() const override { return int(children.size()); }
  Node* GetChild(int i) const override { return children[size_t(i)]; }
  // The first attribute is the node's main one; a node without any answers null.
  Node_Attribute* GetNodeAttribute() const override { return attributes.empty() ? nullptr : attributes[0]; }
  int GetNodeAttributeCount() const override { return int(attributes.size()); }
  Node_Attribute* GetNodeAttributeByIndex(int i) const override { return attributes[size_t(i)]; }
  // The time is ignored. Motion during a take is seen only through the evaluator, which looks at
  // `animate`.
  Matrix EvaluateGlobalTransform(double) const override { return global; }
  Vector4d GetGeometricTranslation() const override { return geometric_t; }
  Vector4d GetGeometricRotation() const override { return geometric_r; }
  Vector4d GetGeometricScaling() const override { return geometric_s; }
};

struct Fake_Curve final : Anim_Curve {
  std::vector<double> keys;
  int KeyGetCount() const override { return int(keys.size()); }
  double KeyGetTime(int i) const override { return keys[size_t(i)]; }
};

struct Fake_Curve_Node final : Anim_Curve_Node {
  std::vector<std::unique_ptr<Fake_Curve>> curves;  // one channel each
  int GetChannelsCount() const override { return int(curves.size()); }
  int GetCurveCount(int) const override { return 1; }
  Anim_Curve* GetCurve(int c, int) const override { return curves[size_t(c)].get(); }
};

// The take is also its own single layer, which spares a separate layer object, and it has one
// curve node that holds all its curves.
struct Fake_Stack final : Anim_Stack, Anim_Layer {
  std::string name;
  // Set apart from the keys: a curve may run past `end`, and times beyond it are then clamped.
  double begin = 0, end = 1;  // the span ValidateTime clamps into
  Fake_Curve_Node node;
  const char* GetName() const override { return name.c_str(); }
  int GetLayerCount() const override { return 1; }
  Anim_Layer* GetLayer(int) const override { return const_cast<Fake_Stack*>(this); }
  int GetCurveNodeCount() const override { return 1; }
  Anim_Curve_Node* GetCurveNode(int) const override { return const_cast<Fake_Curve_Node*>(&node); }
  // Each call adds one more channel. An empty list makes a curve that exists but has no keys.
  void curve(std::vector<double> keys) {
    node.curves.push_back(std::make_unique<Fake_Curve>());
    node.curves.back()->keys = std::move(keys);
  }
};

// Everything one scripted scene holds; tests fill it through the helpers.
struct World {
  // These four lists own everything. Parents, children, attributes and links are plain pointers
  // into them, so taking a node out of its parent's children hides it without freeing it.
  std::vector<std::unique_ptr<Fake_Node>> nodes;
  std::vector<std::unique_ptr<Node_Attribute>> attributes;
  std::vector<std::unique_ptr<Deformer>> deformers;
  std::vector<std::unique_ptr<Fake_Stack>> stacks;
  Fake_Node* root = nullptr;
  int time_mode = eFrames30;
  double custom_rate = 0;
  double default_begin = 0, default_end = 1;

  World() { root = node(nullptr, "RootNode"); }
  // Links both ways, to the parent and from it. A null parent, as for the root, leaves the node
  // outside the tree.
  Fake_Node* node(Fake_Node* parent, std::string name) {
    nodes.push_back(std::make_unique<Fake_Node>());
    Fake_Node* n = nodes.back().get();
    n->name = std::move(name);
    n->parent = parent;
    if (parent) parent->children.push_back(n);
    return n;
  }
  template <typename T>
  T* attach(Fake_Node* n, std::unique_ptr<T> a) {
    // The plain pointer is taken first because the move below empties `a`.
    T* raw = a.get();
    n->attributes.push_back(raw);
    attributes.push_back(std::move(a));
    // Only the mesh type has a `nodes` list, so the branch must be dropped at compile time for
    // lights and cameras.
    if constexpr (std::is_same_v<T, Fake_Mesh>) raw->nodes.push_back(n);
    return raw;
  }
  Fake_Mesh* mesh(Fake_Node* n) { return attach(n, std::make_unique<Fake_Mesh>()); }
  template <typename T>
  T* deformer(Fake_Mesh* m) {
    deformers.push_back(std::make_unique<T>());
    T* d = static_cast<T*>(deformers.back().get());
    // The order of these calls is the order in which the module finds the deformers.
    m->deformers.push_back(d);
    return d;
  }
  // Takes are numbered in the order they are added, and clearing `stacks` frees them, so older
  // pointers must not be used after that.
  Fake_Stack* stack(std::string name) {
    stacks.push_back(std::make_unique<Fake_Stack>());
    stacks.back()->name = std::move(name);
    return stacks.back().get();
  }
};

struct Script {
  // The script does not own the world; the test keeps it alive for as long as a scene may read it.
  World* world = nullptr;  // null: an empty scene
  Axis_System axes = Z_UP_RIGHT_HANDED;
  double unit = 1;  // centimetres per unit
  bool fail_import = false;
  int pause_ms = 0;  // inside Import, to let another thread try its turn
  std::atomic<int> converts{0};
  // Goes up and down with each manager, so zero after an import means that every one was
  // destroyed.
  std::atomic<int> managers{0};  // alive
  std::atomic<int> importing{0};
  // The highest number of imports seen running at the same moment; 1 means that they took turns.
  std::atomic<int> most_importing{0};
};

// Being inline, it is one object for the whole test program, and its settings and counters last
// from one import to the next until a test changes them.
inline Script script;

// Handed out by FindReaderIDByExtension and expected back from the stream in Initialize; with
// another number the file is refused.
constexpr int READER_ID = 7;

class Fake_Evaluator final : public Anim_Evaluator {
 public:
  Matrix GetNodeGlobalTransform(Node* node, double time) override {
    // The cast is valid because all nodes in a scripted scene are fake ones; the same holds for
    // the cameras and channels below.
    auto* n = static_cast<Fake_Node*>(node);
    return n->animate ? n->animate(time) : n->global;
  }
  // Clamps into the current take: with a span of 0 to 0.2, a time of 0.3 becomes 0.2. Without a
  // current take the time passes unchanged.
  double ValidateTime(double time) override {
    return current ? std::min(std::max(time, current->begin), current->end) : time;
  }
  double GetCameraProperty(Camera* camera, int property, double time) override {
    auto* c = static_cast<Fake_Camera*>(camera);
    // Anything other than the two field of view properties is answered with the focal length.
    return property == eFieldOfView ? c->fov(time) : property == eFieldOfViewX ? c->fov_x(time) : c->focal(time);
  }
  double GetDeformPercent(Blend_Shape_Channel* channel, double time) override {
    return static_cast<Fake_Channel*>(channel)->percent(time);
  }
  Fake_Stack* current = nullptr;
};

class Fake_Scene final : public Scene {
 public:
  Axis_System GetAxisSystem() const override { return axes; }
  double GetSystemUnitScaleFactor() const override { return unit; }
  // Counts the call and notes the new axes, but turns no node or point, so transforms read
  // afterwards are still those the test wrote.
  void ConvertScene(const Axis_System& target) override {
    script.converts += 1;
    axes = target;
  }
  int GetTimeMode() const override { return world ? world->time_mode : eFrames30; }
  double GetCustomFrameRate() const override { return world ? world->custom_rate : 0; }
  void GetTimelineDefaultTimeSpan(double* start, double* stop) const override {
    *start = world ? world->default_begin : 0;
    *stop = world ? world->default_end : 1;
  }
  Node* GetRootNode() const override { return world ? world->root : nullptr; }
  int GetAnimStackCount() const override { return world ? int(world->stacks.size()) : 0; }
  // Unlike the getters of the graph, this one checks its range and answers null outside it.
  Anim_Stack* GetAnimStack(int i) const override {
    return world && i >= 0 && size_t(i) < world->stacks.size() ? world->stacks[size_t(i)].get() : nullptr;
  }
  // Must come before the evaluator is asked about a take, as ValidateTime clamps to the one set
  // here.
  void SetCurrentAnimationStack(Anim_Stack* stack) override { evaluator.current = static_cast<Fake_Stack*>(stack); }
  Anim_Evaluator* GetAnimationEvaluator() override { return &evaluator; }
  // The object frees itself, so it must have been made with new, as the manager does, and not be
  // used afterwards. The world is left alone.
  void Destroy() override { delete this; }

  Axis_System axes;
  double unit = 1;
  World* world = nullptr;
  Fake_Evaluator evaluator;
};

// Triangulates polygons in place as fans (elements in these tests are by
// control point, so they need no remapping).
class Fake_Converter final : public Geometry_Converter {
 public:
  Mesh* Triangulate(Mesh* mesh, bool, bool) override {
    auto* m = static_cast<Fake_Mesh*>(mesh);
    if (m->triangulate_fails) return nullptr;
    m->triangulations += 1;
    std::vector<std::vector<int>> triangles;
    // Each polygon becomes a fan around its first corner: 0, 1, 2, 3 gives 0, 1, 2 and 0, 2, 3.
    // Triangles stay as they are, and polygons with fewer than three corners vanish.
    for (const auto& p : m->polygons)
      for (size_t i = 1; i + 1 < p.size(); ++i) triangles.push_back({p[0], p[i], p[i + 1]});
    m->polygons = std::move(triangles);
    return m;
  }
  void Destroy() override { delete this; }
};

class Fake_Importer final : public Importer {
 public:
  bool Initialize(Stream* stream, void*, int, void*) override {
    char head[8] = {};
    // Goes back to the start so that the check does not depend on where the stream stood.
    stream->Seek(0, 0);
    // The tests run from left to right, so nothing is read if the reader number is wrong. A file
    // shorter than 8 bytes fails on the length before its content is compared.
    if (stream->GetReaderID() != READER_ID || stream->Read(head, 8) != 8 || std::memcmp(head, "FAKEFBX\n", 8) != 0) {
      code = 1;
      text = "Unexpected file format";
      return false;
    }
    return true;
  }
  int GetStatusCode() const override { return code; }
  const char* GetStatusErrorString() const override { return text; }
  bool Import(Scene* scene, bool) override {
    // fetch_add returns the old value, so one is added to include this import.
    const int now = script.importing.fetch_add(1) + 1;
    int most = script.most_importing.load();
    // Raises the maximum without a lock. If another thread changed it first, the exchange loads
    // the new value into `most` and the loop tries again, ending once the maximum is at least
    // `now`.
    while (now > most && !script.most_importing.compare_exchange_weak(most, now)) {
    }
    if (script.pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(script.pause_ms));
    // The count drops before the failure check, so a failed import leaves it too.
    script.importing -= 1;
    if (script.fail_import) {
      code = 2;
      text = "File is corrupted";
      return false;
    }
    auto* s = static_cast<Fake_Scene*>(scene);
    // The scene gets its content only here; after a failed import it keeps its defaults and has no
    // root node.
    s->axes = script.axes;
    s->unit = script.unit;
    s->world = script.world;
    return true;
  }
  void Destroy() override { delete this; }

  int code = 0;
  const char* text = "Success";
};

class Fake_Manager final : public Manager {
 public:
  Fake_Manager() { script.managers += 1; }
  ~Fake_Manager() override { script.managers -= 1; }
  Importer* CreateImporter(const char*) override { return new Fake_Importer; }
  Scene* CreateScene(const char*) override { return new Fake_Scene; }
  Geometry_Converter* CreateGeometryConverter() override { return new Fake_Converter; }
  // The extension is compared without regard to case; anything but fbx has no reader.
  int FindReaderIDByExtension(const char* ext) override { return strcasecmp(ext, "fbx") == 0 ? READER_ID : -1; }
  int FindWriterIDByExtension(const char*) override { return -1; }
  void Destroy() override { delete this; }
};

inline Manager* create_manager() { return new Fake_Manager; }
// The entry the module is given in place of a real SDK. Each call of its function makes a new
// manager, which the caller must destroy.
inline const Back_End BACK_END{"fake", create_manager};

}  // namespace fake_sdk
