// Counts the NaN and infinite values of one level of a texture that GPU work
// has just written (see the debug_texture module).
#pragma QVX name debug_texture_2d
#pragma QVX configuration variant FOR_F16
#pragma QVX specialize FOR_F16 USE_R
#pragma QVX specialize FOR_F16 USE_RG
#pragma QVX specialize FOR_F16 USE_RGBA
#pragma QVX configuration variant FOR_F32
#pragma QVX specialize FOR_F32 USE_R
#pragma QVX specialize FOR_F32 USE_RG
#pragma QVX specialize FOR_F32 USE_RGBA
#pragma QVX uniform image2D(r_f16:r) u_r_f16 when FOR_F16 && USE_R
#pragma QVX uniform image2D(rg_f16:r) u_rg_f16 when FOR_F16 && USE_RG
#pragma QVX uniform image2D(rgba_f16:r) u_rgba_f16 when FOR_F16 && USE_RGBA
#pragma QVX uniform image2D(r_f32:r) u_r_f32 when FOR_F32 && USE_R
#pragma QVX uniform image2D(rg_f32:r) u_rg_f32 when FOR_F32 && USE_RG
#pragma QVX uniform image2D(rgba_f32:r) u_rgba_f32 when FOR_F32 && USE_RGBA
#pragma QVX uniform uint u_slot
#pragma QVX buffer uvec4[] b_counts
#pragma QVX shader compute
#pragma QVX local_size 8 8 1
#pragma QVX import debug_texture

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, SIZE))) return;
  count_nan_inf(imageLoad(IMAGE, p), u_slot);
}
