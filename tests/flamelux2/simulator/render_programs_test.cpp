// The render passes built so far (accelerator pre-pass, backplate
// composite, vorticle display) on small images against CPU models.
#include <gtest/gtest.h>

#include <cmath>

#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/types_enums.h"
#include "sim_test_support.h"

namespace {

using namespace flamelux_simulator;
using P = Program_Type;
using Tex = Texture_Name;
using sim_test::Vec4;
using Programs = sim_test::Programs_Test;

}  // namespace

// Uploads the occupancy by hand, runs the pre-pass once with the volume drawn and once without,
// and compares each pixel's four components with a CPU walk along the same ray.
TEST_F(Programs, PreRaymarchFindsTheOccupiedCellFromBothEnds) {
  build({P::Raytrace_Pre_Raymarch});
  // An 8^3 volume whose 4^3 coarse occupancy holds one occupied cell,
  // covering voxels x 2-3, y 4-5, z 6-7.
  const int volume = 8, coarse = 4, image = 8;
  std::vector<Vec4> occupancy(size_t(coarse * coarse * coarse));
  // The index is x + 4 * (y + 4 * z) = 1 + 4 * (2 + 12) = 57. A coarse cell spans 8 / 4 = 2
  // voxels, so cell (1, 2, 3) starts at voxel (2, 4, 6). The other 63 cells stay zero, which
  // counts as empty.
  occupancy[size_t(1 + coarse * (2 + coarse * 3))] = {0.5f, 0, 0, 0};
  make(Tex::Mip0_Adv, coarse, coarse, coarse, occupancy);
  make(Tex::Render_Accelerator, image, image, 0, std::vector<Vec4>(size_t(image * image)));
  // An orthographic camera looking along +z: pixel (x, y) casts its ray at
  // (x + 0.75, y + 0.75), starting at z = -2.
  set_uniform_vec3(*ctx, P::Raytrace_Pre_Raymarch, "cam_f", {0, 0, 1});
  set_uniform_vec3(*ctx, P::Raytrace_Pre_Raymarch, "cam_r", {1, 0, 0});
  set_uniform_vec3(*ctx, P::Raytrace_Pre_Raymarch, "cam_u", {0, 1, 0});
  set_uniform_vec3(*ctx, P::Raytrace_Pre_Raymarch, "cam_pos", {0.25f, 0.25f, -6});
  set_uniform_bool(*ctx, P::Raytrace_Pre_Raymarch, "use_orthographic", true);
  // With this width the rays of neighbouring pixels lie one voxel apart. The camera position
  // counts from the box centre at 4, so z = -6 is -2 in the box's coordinates.
  set_uniform_f32(*ctx, P::Raytrace_Pre_Raymarch, "orthographic_width", 4);
  set_uniform_f32(*ctx, P::Raytrace_Pre_Raymarch, "scaling", 1);
  set_uniform_vec2(*ctx, P::Raytrace_Pre_Raymarch, "image_size", {float(image), float(image)});
  set_uniform_vec3(*ctx, P::Raytrace_Pre_Raymarch, "volume_size", {float(volume), float(volume), float(volume)});
  set_uniform_vec2(*ctx, P::Raytrace_Pre_Raymarch, "camera_pixel_offset", {0.5f, 0.5f});

  // The model: the box without its outer half voxel is [0.5, 7.5] on each
  // axis; the ray enters at z 0.5 (distance 2.5) and leaves at 7.5 (9.5), and
  // is walked one voxel at a time from either end.
  const auto occupied = [&](float x, float y, float z) {
    // Maps a voxel position to its coarse cell: 5.75 / 8 * 4 = 2.875, which floors to cell 2.
    const auto cell = [&](float v) { return int(std::floor(v / float(volume) * float(coarse))); };
    return occupancy[size_t(cell(x) + coarse * (cell(y) + coarse * cell(z)))][0] > 0;
  };
  // Returns the steps skipped from the front, the steps skipped from the back, and the distances
  // along the ray where the occupied part begins and ends. A ray that misses the inner box, or
  // meets no occupied cell, gives 1e6 in all four.
  const auto model = [&](int px, int py) -> Vec4 {
    const float x = float(px) + 0.75f, y = float(py) + 0.75f, enter = 2.5f, leave = 9.5f;
    if (x < 0.5f || x > 7.5f || y < 0.5f || y > 7.5f) return {1e6f, 1e6f, 1e6f, 1e6f};
    // Seven voxels between the ends make eight samples, at z 0.5 to 7.5 with both ends included.
    // The forward and the backward walk therefore visit the same eight positions, and if the first
    // finds an occupied cell the second does too.
    const int steps = int(leave - enter) + 1;
    for (int first = 0; first < steps; ++first)
      if (occupied(x, y, 0.5f + float(first)))
        for (int last = 0; last < steps; ++last)
          if (occupied(x, y, 7.5f - float(last)))
            return {float(first), float(last), enter + float(first), leave - float(last)};
    return {1e6f, 1e6f, 1e6f, 1e6f};
  };

  for (bool render_volume : {true, false}) {
    SCOPED_TRACE(render_volume ? "volume drawn" : "volume not drawn");
    forget_bindings();
    const Texture_Binding in[] = {{Tex::Mip0_Adv, 0}};
    const Texture_Binding out[] = {{Tex::Render_Accelerator, 0}};
    bind_textures(*ctx, in, out);
    set_uniform_bool(*ctx, P::Raytrace_Pre_Raymarch, "render_volume", render_volume);
    dispatch(*ctx, P::Raytrace_Pre_Raymarch, {uint32_t(image), uint32_t(image), 0}, true);
    const std::vector<Vec4> r = read(Tex::Render_Accelerator);
    int hits = 0;
    for (int py = 0; py < image; ++py)
      for (int px = 0; px < image; ++px) {
        // With the volume not drawn the expected value is 1e9, which differs from the 1e6 of an
        // empty ray, so the two cases can't be mistaken for each other.
        const Vec4 want = render_volume ? model(px, py) : Vec4{1e9f, 1e9f, 1e9f, 1e9f};
        // Counts the rays the model itself takes as hits; 1e6 is not below 1e6. The count checked
        // after the loops keeps the comparison from passing on an image of nothing but misses.
        hits += want[0] < 1e6f;
        const Vec4& got = r[size_t(px + image * py)];
        for (size_t c = 0; c < 4; ++c) {
          // The tolerance is 0.001 for values up to 1 and relative above that, because 1e6 and 1e9
          // can't be held to an absolute 0.001 in a float.
          ASSERT_NEAR(got[c], want[c], 1e-3f * std::max(1.0f, want[c])) << px << "," << py;
        }
      }
    EXPECT_EQ(hits, render_volume ? 4 : 0);  // pixels 2-3 by 4-5; column and row 7 miss the inner box
  }
  // Pixel (2, 4) runs through coarse column (1, 2). The sample at z 6.5, after six steps, is the
  // first in cell 3, at distance 2.5 + 6 = 8.5. From the back z 7.5 is already occupied, so no
  // step is skipped and the end stays at 9.5.
  EXPECT_EQ(model(2, 4), (Vec4{6, 0, 8.5f, 9.5f}));
}

namespace {

// Bilinear filtering as GL does it, transparent black outside the image.
Vec4 sample_border(const std::vector<Vec4>& texels, int w, int h, float u, float v) {
  // Texel centres lie at half integers. For w = 4, u = 0.5 gives x = 1.5, an even mix of texels 1
  // and 2.
  const float x = u * float(w) - 0.5f, y = v * float(h) - 0.5f;
  // The floor matters below zero: u = 0 gives x = -0.5, which must become texel -1 with weight
  // 0.5. A plain cast would truncate to texel 0 and lose the blend with the border.
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const float fx = x - float(x0), fy = y - float(y0);
  const auto at = [&](int i, int j) {
    return i < 0 || j < 0 || i >= w || j >= h ? Vec4{} : texels[size_t(i + w * j)];
  };
  Vec4 out{};
  for (size_t c = 0; c < 4; ++c)
    out[c] = (1 - fy) * ((1 - fx) * at(x0, y0)[c] + fx * at(x0 + 1, y0)[c]) +
             fy * ((1 - fx) * at(x0, y0 + 1)[c] + fx * at(x0 + 1, y0 + 1)[c]);
  return out;
}

}  // namespace

// Runs the pass for a narrow and a wide camera, each with straight and premultiplied plate alpha,
// and rebuilds every pixel on the CPU: find the plate position, sample it, decode it, composite
// and encode again.
TEST_F(Programs, BackplateCompositesUnderTheImagePerPixel) {
  build({P::Render_Backplate});
  const int sw = 8, sh = 6, bw = 4, bh = 2;
  std::vector<Vec4> plate(size_t(bw * bh)), image(size_t(sw * sh));
  // Red rises and green falls from texel to texel, so a flipped or shifted lookup changes the
  // result. Alpha is 1 at texels 0, 3 and 6 and 0.5 elsewhere, which makes the straight and
  // premultiplied cases differ.
  for (size_t i = 0; i < plate.size(); ++i)
    plate[i] = {0.1f * float(i + 1), 0.9f - 0.1f * float(i), 0.5f, i % 3 == 0 ? 1.0f : 0.5f};
  for (size_t i = 0; i < image.size(); ++i)  // some components outside [0, 1], clamped by the pass
    image[i] = {0.03f * float(i) - 0.2f, 0.4f, 1.2f - 0.02f * float(i), i % 4 == 0 ? 0.0f : 0.25f * float(i % 4)};
  const float tex_aspect = float(bw) / float(bh), viewport_aspect = float(sw) / float(sh);

  struct Case {
    float cam_aspect;  // below the image's 2: fitted in height; above: in width
    bool straight;
  };
  for (const Case c : {Case{1.0f, false}, Case{1.0f, true}, Case{3.0f, false}, Case{3.0f, true}}) {
    SCOPED_TRACE(testing::Message() << "camera aspect " << c.cam_aspect << (c.straight ? " straight" : " premultiplied"));
    const float ca = c.cam_aspect;
    // The viewport aspect is 8 / 6 = 1.33. Camera aspect 1 gives scale (1.33, 1) and camera aspect
    // 3 gives (1, 2.25), so one axis is widened and the other stays at 1.
    const std::array<float, 2> scale =
        ca <= viewport_aspect ? std::array<float, 2>{viewport_aspect / ca, 1} : std::array<float, 2>{1, ca / viewport_aspect};
    make(Tex::Backplate_Texture, bw, bh, 0, plate, true, Texture_Addressing_Mode::Border);
    // The pass reads and writes this same slot, so the image is uploaded again for each case;
    // otherwise a case would composite onto the result of the one before.
    make(Tex::Render, sw, sh, 0, image);
    forget_bindings();
    const Texture_Binding in[] = {{Tex::Backplate_Texture, 0}, {Tex::Render, 0}};
    const Texture_Binding out[] = {{Tex::Render, 0}};
    bind_textures(*ctx, in, out);
    set_uniform_f32(*ctx, P::Render_Backplate, "cam_aspect_ratio", ca);
    set_uniform_f32(*ctx, P::Render_Backplate, "tex_aspect_ratio", tex_aspect);
    set_uniform_vec2(*ctx, P::Render_Backplate, "scale", scale);
    set_uniform_vec2(*ctx, P::Render_Backplate, "size", {float(sw), float(sh)});
    set_uniform_bool(*ctx, P::Render_Backplate, "straight_alpha", c.straight);
    dispatch(*ctx, P::Render_Backplate, {uint32_t(sw), uint32_t(sh), 0}, true);
    const std::vector<Vec4> r = read(Tex::Render);

    int outside = 0;
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        const float u = (float(x) + 0.5f) / float(sw), v = (float(y) + 0.5f) / float(sh);
        // The scaling is about the centre: 0.5 maps to 0.5 for any scale. The vertical coordinate
        // is then flipped, so row 0 of the image looks at the far end of the plate's v axis.
        float qx = u * scale[0] - (scale[0] - 1) * 0.5f, qy = 1 - (v * scale[1] - (scale[1] - 1) * 0.5f);
        // The plate's aspect is 2. With camera aspect 1 the offset from the centre doubles in y,
        // so row 0 (v = 0.083, qy = 0.917) lands at 1.33, off the plate. With camera aspect 3 x is
        // stretched by 1.5 instead.
        if (ca < tex_aspect)
          qy = (qy - 0.5f) * (tex_aspect / ca) + 0.5f;
        else
          qx = (qx - 0.5f) * (ca / tex_aspect) + 0.5f;
        outside += qx < 0 || qx > 1 || qy < 0 || qy > 1;
        const Vec4 b = sample_border(plate, bw, bh, qx, qy);
        Vec4 s = image[size_t(x + sw * y)];
        for (float& k : s) k = std::clamp(k, 0.0f, 1.0f);
        Vec4 want{};
        for (size_t k = 0; k < 3; ++k) {
          // The plate colour is decoded with exponent 2.2 first and multiplied by its alpha
          // second. The other order would raise the alpha to 2.2 as well.
          float b_lin = std::pow(b[k], 2.2f);
          if (c.straight) b_lin *= b[3];
          // The image's colour is added without a factor of its own alpha, in both cases: it
          // counts as premultiplied, and the flag concerns the plate alone. The sum is formed in
          // linear values and encoded afterwards.
          want[k] = std::pow(b_lin * (1 - s[3]) + std::pow(s[k], 2.2f), 1 / 2.2f);
        }
        want[3] = b[3] * (1 - s[3]) + s[3];
        const Vec4& got = r[size_t(x + sw * y)];
        for (size_t k = 0; k < 4; ++k) ASSERT_NEAR(got[k], want[k], 2e-3f) << x << "," << y << " component " << k;
      }
    // Each fit leaves bands of the frame outside the image, where only the
    // image itself remains.
    EXPECT_GT(outside, 0);
  }
}

namespace {

struct Vorticle_Record {  // 48 bytes, as the vorticle buffer holds them
  float position[3];
  float size;
  float rotation_axis[3];
  float rotation_velocity;
  float lifetime;
  float current_lifetime;
  float advection_intensity;
  float push_velocity;
};
// The pool is uploaded as raw bytes, so any padding would shift the second record and the fields
// after it.
static_assert(sizeof(Vorticle_Record) == 48);

}  // namespace

// Draws two vorticles with the count at 0, 1 and 2 into a float target and checks for each pixel
// whether it was covered, its distance in alpha and the range of its red.
TEST_F(Programs, VorticlesAtOrBeyondTheCountAreNotDrawn) {
  build({P::Vorticles_Render});
  const int side = 16;
  GLuint target = 0, framebuffer = 0, vertex_array = 0;
  gl::api.CreateTextures(GL_TEXTURE_2D, 1, &target);
  gl::api.TextureStorage2D(target, 1, GL_RGBA32F, side, side);
  gl::api.CreateFramebuffers(1, &framebuffer);
  gl::api.NamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, target, 0);
  // No attributes are set up on it: the draw takes its data from the storage buffer and the
  // uniforms, but a core profile still needs a vertex array bound.
  gl::api.CreateVertexArrays(1, &vertex_array);

  // Voxels of 0.5 units; the grid centre at (4, 4, 4) units. Vorticle 0 lands
  // at (-4, -4, 0), vorticle 1 at (4, 4, 0); both face the camera, which
  // looks down z, each a disc of radius 0.75 x 8 x 0.5 = 3 units.
  const float voxel = 0.5f;
  const std::array<float, 3> centre_pos{4, 4, 4}, cam_pos{0, 0, -10};
  // Positions are in voxels: 0 * 0.5 - 4 = -4 and 16 * 0.5 - 4 = 4. The centres are about 11.3
  // units apart with radius 3, so the discs never overlap and a pixel belongs to at most one of
  // them.
  const Vorticle_Record pool[2] = {{{0, 0, 8}, 8, {0, 0, 1}, 0.5f, 2, 1, 0, 0}, {{16, 16, 8}, 8, {0, 0, 2}, 1, 2, 0, 0, 0}};
  const GLuint vorticles = buffer(pool, sizeof pool);
  // x and y from [-8, 8] to the whole target: one pixel per unit.
  const std::array<float, 16> pvm{0.125f, 0, 0, 0, 0, 0.125f, 0, 0, 0, 0, 0.125f, 0, 0, 0, 0, 1};

  for (int count : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "particles_count " << count);
    // Negative red marks a pixel nothing was drawn to, since a drawn pixel has red of at least
    // 0.25.
    const float clear[4] = {-1, -1, -1, -1};
    gl::api.ClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, clear);
    gl::api.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl::api.Viewport(0, 0, side, side);
    gl::api.BindVertexArray(vertex_array);
    set_uniform_mat4(*ctx, P::Vorticles_Render, "PVM", pvm);
    set_uniform_vec3(*ctx, P::Vorticles_Render, "cam_pos", cam_pos);
    set_uniform_f32(*ctx, P::Vorticles_Render, "display_scale", 1);
    set_uniform_i32(*ctx, P::Vorticles_Render, "particles_count", count);
    set_uniform_f32(*ctx, P::Vorticles_Render, "to_voxel_scale", 1 / voxel);
    set_uniform_f32(*ctx, P::Vorticles_Render, "voxel_size", voxel);
    set_uniform_vec3(*ctx, P::Vorticles_Render, "center_pos", centre_pos);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_VORTICLES, vorticles);
    // Two instances are drawn whatever the count is, so a vorticle beyond the count can be held
    // back by the shader alone.
    gl::api.DrawArraysInstanced(GL_TRIANGLES, 0, 18, 2);
    gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);

    std::vector<Vec4> pixels(size_t(side * side));
    gl::api.GetTextureImage(target, 0, GL_RGBA, GL_FLOAT, GLsizei(pixels.size() * sizeof(Vec4)), pixels.data());
    for (int py = 0; py < side; ++py)
      for (int px = 0; px < side; ++px) {
        const float x = float(px) + 0.5f - 8, y = float(py) + 0.5f - 8;
        const Vec4& got = pixels[size_t(px + side * py)];
        bool drawn = false;
        for (int i = 0; i < 2; ++i) {
          const float cx = pool[i].position[0] * voxel - centre_pos[0], cy = pool[i].position[1] * voxel - centre_pos[1];
          // The distance from the disc's centre in radii, where 1 is the rim. Pixel (4, 4) has its
          // centre at (-3.5, -3.5), 0.71 units from vorticle 0, which gives r = 0.24.
          const float r = std::hypot(x - cx, y - cy) / 3;
          if (i >= count) continue;
          // Within 0.15 units of the rim rasterisation may go either way, so the pixel's own state
          // is taken as the expected one.
          if (std::fabs(r - 1) < 0.05f) {  // on the rim either way
            drawn = drawn || got[0] >= 0;
            continue;
          }
          if (r >= 1) continue;
          drawn = true;
          // Alpha is the distance to the camera in voxels.
          const float distance = std::hypot(x - cam_pos[0], y - cam_pos[1], -cam_pos[2]) / voxel;
          ASSERT_NEAR(got[3], distance, 1e-3f * distance) << px << "," << py;
          ASSERT_GE(got[0], 0.25f - 1e-4f);
          ASSERT_LE(got[0], 1.0f);
          if (r < 0.2f) {
            ASSERT_NEAR(got[0], 0.25f, 1e-4f) << "no ring at the centre";
          }
        }
        // Catches both faults at once: a covered pixel left at the clear value, and a pixel
        // outside the discs or of a vorticle beyond the count that was drawn.
        ASSERT_EQ(got[0] >= 0, drawn) << px << "," << py;
      }
  }
  gl::api.DeleteVertexArrays(1, &vertex_array);
  gl::api.DeleteFramebuffers(1, &framebuffer);
  gl::api.DeleteTextures(1, &target);
}
