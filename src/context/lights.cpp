// Lights (point, directional and spot, filtered by the option bits) and
// cameras with their film, field of view, clip planes and tracks.
#include "context/module.h"
#include "context/sdk/matrix.h"

namespace fbx {

namespace {

// Removes the last element again, releasing what it owns.
template <typename T>
void drop_last(Vector<T>& v) {
  // The list must not be empty. Frames are freed before the track list that points to them, or
  // they could no longer be reached. An owning field added to the element types must be released
  // here too.
  T& last = v[v.size - 1];
  for (Keyframe_Animation& k : last.animations_storage) vector_free(k.frames_storage);
  vector_free(last.animations_storage);
  vector_free(last.name_storage);
  v.size -= 1;
}

}  // namespace

// Collects the light nodes, keeps the kinds asked for, then fills a record for each. Finding none
// is an error only when option 11 is set. A light that rd_light refuses is dropped with a warning,
// while failing to append or name one makes the whole call fail.
bool Context::rd_lights(Scene* rec) {
  if (!options[6] && !options[7] && !options[8]) return true;
  Vector<sdk::Node*> nodes;
  // Frees the node list on every return below.
  struct Release {
    Vector<sdk::Node*>& n;
    ~Release() { vector_free(n); }
  } release{nodes};
  if (!collect_nodes_by_attribute(scene->GetRootNode(), sdk::eLight, nodes)) {
    if (!options[11]) return true;
    FBX_LOG(log, FBX_LOG_ERROR, "Scene does not contain any lights");
    return false;
  }
  std::vector<sdk::Node*> accepted;
  for (sdk::Node* node : nodes) {
    const auto* light = static_cast<const sdk::Light*>(node->GetNodeAttribute());
    switch (light->GetLightType()) {
      case sdk::eSpot:
        if (options[6]) accepted.push_back(node);
        break;
      case sdk::ePoint:
        if (options[7]) accepted.push_back(node);
        break;
      case sdk::eDirectional:
        if (options[8]) accepted.push_back(node);
        break;
      case sdk::eArea:
      case sdk::eVolume: FBX_LOG(log, FBX_LOG_WARNING, "Skipping unsupported light \"%s\"", light->GetName()); break;
      // Kinds the switch does not know pass whatever the options say; rd_light then refuses them,
      // so they end in the warning and drop_last.
      default: accepted.push_back(node); break;
    }
  }
  if (accepted.empty()) {
    if (!options[11]) return true;
    FBX_LOG(log, FBX_LOG_ERROR, "Scene does not contain any supported lights");
    return false;
  }
  FBX_LOG(log, FBX_LOG_INFO, "Detected %zu lights", accepted.size());
  for (sdk::Node* node : accepted) {
    // The pointer holds only until the next append, which may move the list.
    Light* light = vector_append(rec->lights_storage);
    if (!light) {
      FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
      return false;
    }
    if (!name_into(light->name_storage, Name_Kind::Light, node->GetNodeAttribute()->GetName())) return false;
    if (!rd_light(node, rec, *light)) {
      FBX_LOG(log, FBX_LOG_WARNING, "Skipping light \"%s\" due to errors", light->name_storage.data);
      drop_last(rec->lights_storage);
    }
  }
  return true;
}

// Fills one record from the node's light. Users of the record must look at kind first: position
// holds the rotation for a directional light and the translation for the other two. The angles are
// set for spots alone.
bool Context::rd_light(sdk::Node* node, Scene* rec, Light& light) {
  const auto* source = static_cast<const sdk::Light*>(node->GetNodeAttribute());
  // Light placement is taken as stored: no unit scale.
  const Transform trs = get_node_trs(node_world_matrix(node));
  const sdk::Vector4d color = source->GetColor();
  for (int k = 0; k < 3; ++k) light.color[k] = float(color.v[k]);
  light.intensity = float(source->GetIntensity());
  switch (source->GetLightType()) {
    case sdk::ePoint:
      light.kind = Light_Kind::Point;
      light.position = trs.translation;
      break;
    case sdk::eDirectional:
      light.kind = Light_Kind::Directional;
      light.position = trs.rotation;
      break;
    case sdk::eSpot:
      light.kind = Light_Kind::Spot;
      light.position = trs.translation;
      light.rotation = trs.rotation;
      light.inner_angle = float(source->GetInnerAngle());
      light.outer_angle = float(source->GetOuterAngle());
      break;
    default: return false;
  }
  if (!options[10]) return true;
  return rd_keyframe_animations(node, rec, light.animations_storage);
}

// Follows the same course as rd_lights, but without a filter by kind: each camera node gets a
// record, which is removed again if rd_camera fails.
bool Context::rd_cameras(Scene* rec) {
  if (!options[9]) return true;
  Vector<sdk::Node*> nodes;
  struct Release {
    Vector<sdk::Node*>& n;
    ~Release() { vector_free(n); }
  } release{nodes};
  if (!collect_nodes_by_attribute(scene->GetRootNode(), sdk::eCamera, nodes)) {
    if (!options[11]) return true;
    FBX_LOG(log, FBX_LOG_ERROR, "Scene does not contain any cameras");
    return false;
  }
  FBX_LOG(log, FBX_LOG_INFO, "Detected %zu cameras", size_t(nodes.size));
  for (sdk::Node* node : nodes) {
    Camera* camera = vector_append(rec->cameras_storage);
    if (!camera) {
      FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
      return false;
    }
    camera->transform = identity_transform();
    if (!name_into(camera->name_storage, Name_Kind::Camera, node->GetNodeAttribute()->GetName())) return false;
    FBX_LOG(log, FBX_LOG_INFO, "  %s", camera->name_storage.data);
    if (!rd_camera(node, rec, *camera)) {
      FBX_LOG(log, FBX_LOG_WARNING, "Skipping camera \"%s\" due to errors", camera->name_storage.data);
      drop_last(rec->cameras_storage);
    }
  }
  return true;
}

// Sets the film data and static view first, then adds one track per take in rec. The takes must
// therefore have been read already; with none, the camera has no tracks.
bool Context::rd_camera(sdk::Node* node, Scene* rec, Camera& camera) {
  auto* source = static_cast<sdk::Camera*>(node->GetNodeAttribute());
  const double w = source->GetAspectWidth(), h = source->GetAspectHeight(), p = source->GetPixelRatio();
  double ratio;
  // The mode decides how the width and height fields are read. In eFixedRatio the width already is
  // the ratio; in eFixedResolution, 1920 by 1080 with a pixel ratio of 1 gives about 1.78.
  switch (source->GetAspectRatioMode()) {
    case sdk::eWindowSize: ratio = w / h; break;
    case sdk::eFixedRatio: ratio = w; break;
    case sdk::eFixedResolution: ratio = p * w / h; break;
    case sdk::eFixedWidth: ratio = p / h; break;
    case sdk::eFixedHeight: ratio = p * w; break;
    default: ratio = 1; break;
  }
  const float aspect = float(ratio);
  double width = source->GetFilmWidth() * source->GetFilmSqueezeRatio() * 25.4;
  double height = source->GetFilmHeight() * 25.4;
  // Written as !(x > 0) so that NaN is caught along with zero and negative sizes. One bad side
  // replaces both.
  if (!(width > 0) || !(height > 0)) {
    FBX_LOG(log, FBX_LOG_WARNING,
            "Camera \"%s\" has malformed dimensions. Continuing but assuming 1920x1080 dimensions.",
            camera.name_storage.data);
    width = 1920;
    height = 1080;
  }
  camera.film_width = float(width);
  camera.film_height = float(height);
  camera.transform = scaled(get_node_trs(node_world_matrix(node)), unit_scale);
  sdk::Anim_Evaluator* evaluator = scene->GetAnimationEvaluator();
  // The infinite time asks the FBX SDK for the value without animation, so this does not hang on
  // the take an earlier camera left current.
  camera.fov = compute_camera_fov(source, evaluator, sdk::TIME_INFINITE, aspect);
  camera.near_plane = float(double(unit_scale) * source->GetNearPlane());
  camera.far_plane = float(double(unit_scale) * source->GetFarPlane());
  const uint64_t takes = rec->animations_storage.size;
  for (uint64_t a = 0; a < takes; ++a) {
    const Animation& take = rec->animations_storage[a];
    Keyframe_Animation* track = vector_append(camera.animations_storage);
    if (!track || !vector_reserve(track->frames_storage, 2 * uint64_t(take.frame_count))) {
      FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
      return false;
    }
    track->id = a;
    // Each frame takes two slots: the camera's transform, then its field of view in the x
    // translation. Frame 3 uses slots 6 and 7, so a reader must step by two. The cap on
    // frame_count in rd_animations keeps the doubled index within 32 bits.
    track->frames_storage.size = 2 * uint64_t(take.frame_count);
    // The second slot of each pair gets only its x translation below; the rest of it must already
    // be a valid transform.
    for (Transform& t : track->frames_storage) t = identity_transform();
    // Must come before the sampling, since the evaluator answers for whichever take is current.
    evaluator = use_take(a);
    float t = take.time_range.beg;
    for (uint32_t f = 0; f < take.frame_count; ++f, t += 1.0f / take.frame_rate) {
      const double at = evaluator->ValidateTime(double(t));
      track->frames_storage[2 * f] = scaled(get_node_trs(evaluator->GetNodeGlobalTransform(node, at)), unit_scale);
      track->frames_storage[2 * f + 1].translation.v[0] = compute_camera_fov(source, evaluator, at, aspect);
    }
  }
  return true;
}

}  // namespace fbx
