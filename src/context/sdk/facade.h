#pragma once
// The import module's view of a scene SDK: one abstract member per SDK call
// the module makes, so that a back end (a real SDK, another importer, or a
// scripted fake in tests) can stand behind it. Only the module calls it.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fbx::sdk {

// The byte stream an importer reads from; the module's CallbackStream
// implements it over the application's callbacks.
class Stream {
 public:
  enum State { eClosed = 0, eOpen = 1 };
  virtual ~Stream() = default;
  virtual State GetState() = 0;
  virtual bool Open(void* stream_data) = 0;
  virtual bool Close() = 0;
  virtual bool Flush() = 0;
  // The count moved, or 4294967295 when nothing could be moved.
  virtual size_t Write(const void* data, size_t size) = 0;
  virtual size_t Read(void* data, size_t size) const = 0;
  virtual int GetReaderID() const = 0;
  virtual int GetWriterID() const = 0;
  // Origin 0: from the start, 1: from the position, 2: from the end.
  virtual void Seek(int64_t offset, int origin) = 0;
  virtual int64_t GetPosition() const = 0;
  virtual void SetPosition(int64_t position) = 0;
  virtual int GetError() const = 0;
  virtual void ClearError() = 0;
};

// An axis system: the up and front axes with their signs and the
// handedness. Axes: 0 x, 1 y, 2 z; front: 1 parity even, 2 parity odd.
struct Axis_System {
  int up = 2;
  int up_sign = 1;
  int front = 2;
  int front_sign = -1;
  int coord = 0;  // 0 right-handed, 1 left-handed

  bool operator==(const Axis_System&) const = default;
};

// Z up, front −parity odd, right-handed: the system every scene is converted to.
inline constexpr Axis_System Z_UP_RIGHT_HANDED{2, 1, 2, -1, 0};

// An affine transform acting on column vectors: m[row][column], the
// translation in the last column; A · B applies B first.
struct Matrix {
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

struct Vector4d {
  double v[4] = {0, 0, 0, 0};
};

// The time the SDK calls infinite: the value a node keeps outside any take.
inline constexpr double TIME_INFINITE = 1e300;

class Node;

enum Attribute_Type { eUnknown = 0, eNull = 1, eMarker = 2, eSkeleton = 3, eMesh = 4, eCamera = 7, eLight = 10 };

class Node_Attribute {
 public:
  virtual ~Node_Attribute() = default;
  virtual int GetAttributeType() const = 0;
  virtual const char* GetName() const = 0;
};

enum Mapping_Mode { eNone = 0, eByControlPoint = 1, eByPolygonVertex = 2, eByPolygon = 3, eByEdge = 4, eAllSame = 5 };
enum Reference_Mode { eDirect = 0, eIndex = 1, eIndexToDirect = 2 };

// A layer element (normals, colours, tangents, binormals, UVs): values in
// the direct array, optionally reached through the index array. UVs use
// the first two lanes.
class Layer_Element {
 public:
  virtual ~Layer_Element() = default;
  virtual int GetMappingMode() const = 0;
  virtual int GetReferenceMode() const = 0;
  virtual int GetDirectCount() const = 0;
  virtual Vector4d GetDirectAt(int i) const = 0;
  virtual int GetIndexCount() const = 0;
  virtual int GetIndexAt(int i) const = 0;
};

enum Deformer_Type { eUnknownDeformer = 0, eSkin = 1, eBlendShape = 2, eVertexCache = 3 };
enum Skinning_Type { eRigid = 0, eLinear = 1, eDualQuaternion = 2, eBlend = 3 };
enum Link_Mode { eNormalize = 0, eAdditive = 1, eTotalOne = 2 };

class Deformer {
 public:
  virtual ~Deformer() = default;
  virtual int GetDeformerType() const = 0;
};

class Cluster {
 public:
  virtual ~Cluster() = default;
  virtual const char* GetName() const = 0;
  virtual Node* GetLink() const = 0;
  virtual int GetLinkMode() const = 0;
  virtual Matrix GetTransformMatrix() const = 0;
  virtual Matrix GetTransformLinkMatrix() const = 0;
  virtual int GetControlPointIndicesCount() const = 0;
  virtual const int* GetControlPointIndices() const = 0;
  virtual const double* GetControlPointWeights() const = 0;
};

class Skin : public Deformer {
 public:
  int GetDeformerType() const override { return eSkin; }
  virtual int GetSkinningType() const = 0;
  virtual int GetClusterCount() const = 0;
  virtual Cluster* GetCluster(int i) const = 0;
};

class Shape {
 public:
  virtual ~Shape() = default;
  virtual int GetControlPointsCount() const = 0;
  virtual const Vector4d* GetControlPoints() const = 0;
};

class Blend_Shape_Channel {
 public:
  virtual ~Blend_Shape_Channel() = default;
  virtual int GetTargetShapeCount() const = 0;
  virtual Shape* GetTargetShape(int i) const = 0;
};

class Blend_Shape : public Deformer {
 public:
  int GetDeformerType() const override { return eBlendShape; }
  virtual int GetBlendShapeChannelCount() const = 0;
  virtual Blend_Shape_Channel* GetBlendShapeChannel(int i) const = 0;
};

// A point cache file with named channels of per-frame data.
class Cache {
 public:
  virtual ~Cache() = default;
  virtual int GetChannelIndex(const char* name) const = 0;
  virtual bool OpenFileForRead() = 0;
  virtual void CloseFile() = 0;
  // The count of doubles the channel holds at `time`.
  virtual bool GetDataLength(int channel, double time, unsigned* length) const = 0;
  virtual bool Read(int channel, double time, double* buffer, unsigned length) const = 0;
};

class Vertex_Cache_Deformer : public Deformer {
 public:
  int GetDeformerType() const override { return eVertexCache; }
  virtual bool GetActive() const = 0;        // "Active"
  virtual int GetChannelType() const = 0;    // "ChannelType": 0 positions
  virtual const char* GetChannelName() const = 0;  // "ChannelName"
  virtual Cache* GetCache() const = 0;
};

class Mesh : public Node_Attribute {
 public:
  int GetAttributeType() const override { return eMesh; }
  virtual int GetNodeCount() const = 0;
  virtual Node* GetNode(int i) const = 0;
  virtual int GetPolygonCount() const = 0;
  virtual int GetPolygonSize(int p) const = 0;
  virtual int GetPolygonVertex(int p, int corner) const = 0;
  virtual int GetControlPointsCount() const = 0;
  virtual const Vector4d* GetControlPoints() const = 0;
  // −1 when the topology cannot be repaired, else the count removed.
  virtual int RemoveBadPolygons() = 0;
  virtual bool IsTriangleMesh() const = 0;
  virtual bool GenerateNormals(bool overwrite, bool by_control_point, bool clockwise) = 0;
  virtual bool GetPolygonVertexNormal(int p, int corner, Vector4d& normal) const = 0;
  virtual int GetElementNormalCount() const = 0;
  virtual Layer_Element* GetElementNormal(int i) const = 0;
  virtual int GetElementVertexColorCount() const = 0;
  virtual Layer_Element* GetElementVertexColor(int i) const = 0;
  virtual int GetElementTangentCount() const = 0;
  virtual Layer_Element* GetElementTangent(int i) const = 0;
  virtual int GetElementBinormalCount() const = 0;
  virtual Layer_Element* GetElementBinormal(int i) const = 0;
  virtual int GetElementUVCount() const = 0;
  virtual Layer_Element* GetElementUV(int i) const = 0;
  // The UV index of a corner in the diffuse channel `uv_set`.
  virtual int GetTextureUVIndex(int p, int corner, int uv_set) const = 0;
  virtual int GetDeformerCount(int type) const = 0;
  virtual Deformer* GetDeformer(int i, int type) const = 0;
  virtual int GetDeformerCount() const = 0;
  virtual Deformer* GetDeformer(int i) const = 0;
  virtual int GetShapeCount() const = 0;
};

enum Light_Type { ePoint = 0, eDirectional = 1, eSpot = 2, eArea = 3, eVolume = 4 };

class Light : public Node_Attribute {
 public:
  int GetAttributeType() const override { return eLight; }
  virtual int GetLightType() const = 0;
  virtual Vector4d GetColor() const = 0;
  virtual double GetIntensity() const = 0;
  virtual double GetInnerAngle() const = 0;
  virtual double GetOuterAngle() const = 0;
};

enum Aperture_Mode { eHorizAndVert = 0, eHorizontal = 1, eVertical = 2, eFocalLength = 3 };
enum Aspect_Ratio_Mode { eWindowSize = 0, eFixedRatio = 1, eFixedResolution = 2, eFixedWidth = 3, eFixedHeight = 4 };
// Camera properties an evaluator gives at a time.
enum Camera_Property { eFieldOfView = 0, eFieldOfViewX = 1, eFocalLengthProperty = 2 };

class Camera : public Node_Attribute {
 public:
  int GetAttributeType() const override { return eCamera; }
  virtual int GetApertureMode() const = 0;
  virtual int GetAspectRatioMode() const = 0;
  virtual double GetAspectWidth() const = 0;
  virtual double GetAspectHeight() const = 0;
  virtual double GetPixelRatio() const = 0;
  virtual double GetFilmWidth() const = 0;   // inches
  virtual double GetFilmHeight() const = 0;  // inches
  virtual double GetFilmSqueezeRatio() const = 0;
  virtual double GetNearPlane() const = 0;
  virtual double GetFarPlane() const = 0;
  // The field of view in degrees of a focal length in millimetres.
  virtual double ComputeFieldOfView(double focal_length) const = 0;
};

class Node {
 public:
  virtual ~Node() = default;
  virtual const char* GetName() const = 0;
  virtual bool GetVisibility() const = 0;
  virtual Node* GetParent() const = 0;
  virtual int GetChildCount() const = 0;
  virtual Node* GetChild(int i) const = 0;
  virtual Node_Attribute* GetNodeAttribute() const = 0;
  virtual int GetNodeAttributeCount() const = 0;
  virtual Node_Attribute* GetNodeAttributeByIndex(int i) const = 0;
  virtual Matrix EvaluateGlobalTransform(double time) const = 0;
  // Source pivot set; rotation as Euler angles in degrees (x, y, z order).
  virtual Vector4d GetGeometricTranslation() const = 0;
  virtual Vector4d GetGeometricRotation() const = 0;
  virtual Vector4d GetGeometricScaling() const = 0;
};

class Anim_Curve {
 public:
  virtual ~Anim_Curve() = default;
  virtual int KeyGetCount() const = 0;
  virtual double KeyGetTime(int i) const = 0;  // seconds
};

class Anim_Curve_Node {
 public:
  virtual ~Anim_Curve_Node() = default;
  virtual int GetChannelsCount() const = 0;
  virtual int GetCurveCount(int channel) const = 0;
  virtual Anim_Curve* GetCurve(int channel, int i) const = 0;
};

class Anim_Layer {
 public:
  virtual ~Anim_Layer() = default;
  virtual int GetCurveNodeCount() const = 0;
  virtual Anim_Curve_Node* GetCurveNode(int i) const = 0;
};

class Anim_Stack {
 public:
  virtual ~Anim_Stack() = default;
  virtual const char* GetName() const = 0;
  virtual int GetLayerCount() const = 0;
  virtual Anim_Layer* GetLayer(int i) const = 0;
};

// Evaluates the scene at a time, in the current animation stack.
class Anim_Evaluator {
 public:
  virtual ~Anim_Evaluator() = default;
  virtual Matrix GetNodeGlobalTransform(Node* node, double time) = 0;
  // The time clamped into the current stack's span.
  virtual double ValidateTime(double time) = 0;
  virtual double GetCameraProperty(Camera* camera, int property, double time) = 0;
  // A blend-shape channel's "DeformPercent".
  virtual double GetDeformPercent(Blend_Shape_Channel* channel, double time) = 0;
};

// Time modes: the frame rate of each, a custom rate for eCustom.
enum Time_Mode { eDefaultMode = 0, eFrames120 = 1, eFrames100 = 2, eFrames60 = 3, eFrames50 = 4, eFrames48 = 5,
                 eFrames30 = 6, eFrames30Drop = 7, eNTSCDropFrame = 8, eNTSCFullFrame = 9, ePAL = 10,
                 eFrames24 = 11, eFrames1000 = 12, eFilmFullFrame = 13, eCustom = 14, eFrames96 = 15,
                 eFrames72 = 16, eFrames59dot94 = 17 };

inline double GetFrameRate(int mode) {
  static constexpr double RATES[18] = {30, 120, 100, 60, 50, 48, 30, 30, 29.9700262, 29.9700262, 25, 24, 1000,
                                       23.976, 30, 96, 72, 59.94};
  return mode >= 0 && mode < 18 ? RATES[mode] : 30;
}

class Scene {
 public:
  virtual ~Scene() = default;
  // The scene's global settings.
  virtual Axis_System GetAxisSystem() const = 0;
  // Centimetres per unit of the scene's length unit.
  virtual double GetSystemUnitScaleFactor() const = 0;
  virtual void ConvertScene(const Axis_System& target) = 0;
  virtual int GetTimeMode() const = 0;
  virtual double GetCustomFrameRate() const = 0;
  // Seconds.
  virtual void GetTimelineDefaultTimeSpan(double* start, double* stop) const = 0;
  virtual Node* GetRootNode() const = 0;
  virtual int GetAnimStackCount() const = 0;
  virtual Anim_Stack* GetAnimStack(int i) const = 0;
  virtual void SetCurrentAnimationStack(Anim_Stack* stack) = 0;
  virtual Anim_Evaluator* GetAnimationEvaluator() = 0;
  virtual void Destroy() = 0;
};

class Geometry_Converter {
 public:
  virtual ~Geometry_Converter() = default;
  // The triangulated mesh, in place of `mesh` on its nodes when `replace`.
  virtual Mesh* Triangulate(Mesh* mesh, bool replace, bool legacy) = 0;
  virtual void Destroy() = 0;
};

class Importer {
 public:
  virtual ~Importer() = default;
  virtual bool Initialize(Stream* stream, void* stream_data, int file_format, void* io_settings) = 0;
  // The status of the last step: 0 for success, with its text.
  virtual int GetStatusCode() const = 0;
  virtual const char* GetStatusErrorString() const = 0;
  virtual bool Import(Scene* scene, bool non_blocking) = 0;
  virtual void Destroy() = 0;
};

class Manager {
 public:
  virtual ~Manager() = default;
  virtual Importer* CreateImporter(const char* name) = 0;
  virtual Scene* CreateScene(const char* name) = 0;
  virtual Geometry_Converter* CreateGeometryConverter() = 0;
  // The reader for a file extension, compared without regard to case; −1
  // when there is none.
  virtual int FindReaderIDByExtension(const char* extension) = 0;
  virtual int FindWriterIDByExtension(const char* extension) = 0;
  virtual void Destroy() = 0;
};

// A back end: how the module gets a manager for one import.
struct Back_End {
  std::string_view name;
  Manager* (*create_manager)();
};

}  // namespace fbx::sdk
