// Leaks that LeakSanitizer reports inside system libraries, linked into every
// executable of a sanitizer build so that no test or program repeats them.
// Only libraries whose allocations we cannot free are named: the GL driver
// (Mesa's software rasteriser and the LLVM it compiles shaders with) keeps
// per-process caches past context destruction, and SDL opens a D-Bus
// connection whose buffers libdbus keeps until dbus_shutdown, which SDL never
// calls. GTK 3, loaded by the "gtk3" file-dialog provider, and the libraries
// under it keep their type system, display connection and font configuration
// for the life of the process. Leaks in our own code stay reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:swrast_dri.so\n"
         "leak:libLLVM\n"
         "leak:libdbus-1.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libgmodule-2.0.so\n"
         "leak:libfontconfig.so\n"
         "leak:libX11.so\n"
         "leak:libXext.so\n"
         "leak:libXi.so\n"
         "leak:libpango\n"
         "leak:libcairo\n"
         "leak:libatk\n"
         "leak:libharfbuzz.so\n"
         "leak:libepoxy.so\n";
}
