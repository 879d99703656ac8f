#version 440 core
// The scattering bloom of one mip level along Z: the emitted light of the
// texels up to "radius" away on either side, each attenuated by the density
// accumulated on the way to it, as a weighted mean. The density is kept
// (the Z pass stores the ambient term of the level-0 ambient image instead,
// which the raymarch reads as its ambient shadow)
#define BLUR_AXIS 2
#define BLUR_STORES_AMBIENT
#include "shaders/Common/mip_blur.glinc"
