#pragma once
// Format procedures whose formats are not built yet. Each read and write
// fails, so a request for such a format ends MALFORMED; the slots they hold in
// the format registry are their final ones.
#include <cstdint>

#include "qam/qam.h"

namespace qam {

bool abc_write_particles(Context* ctx, qio::Stream* stream, void* object, uint64_t flags);
// The particle writer shares the caller's particle set. Until that type
// exists it hands the object through and releases nothing.
void* particles_retain(Context* ctx, void* object, uint64_t flags);
void particles_release(Context* ctx, void* object);

}  // namespace qam
