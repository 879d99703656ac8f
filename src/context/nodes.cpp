// Transforms, fields of view and scene-graph searches over the facade.
#include <cmath>

#include "context/module.h"
#include "context/sdk/matrix.h"

namespace fbx {

// Splits a matrix into float parts. The fourth lanes of translation and scale are set to 1, and
// the quaternion is normalized again after narrowing to float.
Transform get_node_trs(const sdk::Matrix& m) {
  const sdk::Vector4d t = sdk::get_t(m), q = sdk::get_q(m), s = sdk::get_s(m);
  Transform r;
  r.translation = {{float(t.v[0]), float(t.v[1]), float(t.v[2]), 1}};
  r.rotation = normalize4({{float(q.v[0]), float(q.v[1]), float(q.v[2]), float(q.v[3])}});
  r.scale = {{float(s.v[0]), float(s.v[1]), float(s.v[2]), 1}};
  return r;
}

// With a unit scale of 0.01 a translation of (250, 0, 0, 1) becomes (2.5, 0, 0, 0.01). Rotation
// has no length unit and stays as it is.
Transform scaled(Transform t, float unit_scale) {
  for (int k = 0; k < 4; ++k) {
    t.translation.v[k] *= unit_scale;
    t.scale.v[k] *= unit_scale;
  }
  return t;
}

// The geometric transform moves only what is attached to the node; its children do not inherit it.
sdk::Matrix geometric_offset(const sdk::Node* node) {
  return sdk::matrix_from_trs(node->GetGeometricTranslation(), node->GetGeometricRotation(),
                              node->GetGeometricScaling());
}

sdk::Matrix node_world_matrix(const sdk::Node* node) {
  // The offset stands on the right, so it acts on the mesh before the node's global transform. The
  // infinite time asks for the default pose, not a moment of a take.
  return node->EvaluateGlobalTransform(sdk::TIME_INFINITE) * geometric_offset(node);
}

float compute_camera_fov(sdk::Camera* camera, sdk::Anim_Evaluator* evaluator, double time, float aspect) {
  switch (camera->GetApertureMode()) {
    case sdk::eHorizAndVert: return float(evaluator->GetCameraProperty(camera, sdk::eFieldOfViewX, time));
    case sdk::eHorizontal: return float(evaluator->GetCameraProperty(camera, sdk::eFieldOfView, time));
    case sdk::eVertical: {
      const float fov = float(evaluator->GetCameraProperty(camera, sdk::eFieldOfView, time));
      // Converts to radians, divides the tangent of the half angle by the aspect, and returns to
      // degrees. For 90 degrees and aspect 2: tan 45 is 1, halved to 0.5, whose arctangent is
      // about 26.57, giving about 53.13.
      return 2.0f * atanf(tanf(fov * 0.017453292f * 0.5f) / aspect) * 57.29578f;
    }
    case sdk::eFocalLength:
      return float(camera->ComputeFieldOfView(
          float(evaluator->GetCameraProperty(camera, sdk::eFocalLengthProperty, time))));
    default: return 0;
  }
}

// Looks at a node's default attribute only and does not search below a match, so a matching node
// nested under another is not listed.
bool collect_nodes_by_attribute(sdk::Node* node, int type, Vector<sdk::Node*>& list) {
  if (!node) return false;
  const sdk::Node_Attribute* attribute = node->GetNodeAttribute();
  if (attribute && attribute->GetAttributeType() == type) {
    if (sdk::Node** slot = vector_append(list)) *slot = node;
    return true;
  }
  bool found = false;
  // The recursive call stands left of the `||` so that it runs for every child; the other way
  // round, the search would stop at the first match.
  for (int i = 0; i < node->GetChildCount(); ++i) found = collect_nodes_by_attribute(node->GetChild(i), type, list) || found;
  return found;
}

void collect_mesh_attributes(sdk::Node* node, std::set<sdk::Mesh*>& set) {
  if (!node) return;
  for (int i = 0; i < node->GetNodeAttributeCount(); ++i) {
    sdk::Node_Attribute* attribute = node->GetNodeAttributeByIndex(i);
    // The type test is what makes the downcast valid. Inserting into a set leaves one entry for a
    // mesh shared by many nodes.
    if (attribute && attribute->GetAttributeType() == sdk::eMesh) set.insert(static_cast<sdk::Mesh*>(attribute));
  }
  for (int i = 0; i < node->GetChildCount(); ++i) collect_mesh_attributes(node->GetChild(i), set);
}

bool Context::name_into(Vector<char>& storage, Name_Kind kind, const char* text) {
  const std::string name = names.make_unique_name(kind, text);
  if (set_string(storage, name.data(), name.size())) return true;
  FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
  return false;
}

}  // namespace fbx
