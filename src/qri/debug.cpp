/*
 * Lets the render interface run without a GPU by finishing, at submit time, the work a recorded
 * command stands for. A submit walks the command buffer, and `complete` sets the flag of an
 * initialize or the promise of a transfer. `debug_backend` takes the table of `null_backend` and
 * swaps in a submit that also prints.
 */
#include "qri/debug.h"

#include <cstdio>

#include "qri/validate.h"

namespace qri {

namespace {

// Completes the work a record stands for, as a GPU would.
void complete(Command* c) {
  switch (c->kind) {
    case Command_Kind::INITIALIZE:
      if (auto* flag = command_payload<Command_Initialize>(c)->completion) flag->exchange(1);
      break;
    case Command_Kind::UPLOAD:
    case Command_Kind::DOWNLOAD:
      if (Transfer* t = command_payload<Command_Upload>(c)->transfer)
        if (t->promise) t->promise->exchange(static_cast<uint8_t>(Promise_State::COMPLETE));
      break;
    default: break;
  }
}

bool init(void*, const Context_Description&, Allocator) { return true; }
void fini(void*, Allocator) {}
bool update(void*, Allocator) { return true; }
bool present(void*, Allocator) { return true; }
// Every size stays 0, so no state is asked for; the hooks here ignore their state pointer to
// match.
Backend_Sizes sizes() { return {}; }
Device device_info(void*) { return {}; }
Api_Info api_info(void*) { return {}; }

}  // namespace

bool null_submit(void*, Command_Buffer& buffer, Allocator) {
  for_each_command(buffer, complete);
  return true;
}

bool debug_submit(void*, Command_Buffer& buffer, Allocator) {
  char line[1024];
  for_each_command(buffer, [&](Command* c) {
    complete(c);
    const std::string where = format_location(c->location);
    const int n = std::snprintf(line, sizeof line, "%s %.*s\n", where.c_str(),
                                static_cast<int>(command_kind_name(c->kind).size()), command_kind_name(c->kind).data());
    // `snprintf` returns the length the whole line would have had, so a 1500-character line gives
    // 1500 while the buffer holds 1023; the cap keeps the write inside it.
    std::fwrite(line, 1, static_cast<size_t>(std::min<int>(n, sizeof line - 1)), stdout);
    std::fflush(stdout);
  });
  return true;
}

Backend null_backend() {
  Backend b;
  b.name = "qri-null";
  b.init = init;
  b.fini = fini;
  b.submit = null_submit;
  b.present = present;
  b.sizes = sizes;
  b.device_info = device_info;
  b.api_info = api_info;
  return b;
}

Backend debug_backend() {
  Backend b = null_backend();
  b.name = "qri-debug";
  b.update = update;
  b.submit = debug_submit;
  return b;
}

}  // namespace qri
