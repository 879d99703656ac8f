#pragma once
// One fuzz entry per front-end procedure; each target's source names its
// entry. The bytes are the file contents or the descriptor word.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qri/descriptors.h"
#include "qri/module.h"
#include "qri/preprocessor.h"
#include "qri/technique.h"

enum class Fuzz_Entry { MODULE, TECHNIQUE, VALUE_PROPERTIES, STORAGE_BUFFER, INOUT, UNIFORM_VARIANT };

inline int fuzz_qri(Fuzz_Entry entry, const uint8_t* data, size_t size) {
  Logger saved = context().logger;
  context().logger = Logger{};  // the messages are not what is checked
  qri::File file;
  file.info.name = "fuzz.glsl";
  file.contents.assign(reinterpret_cast<const char*>(data), size);
  const std::string_view text = file.contents;
  const qri::Preprocessor_Location loc{&file, 1, 0};
  switch (entry) {
    case Fuzz_Entry::MODULE: qri::preprocessor_run_module(file); break;
    case Fuzz_Entry::TECHNIQUE:
      if (auto t = qri::preprocessor_run_technique(file)) qri::technique_fini(*t);
      break;
    case Fuzz_Entry::VALUE_PROPERTIES: qri::parse_value_properties(loc, text); break;
    case Fuzz_Entry::STORAGE_BUFFER: qri::parse_storage_buffer_definition(loc, text); break;
    case Fuzz_Entry::INOUT: qri::parse_inout(loc, text, "input"); break;
    case Fuzz_Entry::UNIFORM_VARIANT:
      for (int k = 0; k <= int(qri::Value_Kind::BOOL); ++k) qri::parse_uniform_variant(loc, text, qri::Value_Kind(k));
      break;
  }
  context().logger = saved;
  return 0;
}
