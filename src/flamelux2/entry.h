#pragma once
// The process entry: stores the arguments, runs the global-table
// initialisers and the application's main with the default execution
// context, then releases the temporary allocator. Returns the exit status 0.
int process_entry(int argc, char** argv);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes one of them: what is written to a
// console then never lands in a file of the program's. The first thing the
// process entry does.
void keep_standard_streams_taken();

// Fills the program's global tables (type descriptions, descriptor tables,
// procedure tables) before main runs.
void init_global_tables();

namespace flamelux2 {
// The application: start-up, main loop, shutdown.
void main();
}  // namespace flamelux2
