// Skinning: the first skin of each mesh becomes up to four normalised
// influences per vertex and a run of bones in the model's one skeleton; the
// skeleton is then sampled once per take.
#include <cmath>

#include "context/module.h"
#include "context/sdk/matrix.h"

namespace fbx {

// Appends one bone per cluster, gathers influences per output vertex, links parents, then trims
// and normalises the weights. On entry bone_nodes must be as long as the skeleton's bone list,
// because both are indexed by the same bone number here and in rd_skeletal_animations.
bool Context::rd_mesh_skinning_data(sdk::Mesh* mesh, Model& model, Mesh& out, Control_Point_Vertices& cp_vertices) {
  const char* name = out.name_storage.data;
  const int skins = mesh->GetDeformerCount(sdk::eSkin);
  if (skins == 0) {
    // options[11] makes a missing skin an error; without it an unskinned mesh passes through
    // untouched.
    if (!options[11]) return true;
    FBX_LOG(log, FBX_LOG_ERROR, "No skinning data found for mesh \"%s\"", name);
    return false;
  }
  if (skins >= 2)
    FBX_LOG(log, FBX_LOG_WARNING, "More than one skin found in mesh \"%s\". Continuing but only using the first skin.",
            name);
  else
    FBX_LOG(log, FBX_LOG_INFO, "Reading skinning data for mesh \"%s\".", name);
  const auto* skin = static_cast<const sdk::Skin*>(mesh->GetDeformer(0, sdk::eSkin));
  // A null skin counts as linear with no clusters, so the mesh is still marked skinned, with no
  // influences on its vertices.
  switch (skin ? skin->GetSkinningType() : sdk::eLinear) {
    case sdk::eDualQuaternion:
      FBX_LOG(log, FBX_LOG_ERROR, "Unsupported: Dual Quaternion skinning in mesh \"%s\".", name);
      return false;
    case sdk::eBlend:
      FBX_LOG(log, FBX_LOG_WARNING,
              "Unsupported: Blend skinning in mesh \"%s\". Continuing but treating as Linear skinning.", name);
      break;
    default: break;
  }
  Skeleton& skeleton = model.skeleton_storage;
  // Only the first skinned mesh resets the skeleton; later ones append to it.
  if (!model.has_skeleton) {
    skeleton = {};
    model.has_skeleton = 1;
  }
  // Bones of earlier meshes lie below base. With 3 already present, this mesh's clusters 0 and 1
  // become bones 3 and 4.
  const uint64_t base = skeleton.bones_storage.size;
  const uint64_t vertex_count = out.vertex_storage.positions_storage.size;
  std::vector<std::vector<uint32_t>> influence_bones(vertex_count);
  std::vector<std::vector<float>> influence_weights(vertex_count);
  // Local to this call, so a parent is found only among the bones of the same skin.
  std::unordered_map<const sdk::Node*, uint32_t> node_bones;
  const int clusters = skin ? skin->GetClusterCount() : 0;
  for (int c = 0; c < clusters; ++c) {
    const uint32_t b = uint32_t(base + uint64_t(c));
    const sdk::Cluster* cluster = skin->GetCluster(c);
    sdk::Node* link = cluster ? cluster->GetLink() : nullptr;
    if (!link) {
      FBX_LOG(log, FBX_LOG_ERROR, "No node is linked to cluster \"%s\"", cluster ? cluster->GetName() : "");
      return false;
    }
    // The other link modes are all treated alike, since weights are normalised below.
    if (cluster->GetLinkMode() == sdk::eAdditive) {
      FBX_LOG(log, FBX_LOG_ERROR, "Unsupported link mode for joint \"%s\"", link->GetName());
      return false;
    }
    Bone* bone = vector_append(skeleton.bones_storage);
    if (!bone) {
      FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
      return false;
    }
    *bone = Bone{};
    if (!name_into(bone->name_storage, Name_Kind::Bone, link->GetName())) return false;
    const sdk::Matrix m = cluster->GetTransformMatrix(), l = cluster->GetTransformLinkMatrix();
    // The cluster's transform acts first, then the inverse of the link's. If the link matrix is
    // singular, its inverse is the identity and the first transform remains alone.
    bone->inv_bind_pose = get_node_trs(sdk::inverse(l) * m);
    bone->global_transform = scaled(get_node_trs(l), unit_scale);
    const int n = cluster->GetControlPointIndicesCount();
    const int* indices = cluster->GetControlPointIndices();
    const double* weights = cluster->GetControlPointWeights();
    for (int k = 0; k < n && indices && weights; ++k) {
      // The test is written as !(w > 0) so that NaN is dropped along with zero and negative
      // weights. This also keeps the later sum above zero.
      const float w = float(weights[k]);
      // Indices outside the control points name no vertex.
      if (!(w > 0) || indices[k] < 0 || size_t(indices[k]) >= cp_vertices.size()) continue;
      // One control point may have become several output vertices, and each takes the same
      // influence.
      for (uint32_t v : cp_vertices[size_t(indices[k])]) {
        influence_bones[v].push_back(b);
        influence_weights[v].push_back(w);
      }
    }
    // If two clusters share a link, the first bone stays the one that children find as parent.
    node_bones.try_emplace(link, b);
    sdk::Node** slot = vector_append(bone_nodes);
    if (!slot) {
      FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
      return false;
    }
    *slot = link;
  }
  // Parents need a second pass because a parent's cluster may come after its child's.
  for (int c = 0; c < clusters; ++c) {
    Bone& bone = skeleton.bones_storage[base + uint64_t(c)];
    // Climbs past nodes without an attribute or of other types, and stops at a null node or the
    // nearest skeleton node. If that skeleton node is no bone of this skin, the search still ends:
    // a hand under an unlinked forearm does not attach to a linked upper arm.
    for (const sdk::Node* up = bone_nodes[base + uint64_t(c)]->GetParent(); up; up = up->GetParent()) {
      const sdk::Node_Attribute* attribute = up->GetNodeAttribute();
      if (!attribute) continue;
      if (attribute->GetAttributeType() == sdk::eNull) break;
      if (attribute->GetAttributeType() != sdk::eSkeleton) continue;
      auto it = node_bones.find(up);
      if (it != node_bones.end()) bone.parent = int32_t(it->second);
      break;
    }
  }
  size_t most = 0;
  bool reduced = false;
  for (uint64_t v = 0; v < vertex_count; ++v) {
    std::vector<uint32_t>& bones = influence_bones[v];
    std::vector<float>& weights = influence_weights[v];
    most = std::max(most, weights.size());
    // Drops the smallest weight until four remain, erasing from both lists to keep them paired.
    // Weights 0.4, 0.3, 0.15, 0.1 and 0.05 lose the 0.05, and dividing by the remaining sum 0.95
    // turns 0.4 into about 0.421.
    while (weights.size() > 4) {
      size_t smallest = 0;
      for (size_t i = 1; i < weights.size(); ++i)
        if (weights[i] < weights[smallest]) smallest = i;
      weights.erase(weights.begin() + std::ptrdiff_t(smallest));
      bones.erase(bones.begin() + std::ptrdiff_t(smallest));
      reduced = true;
    }
    // A vertex without influences would divide by zero below, so it keeps its empty list.
    if (weights.empty()) continue;
    float sum = 0;
    for (float w : weights) sum += w;
    const float scale = 1.0f / sum;
    for (float& w : weights) w *= scale;
  }
  if (reduced)
    FBX_LOG(log, FBX_LOG_WARNING,
            "Too many skinning influences (%zu) per bone in mesh \"%s\". Continuing but influences have been reduced "
            "to a maximum of %d vertices per bone.",
            most, name, 4);
  Vertices& vertices = out.vertex_storage;
  if (!vector_reserve(vertices.bone_weights_storage, vertex_count) ||
      !vector_reserve(vertices.bone_indices_storage, vertex_count)) {
    FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
    return false;
  }
  // The size is set directly after reserving, so the loop below must assign every element.
  vertices.bone_weights_storage.size = vertices.bone_indices_storage.size = vertex_count;
  for (uint64_t v = 0; v < vertex_count; ++v) {
    Bone_Weights& w = vertices.bone_weights_storage[v];
    Bone_Indices& b = vertices.bone_indices_storage[v];
    w = {};
    b = {};
    // The trimming above guarantees at most four entries, which keeps i within the fixed lanes.
    for (size_t i = 0; i < influence_weights[v].size(); ++i) {
      w.w[i] = influence_weights[v][i];
      b.i[i] = influence_bones[v][i];
    }
  }
  out.skinned = 1;
  return true;
}

// Run this after the model's meshes have added their bones, since the bone count fixes the frame
// layout. Each take in rec gets one track, and with no takes it succeeds without adding any.
bool Context::rd_skeletal_animations(Model& model, Scene* rec) {
  if (!options[10]) return true;
  if (scene->GetAnimStackCount() == 0 && options[11]) {
    FBX_LOG(log, FBX_LOG_ERROR, "Scene contains no animations");
    return false;
  }
  if (!model.has_skeleton) {
    if (!options[11]) return true;
    FBX_LOG(log, FBX_LOG_ERROR, "Model does not contain a skeleton. Continuing but ignoring model for skinning.");
    return false;
  }
  Skeleton& skeleton = model.skeleton_storage;
  const uint64_t bones = skeleton.bones_storage.size;
  for (uint64_t a = 0; a < rec->animations_storage.size; ++a) {
    const Animation& take = rec->animations_storage[a];
    Keyframe_Animation* track = vector_append(skeleton.animations_storage);
    // The cast widens the product to 64 bits before multiplying.
    if (!track || !vector_reserve(track->frames_storage, uint64_t(take.frame_count) * bones)) {
      FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
      return false;
    }
    track->id = a;
    track->frames_storage.size = uint64_t(take.frame_count) * bones;
    for (Transform& t : track->frames_storage) t = identity_transform();
    sdk::Anim_Evaluator* evaluator = use_take(a);
    for (uint64_t i = 0; i < bones; ++i) {
      sdk::Node* node = bone_nodes[i];
      // Multiplied on the right, the offset acts before the node's global transform. It does not
      // depend on time, so once per bone is enough.
      const sdk::Matrix offset = geometric_offset(node);
      // Restarts for each bone, so that all bones sample a given frame at the same time. From 1 s
      // at 30 frames per second, frame 3 falls at about 1.1 s.
      float t = take.time_range.beg;
      for (uint64_t f = 0; f < take.frame_count; ++f) {
        // Skeleton tracks may run past the take's end: no clamping.
        track->frames_storage[f * bones + i] =
            scaled(get_node_trs(evaluator->GetNodeGlobalTransform(node, double(t)) * offset), unit_scale);
        t += 1.0f / take.frame_rate;
      }
    }
  }
  return true;
}

}  // namespace fbx
