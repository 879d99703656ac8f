// Counts the NaN and infinite values of one level of a texture that GPU work
// has just written: the NaN count goes to the first word of the item's
// 16-byte readback slot, the infinite count to the second.
#pragma QVX name debug_texture_cm
#pragma QVX configuration variant FOR_F16
#pragma QVX specialize FOR_F16 USE_R
#pragma QVX specialize FOR_F16 USE_RG
#pragma QVX specialize FOR_F16 USE_RGBA
#pragma QVX configuration variant FOR_F32
#pragma QVX specialize FOR_F32 USE_R
#pragma QVX specialize FOR_F32 USE_RG
#pragma QVX specialize FOR_F32 USE_RGBA
#pragma QVX uniform imageCM(r_f16:r) u_r_f16 when FOR_F16 && USE_R
#pragma QVX uniform imageCM(rg_f16:r) u_rg_f16 when FOR_F16 && USE_RG
#pragma QVX uniform imageCM(rgba_f16:r) u_rgba_f16 when FOR_F16 && USE_RGBA
#pragma QVX uniform imageCM(r_f32:r) u_r_f32 when FOR_F32 && USE_R
#pragma QVX uniform imageCM(rg_f32:r) u_rg_f32 when FOR_F32 && USE_RG
#pragma QVX uniform imageCM(rgba_f32:r) u_rgba_f32 when FOR_F32 && USE_RGBA
#pragma QVX uniform uint u_slot
#pragma QVX buffer uvec4[] b_counts
#pragma QVX shader compute
#pragma QVX local_size 8 8 1

#if defined(FOR_F16) && defined(USE_R)
#define IMAGE u_r_f16
#define CHANNELS 1
#elif defined(FOR_F16) && defined(USE_RG)
#define IMAGE u_rg_f16
#define CHANNELS 2
#elif defined(FOR_F16)
#define IMAGE u_rgba_f16
#define CHANNELS 4
#elif defined(USE_R)
#define IMAGE u_r_f32
#define CHANNELS 1
#elif defined(USE_RG)
#define IMAGE u_rg_f32
#define CHANNELS 2
#else
#define IMAGE u_rgba_f32
#define CHANNELS 4
#endif
#define SIZE imageSize(IMAGE)

void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(p, ivec3(SIZE, 6)))) return;
  vec4 v = imageLoad(IMAGE, p);
  uint nans = 0u, infs = 0u;
  for (int c = 0; c < CHANNELS; ++c) {
    nans += isnan(v[c]) ? 1u : 0u;
    infs += isinf(v[c]) ? 1u : 0u;
  }
  if (nans != 0u) atomicAdd(b_counts[u_slot].x, nans);
  if (infs != 0u) atomicAdd(b_counts[u_slot].y, infs);
}
