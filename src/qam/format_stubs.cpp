#include "qam/format_stubs.h"

namespace qam {

namespace {
bool fail_write(Context*, qio::Stream*, void*, uint64_t) { return false; }
void free_nothing(Context*, void*) {}
void* hand_through(Context*, void* object, uint64_t) { return object; }
}  // namespace

bool abc_write_particles(Context* c, qio::Stream* s, void* o, uint64_t f) { return fail_write(c, s, o, f); }
void* particles_retain(Context* c, void* o, uint64_t f) { return hand_through(c, o, f); }
void particles_release(Context* c, void* o) { free_nothing(c, o); }

}  // namespace qam
