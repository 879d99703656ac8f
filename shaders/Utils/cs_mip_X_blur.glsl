#version 440 core
// The scattering bloom of one mip level along X: the emitted light of the
// texels up to "radius" away on either side, each attenuated by the density
// accumulated on the way to it, as a weighted mean. The density is kept.
#define BLUR_AXIS 0
#include "shaders/Common/mip_blur.glinc"
