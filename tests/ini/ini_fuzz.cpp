// Fuzz target of the INI reader (cmake/Flamelux.cmake, flamelux_fuzz): any
// text parses, and every value it keeps reads back through the getters and
// writes as a line that parses to the same value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ini/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ini::Document document = ini::load_text({reinterpret_cast<const char*>(data), size});
  for (const auto& [name, section] : document) {
    for (const auto& [key, value] : section) {
      ini::config_get_int(key, 0, section);
      ini::config_get_float(key, 0.0, section);
      ini::config_get_bool(key, false, section);
      std::string text = "[s]\n";
      if (!ini::config_write_value(&text, "k", value)) continue;
      ini::Document again = ini::load_text(text);
      if (ini::config_get_string("k", "\x01missing", ini::get_section(again, "s")) != value) __builtin_trap();
      ini::delete_loaded(&again);
    }
  }
  ini::delete_loaded(&document);
  return 0;
}
