#include "qam/format_stubs.h"

namespace qam {

namespace {
bool fail_read(Context*, qio::Stream*, uint64_t, void**) { return false; }
bool fail_write(Context*, qio::Stream*, void*, uint64_t) { return false; }
void free_nothing(Context*, void*) {}
void* hand_through(Context*, void* object, uint64_t) { return object; }
}  // namespace

bool abc_read(Context* c, qio::Stream* s, uint64_t f, void** o) { return fail_read(c, s, f, o); }
bool fbx_read(Context* c, qio::Stream* s, uint64_t f, void** o) { return fail_read(c, s, f, o); }
void abc_free(Context* c, void* o) { free_nothing(c, o); }
void fbx_free(Context* c, void* o) { free_nothing(c, o); }

bool abc_write_particles(Context* c, qio::Stream* s, void* o, uint64_t f) { return fail_write(c, s, o, f); }
void* particles_retain(Context* c, void* o, uint64_t f) { return hand_through(c, o, f); }
void particles_release(Context* c, void* o) { free_nothing(c, o); }

}  // namespace qam
