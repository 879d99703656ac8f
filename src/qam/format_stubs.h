#pragma once
// The "ABC" writer's procedures: one frame of particles (a qam::Abc_Particles,
// src/qam/abc/particles.h) as an Alembic archive, and the record's shared
// ownership for the write request.
#include <cstdint>

#include "qam/qam.h"

namespace qam {

bool abc_write_particles(Context* ctx, qio::Stream* stream, void* object, uint64_t flags);
// The request's reference to the record: taken when it is made, dropped
// when it is disposed.
void* particles_retain(Context* ctx, void* object, uint64_t flags);
void particles_release(Context* ctx, void* object);

}  // namespace qam
