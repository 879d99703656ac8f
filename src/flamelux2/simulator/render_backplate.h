#pragma once
// Backplates: a camera's still image or numbered image sequence shown behind
// the simulation. The frame to show is read through the asset manager when
// its path changes (the main thread waits for it) and kept in
// `Backplate_Texture`; every call composites the finished image over it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flamelux2/simulator/texture.h"

namespace qio {
struct Context;
}
namespace qam {
enum class Image_Format : uint16_t;
}

namespace flamelux_simulator {

struct Context;
struct Backplate;

// The file name of frame `index` of the sequence `path` names: the number
// ending the file name's stem (at most 18 digits) plus `index`, zero-padded
// to the number's width. A name without a number gives `path` itself; a
// file name without an extension (no "." after the last "/") gives "".
std::string make_sequence_filename(std::string_view path, int64_t index);

// How many consecutive frames of the sequence exist, counted from the file
// name's own number: 0 when the first does not, 1 for a name without a
// number; 1 for a virtual path ("://") without asking the file system.
int64_t count_sequence_frames(qio::Context* fs, std::string_view path);

// The texture format a decoded image of `format` is uploaded as, or none for
// a format shown only after conversion (or not at all).
std::optional<Internal_Texture_Format> backplate_texture_format(qam::Image_Format format);

// What the backplate's file lost on reading (its reader's warning, such as
// "EXR channels not read, no image layer takes them: Z"), for the panel of
// the camera whose backplate file is `camera_filename`; empty when that file
// lost nothing or is not the one read last.
std::string_view backplate_read_warning(const Context& ctx, std::string_view camera_filename);

// The path of the frame `backplate` shows now (its sequence frame when
// animated, clamped to the frames that exist), empty when there is none.
std::string get_backplate_frame_path(qio::Context* fs, const Backplate& backplate);

// Loads the frame of `sim_ctx.backplate` to show when its path changed and
// composites the image in `target` over it, in place. A frame that cannot be
// read draws nothing and is tried again on the next call.
void backplate_render(Context& ctx, Texture_Name target);

}  // namespace flamelux_simulator
