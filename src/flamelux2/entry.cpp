#include "flamelux2/entry.h"

#include "qts/runtime.h"

int process_entry(int argc, char** argv) {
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
