#include "flamelux2/simulator/gpu_particles.h"

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/types_enums.h"
#include "gl/gl.h"

namespace flamelux_simulator {

void init_GPU_particles_pool(Context& ctx) {
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  gp.compact_resize_happened = true;
  gp.compact_new_particles = 0;
  gp.compact_blocks_current = 0;
  gp.compact_infinite_new_particle_counter = 0;
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
  dispatch(ctx, Program_Type::Particles_Init, {uint32_t(gp.pool_size), 1, 1}, false);
}

}  // namespace flamelux_simulator
