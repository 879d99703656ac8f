/*
 * Adapts the particle archive writer and the particles' shared ownership to the asset manager's
 * untyped procedures; the object is cast unchecked, so it must be an Abc_Particles.
 */
#include "qam/format_stubs.h"

#include "qam/abc/ogawa.h"
#include "qam/abc/particles.h"

namespace qam {

bool abc_write_particles(Context*, qio::Stream* stream, void* object, uint64_t) {
  // A missing stream or record fails the write before anything is set up.
  if (stream == nullptr || object == nullptr) return false;
  alembic::Writer_Stream channel;
  alembic::writer_stream_init(channel, stream);
  return write_particles_archive(&channel, *static_cast<const Abc_Particles*>(object));
}

void* particles_retain(Context*, void* object, uint64_t) {
  return object == nullptr ? nullptr : abc_particles_retain(static_cast<Abc_Particles*>(object));
}

void particles_release(Context*, void* object) { abc_particles_release(static_cast<Abc_Particles*>(object)); }

}  // namespace qam
