// Leaks that LeakSanitizer reports inside system libraries, linked into every
// executable of a sanitizer build so that no test or program repeats them.
// Only libraries whose allocations we cannot free are named: the GL driver
// (Mesa's software rasteriser and the LLVM it compiles shaders with) keeps
// per-process caches past context destruction, and SDL opens a D-Bus
// connection whose buffers libdbus keeps until dbus_shutdown, which SDL never
// calls. Leaks in our own code stay reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:swrast_dri.so\n"
         "leak:libLLVM\n"
         "leak:libdbus-1.so\n";
}
