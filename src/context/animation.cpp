// Animation takes: their spans and rates, the node tracks sampled at that
// rate, and vertex animation baked per frame from point caches or blend
// shapes.
#include <cfloat>
#include <cmath>

#include "context/module.h"
#include "context/sdk/matrix.h"

namespace fbx {

namespace {

// Takes longer than this are refused: a stray key far from the others
// would otherwise ask for tracks of billions of frames.
constexpr double MOST_FRAMES = 1048576;
// A baked take of one mesh may not exceed this many bytes.
constexpr double MOST_BAKED_BYTES = 4294967296.0;

// Only the custom mode reads its rate from the scene; for the other modes the library looks it up
// from the mode.
double frame_rate_of(const sdk::Scene* scene, int mode) {
  return mode == sdk::eCustom ? scene->GetCustomFrameRate() : sdk::GetFrameRate(mode);
}

// The frame a time falls in, as whole frames from zero.
double frame_of(double seconds, double rate) { return std::floor(seconds * rate + 1e-6); }

}  // namespace

// Makes the take at index a current for the whole scene and returns the evaluator that then
// samples it. The choice stays in force after the caller is done, so a reader must call this again
// before sampling another take.
sdk::Anim_Evaluator* Context::use_take(uint64_t a) {
  scene->SetCurrentAnimationStack(scene->GetAnimStack(int(a)));
  return scene->GetAnimationEvaluator();
}

// Fills one record per animation stack. The span comes from the keys, or from the scene's default
// timeline when no curve has a key. The other readers size their tracks by the frame_count set
// here, so this must run before them.
bool Context::rd_animations(Scene* rec) {
  const int stacks = scene->GetAnimStackCount();
  if (!vector_reserve(rec->animations_storage, uint64_t(std::max(stacks, 0)))) {
    FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
    return false;
  }
  // The records are all appended before the first is filled, within the room reserved above, so
  // the references taken in the second loop stay valid. The inverted range stands for an empty one
  // until then.
  for (int a = 0; a < stacks; ++a) {
    Animation* take = vector_append(rec->animations_storage);
    take->time_range = {FLT_MAX, -FLT_MAX};
  }
  FBX_LOG(log, FBX_LOG_INFO, "Detected %d animations", stacks);
  const int mode = scene->GetTimeMode();
  for (int a = 0; a < stacks; ++a) {
    Animation& take = rec->animations_storage[uint64_t(a)];
    const sdk::Anim_Stack* stack = scene->GetAnimStack(a);
    if (!stack) return false;
    if (!name_into(take.name_storage, Name_Kind::Animation, stack->GetName())) return false;
    const double rate = frame_rate_of(scene, mode);
    bool any_curve = false;
    double first = 0, last = 0;
    for (int l = 0; l < stack->GetLayerCount(); ++l) {
      const sdk::Anim_Layer* layer = stack->GetLayer(l);
      for (int n = 0; layer && n < layer->GetCurveNodeCount(); ++n) {
        const sdk::Anim_Curve_Node* node = layer->GetCurveNode(n);
        for (int c = 0; node && c < node->GetChannelsCount(); ++c) {
          for (int k = 0; k < node->GetCurveCount(c); ++k) {
            const sdk::Anim_Curve* curve = node->GetCurve(c, k);
            if (!curve) continue;
            const int keys = curve->KeyGetCount();
            // A curve without keys says nothing about the span.
            if (keys <= 0) continue;
            // Key times are snapped down to whole frames with a small allowance for rounding, so
            // 20.9999999 still counts as frame 21. Only the first and last keys are read, which
            // relies on keys being in time order.
            const double f0 = frame_of(curve->KeyGetTime(0), rate);
            const double f1 = frame_of(curve->KeyGetTime(keys - 1), rate);
            first = any_curve ? std::min(first, f0) : f0;
            last = any_curve ? std::max(last, f1) : f1;
            any_curve = true;
          }
        }
      }
    }
    double beg, end;
    if (any_curve) {
      // Back to seconds: keys at 0.5 s and 2 s at 30 fps fall in frames 15 and 60, a span of 1.5 s
      // and, with both ends counted, 46 frames.
      beg = first / rate;
      end = last / rate;
      if (end < beg) std::swap(beg, end);
      take.frame_rate = float(rate);
    } else {
      scene->GetTimelineDefaultTimeSpan(&beg, &end);
      take.frame_rate = float(rate);
    }
    take.time_range = {float(beg), float(end)};
    take.duration = take.time_range.end - take.time_range.beg;
    // Counted in 64 bits: far keys must not wrap into a plausible count.
    const double frames = double(std::round(take.frame_rate * take.duration)) + 1;
    // With keyed curves a zero rate has become 0/0 by now, which isfinite refuses; a span running
    // backwards by half a frame or more gives a count below 1. The check must precede the cast,
    // since converting an out-of-range double to uint32_t is undefined.
    if (!std::isfinite(frames) || frames < 1 || frames > MOST_FRAMES) {
      FBX_LOG(log, FBX_LOG_ERROR, "Animation \"%s\" has too many frames", take.name_storage.data);
      return false;
    }
    take.frame_count = uint32_t(frames);
    FBX_LOG(log, FBX_LOG_INFO, "  %s (%fs @ %f fps)", take.name_storage.data, double(take.duration),
            double(take.frame_rate));
  }
  return true;
}

// Brings tracks to one per take, tracks[a] belonging to take a, then samples the node's global
// transform for each frame. A list that already holds tracks is reused: surplus ones are freed and
// the rest overwritten.
bool Context::rd_keyframe_animations(sdk::Node* node, Scene* rec, Vector<Keyframe_Animation>& tracks) {
  if (!options[10]) return true;
  const uint64_t takes = rec->animations_storage.size;
  for (uint64_t a = tracks.size; a > takes; --a) vector_free(tracks[a - 1].frames_storage);
  if (tracks.size > takes) tracks.size = takes;
  const sdk::Matrix offset = geometric_offset(node);
  for (uint64_t a = 0; a < takes; ++a) {
    if (a >= tracks.size && !vector_append(tracks)) {
      FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
      return false;
    }
    const Animation& take = rec->animations_storage[a];
    // Taken only after the append above, which may move the tracks and leave an earlier reference
    // dangling.
    Keyframe_Animation& track = tracks[a];
    track.id = a;
    if (!vector_reserve(track.frames_storage, take.frame_count)) {
      FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
      return false;
    }
    track.frames_storage.size = take.frame_count;
    sdk::Anim_Evaluator* evaluator = use_take(a);
    float t = take.time_range.beg;
    for (uint32_t f = 0; f < take.frame_count; ++f) {
      // The offset is multiplied on the right, so it acts in the node's own space before the
      // global transform.
      const double at = evaluator->ValidateTime(double(t));
      track.frames_storage[f] = scaled(get_node_trs(evaluator->GetNodeGlobalTransform(node, at) * offset), unit_scale);
      t += 1.0f / take.frame_rate;
    }
  }
  return true;
}

namespace {

// The first usable point cache of the mesh, opened; null when none.
sdk::Cache* open_point_cache(const sdk::Mesh* mesh, int* channel) {
  // Deformers that are inactive, lack a cache or name an unknown channel are passed over. The
  // first one left decides: if its file does not open, the result is null and later deformers are
  // not tried. The channel is meaningful only when a cache is returned.
  for (int d = 0; d < mesh->GetDeformerCount(); ++d) {
    const sdk::Deformer* deformer = mesh->GetDeformer(d);
    if (!deformer || deformer->GetDeformerType() != sdk::eVertexCache) continue;
    const auto* vc = static_cast<const sdk::Vertex_Cache_Deformer*>(deformer);
    sdk::Cache* cache = vc->GetCache();
    if (!vc->GetActive() || vc->GetChannelType() != 0 || !cache) continue;
    *channel = cache->GetChannelIndex(vc->GetChannelName());
    if (*channel == -1) continue;
    return cache->OpenFileForRead() ? cache : nullptr;
  }
  return nullptr;
}

// Gives v exactly n value-initialised elements, overwriting what it held. The baking below counts
// on this, because corners it passes over are never written again.
template <typename T>
bool zeroed(Vector<T>& v, uint64_t n) {
  if (!vector_reserve(v, n)) return false;
  v.size = n;
  for (T& x : v) x = T{};
  return true;
}

}  // namespace

// Bakes the mesh per take as loose corners, three per polygon, so the mesh must be triangulated
// and out must already hold its vertices and control_points map. Only positions move; the other
// channels are copied from the static vertices into each frame.
bool Context::rd_mesh_vertex_animations(sdk::Mesh* mesh, Mesh& out, Scene* rec) {
  if (!options[10]) return true;
  const bool skinned = mesh->GetDeformerCount(sdk::eSkin) > 0;
  const int points = std::max(mesh->GetControlPointsCount(), 0);
  const sdk::Vector4d* control_points = mesh->GetControlPoints();
  const int polygons = std::max(mesh->GetPolygonCount(), 0);
  const uint64_t corners = 3 * uint64_t(polygons);
  const Vertices& own = out.vertex_storage;
  std::vector<Vector4> base(static_cast<size_t>(points)), moved(static_cast<size_t>(points));
  for (int i = 0; i < points; ++i)
    base[size_t(i)] = {{float(control_points[i].v[0]), float(control_points[i].v[1]), float(control_points[i].v[2]), 1}};
  // Bytes one baked frame holds: positions always, the rest as asked.
  double bytes_per_corner = sizeof(Vector4) * (1.0 + options[3] + options[2] + options[1]) +
                            (options[4] ? 4 * sizeof(UV) : 0.0) +
                            (skinned ? sizeof(Bone_Weights) + sizeof(Bone_Indices) : 0.0);
  for (uint64_t a = 0; a < rec->animations_storage.size; ++a) {
    const Animation& take = rec->animations_storage[a];
    sdk::Anim_Evaluator* evaluator = use_take(a);
    int channel = -1;
    sdk::Cache* cache = open_point_cache(mesh, &channel);
    // A take with neither source adds no entry, so an entry's index may differ from its take's; id
    // keeps the link.
    if (!cache && mesh->GetShapeCount() <= 0) continue;
    // Closes the cache on every way out of this iteration, the failure returns included.
    struct Close {
      sdk::Cache* c;
      ~Close() {
        if (c) c->CloseFile();
      }
    } close{cache};
    // Multiplied as doubles so that a huge product cannot wrap below the limit. With positions
    // alone, at 16 bytes a corner, 1000 frames of 100,000 triangles need 4.8 billion bytes and are
    // refused.
    if (double(take.frame_count) * double(corners) * bytes_per_corner > MOST_BAKED_BYTES) {
      FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
      return false;
    }
    FBX_LOG(log, FBX_LOG_INFO, "Baking %d frames of vertex animation for mesh \"%s\"", int(take.frame_count),
            out.name_storage.data);
    Vertex_Animation* baked = vector_append(out.vertex_animation_storage);
    if (!baked || !vector_reserve(baked->frames_storage, take.frame_count)) {
      FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
      return false;
    }
    baked->id = a;
    unsigned cache_length = 0;
    // The cache must hold three values per control point, 300 for 100 points. If it does not, or a
    // read fails, the frame keeps the base positions; blend shapes are not consulted once a cache
    // is open.
    const bool cache_fits = cache && cache->GetDataLength(channel, 0, &cache_length) &&
                            uint64_t(cache_length) == 3 * uint64_t(points);
    std::vector<double> cache_data(cache_fits ? cache_length : 0);
    float t = take.time_range.beg;
    for (uint32_t f = 0; f < take.frame_count; ++f, t += 1.0f / take.frame_rate) {
      // Each frame starts again from base, since shape offsets are added onto moved and would
      // otherwise pile up from frame to frame.
      moved = base;
      if (cache) {
        if (cache_fits && cache->Read(channel, double(t), cache_data.data(), cache_length))
          for (int i = 0; i < points; ++i)
            moved[size_t(i)] = {{float(cache_data[3 * size_t(i)]), float(cache_data[3 * size_t(i) + 1]),
                                 float(cache_data[3 * size_t(i) + 2]), 1}};
      } else {
        for (int d = 0; d < mesh->GetDeformerCount(sdk::eBlendShape); ++d) {
          const auto* shapes = static_cast<const sdk::Blend_Shape*>(mesh->GetDeformer(d, sdk::eBlendShape));
          for (int c = 0; shapes && c < shapes->GetBlendShapeChannelCount(); ++c) {
            sdk::Blend_Shape_Channel* ch = shapes->GetBlendShapeChannel(c);
            const int n = ch ? ch->GetTargetShapeCount() : 0;
            // In-between shapes are not read: the last target alone.
            const sdk::Shape* target = n > 0 ? ch->GetTargetShape(n - 1) : nullptr;
            if (!target || target->GetControlPointsCount() != points || !target->GetControlPoints()) continue;
            const float w = float(evaluator->GetDeformPercent(ch, double(t)) * 0.01);
            const sdk::Vector4d* goal = target->GetControlPoints();
            // Offsets are measured from base, not from moved, so channels add up independently: a
            // base of 1 with goals 3 at 50 percent and 5 at 25 percent gives 1 + 1 + 1 = 3.
            for (int i = 0; i < points; ++i)
              for (int k = 0; k < 3; ++k)
                moved[size_t(i)].v[k] += w * (float(goal[i].v[k]) - base[size_t(i)].v[k]);
          }
        }
      }
      Vertices* frame = vector_append(baked->frames_storage);
      bool ok = frame && zeroed(frame->positions_storage, corners) &&
                (!options[3] || zeroed(frame->tangents_storage, corners)) &&
                (!options[2] || zeroed(frame->normals_storage, corners)) &&
                (!options[1] || zeroed(frame->colors_storage, corners)) &&
                (!skinned || (zeroed(frame->bone_weights_storage, corners) &&
                              zeroed(frame->bone_indices_storage, corners)));
      for (int j = 0; j < 4 && ok && options[4]; ++j) ok = zeroed(frame->uvs_storage[j], corners);
      if (!ok) {
        FBX_LOG(log, FBX_LOG_ERROR, "Out of memory");
        return false;
      }
      for (int p = 0; p < polygons; ++p)
        for (int c = 0; c < 3; ++c) {
          const uint64_t k = 3 * uint64_t(p) + uint64_t(c);
          const int cp = mesh->GetPolygonVertex(p, c);
          // One vertex stands for each control point, so corners sharing a point get the same
          // attributes. A corner without a vertex keeps its zeros.
          auto it = out.control_points.find(cp);
          if (cp < 0 || cp >= points || it == out.control_points.end()) continue;
          const uint32_t v = it->second;
          frame->positions_storage[k] = moved[size_t(cp)];
          if (options[3] && v < own.tangents_storage.size) frame->tangents_storage[k] = own.tangents_storage[v];
          if (options[2] && v < own.normals_storage.size) frame->normals_storage[k] = own.normals_storage[v];
          if (options[1] && v < own.colors_storage.size) frame->colors_storage[k] = own.colors_storage[v];
          // Channels the mesh lacks stay zero.
          for (int j = 0; j < 4 && options[4]; ++j)
            if (v < own.uvs_storage[j].size) frame->uvs_storage[j][k] = own.uvs_storage[j][v];
          // The size of the weights guards both copies, so weights and indices must have equal
          // length.
          if (skinned && v < own.bone_weights_storage.size) {
            frame->bone_weights_storage[k] = own.bone_weights_storage[v];
            frame->bone_indices_storage[k] = own.bone_indices_storage[v];
          }
        }
    }
  }
  return true;
}

}  // namespace fbx
