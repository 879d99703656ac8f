// What the four texture checks share: the image uniform of the permutation
// and the counting of NaN and infinite values into the item's 16-byte
// readback slot (NaN count first, then the infinite count).
#pragma QVX name debug_texture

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

void count_nan_inf(vec4 v, uint slot) {
  uint nans = 0u, infs = 0u;
  for (int c = 0; c < CHANNELS; ++c) {
    nans += isnan(v[c]) ? 1u : 0u;
    infs += isinf(v[c]) ? 1u : 0u;
  }
  if (nans != 0u) atomicAdd(b_counts(slot).x, nans);
  if (infs != 0u) atomicAdd(b_counts(slot).y, infs);
}
