#include "flamelux2/entry.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "qts/runtime.h"

void keep_standard_streams_taken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, the ones below it being taken;
    // a child inherits the stand-in as it would have the stream.
    int taken = ::open("/dev/null", O_RDWR);
    // Without /dev/null, a directory: a write to it fails and lands nowhere.
    if (taken == -1) taken = ::open("/", O_RDONLY | O_DIRECTORY);
    if (taken == -1 || taken == fd) continue;
    ::dup2(taken, fd);
    ::close(taken);
  }
}

int process_entry(int argc, char** argv) {
  // Before anything opens a file: a descriptor 0, 1 or 2 left free would be
  // the next file's, and every console line would be written into it.
  keep_standard_streams_taken();
  set_program_args(argc, argv);
  Execution_Context& ctx = context();
  ctx.allocator = heap_allocator();
  ctx.assertion_handler = nullptr;
  ctx.logger = Logger{};
  ctx.user_ptr = nullptr;
  ctx.user_index = 0;
  init_global_tables();
  flamelux2::main();
  ctx.temp_arena->free_all();
  return 0;
}
