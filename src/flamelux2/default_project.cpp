/*
 * Keeps a view of the embedded project bytes and builds a new project from them on request.
 * Installation has to come first: until then the view is empty, and creation logs an error and
 * returns nullptr.
 */
#include "flamelux2/default_project.h"

#include <string>

#include "flamelux2/project.h"
#include "serialize/reader.h"

namespace flamelux2 {

namespace {
// Pointer and length only, no copy of the bytes; installing again replaces both for later calls.
std::span<const uint8_t> g_default_project_file;
}  // namespace

void install_default_project_file(std::span<const uint8_t> bytes) { g_default_project_file = bytes; }

std::span<const uint8_t> installed_default_project_file() { return g_default_project_file; }

Project* new_default_project() {
  if (g_default_project_file.empty()) {
    qlog::error("No built-in default project in this build");
    return nullptr;
  }
  serialize::Reader reader;
  if (const serialize::Reader_Error e = serialize::reader_init_from_bytes(&reader, g_default_project_file);
      e != serialize::Reader_Error::None) {
    qlog::error("The built-in default project is not a readable project file (reader error {})", int(e));
    return nullptr;
  }
  std::string issues;
  const Load_Result loaded = load_project_internal(&reader, &issues);
  // The project pointer alone decides failure; the error code only goes into the log.
  if (!loaded.project) {
    qlog::error("The built-in default project did not load (reader error {})", int(loaded.error));
    return nullptr;
  }
  // Issues are node types this build does not know; the rest of the project
  // is still usable.
  if (!issues.empty()) qlog::warn("Issues when loading the built-in default project:\n{}", issues);
  return loaded.project;
}

}  // namespace flamelux2
