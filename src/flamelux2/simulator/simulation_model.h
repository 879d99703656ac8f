#pragma once
// Imported models on the simulator's side: turning a loaded scene into the
// asset's takes and cameras and, when the asset holds a model slot, into the
// model's meshes, bones and its region of the model buffer; preparing the
// chosen animation take; freeing an asset with everything it owns; keeping
// the transformed-vertex buffer sized to the occupied slots. Main thread,
// with the GL context current.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/asset_records.h"
#include "qam/fbx_records.h"

namespace flamelux_simulator {

struct Simulation_Context;

// Bytes rounded up to a multiple of 256.
int64_t round256(int64_t bytes);

// The byte size of a model's region for V vertices and B bones: vertices,
// current and previous bone matrices, bone masks, each block rounded up.
int64_t model_region_size(int64_t vertices, int64_t bones);

// Gives each occupied slot, in slot order, its first transformed vertex,
// and replaces the transformed-vertex buffer (zeroed, contents not kept)
// when 64 bytes per vertex, rounded up, differ from its size; the old one
// is let go first, so the two never take the device's memory together.
// False when the driver cannot make the new buffer (GL_OUT_OF_MEMORY): a
// zeroed one of the old size is made again, which holds the slots occupied
// before.
bool resize_transformed_vertices_buffer(Simulation_Context& sim);

// Frees what a mesh owns (never GPU data).
void mesh_fini(Mesh* mesh);

// Frees the asset, its model with its region of the model buffer (the
// vertex block stays while another model of the file reads it) and its
// slot, its cameras and takes, and hands its read request back (a request
// still running is disposed of when it ends). Leaves the node and the
// project's asset map to the caller. A null asset is ignored.
void asset_unimport(Asset* asset);

// Whether two assets name one file: the same host file, unchanged between
// their requests, however each spells it; a name of another mount by its
// spelling.
bool same_file(const Asset& a, const Asset& b);

// Another live asset of the same file whose read, done or running, gives
// what this one asks for (the geometry too when it holds a model slot; a
// vertex-animated model is not shared): the first done one, else the first
// running one; nullptr when there is none.
const Asset* asset_to_share(const Asset& asset);

// A deep copy: every entry and its frames. The copy's frames are freed with
// `free_keyframe_animations`.
std::vector<qam::FBX_Keyframe_Animation> clone_keyframe_animations(
    std::span<const qam::FBX_Keyframe_Animation> tracks);
void free_keyframe_animations(std::vector<qam::FBX_Keyframe_Animation>& tracks);

// Once the asset's read has completed: copies the takes and cameras, builds
// the model and writes its vertices into its region (one buffer write).
// An asset that shares a read waits for it and then copies what it made,
// the model reading the same vertex block; when the read it waited for is
// gone it asks for one of its own. Its buffers are made before anything is
// written into them; a model that is left out (no free slot, no memory for
// its transformed vertices, no room in the model buffer) gives its slot
// back and says why in `model_left_out`. True exactly in the call that
// completed the upload; false for a null asset, a read still running, a
// failed read or a file that is no scene (an image, a volume: the request
// is then given back and `resource` cleared) and every later call. Every
// call that finds the asset uploaded prepares the chosen take when it
// changed.
bool model_upload(Asset* asset);
// The readers whose objects are the scene record a model is made from: the
// FBX, Alembic and OBJ readers. A test that hands scenes over through a
// reader of its own adds that reader's name.
extern std::vector<std::string_view> scene_readers;
bool is_scene_reader(std::string_view format);

// Prepares the take `curr_anim_index` (lowered to the last take; negative
// for none) and records it as `prev_anim_index`: the skeleton's matrices per
// frame, each mesh's track and vertex animation, each camera's transforms
// and fields of view per frame. Called by `model_upload` when the choice
// changed.
void asset_prepare_take(Asset& asset);

}  // namespace flamelux_simulator
