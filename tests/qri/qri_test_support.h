/*
 * Turns a text and a path into an in-memory file, hands it to a run function and returns the
 * resulting record with the errors logged meanwhile. A null record means the text was refused.
 * module_from and technique_from differ just in the run function they pass on.
 */
#pragma once
// Runs the preprocessor on texts and collects what it logs.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qri/file.h"
#include "qri/module.h"
#include "qri/preprocessor.h"
#include "qri/technique.h"
#include "support/log_recorder.h"

namespace qri_test {

template <typename Record>
struct Parsed {
  std::unique_ptr<Record> record;
  std::vector<std::string> errors;
};

inline qri::File file_of(std::string_view text, std::string_view path) {
  qri::File f;
  f.info.name.assign(path);
  f.contents.assign(text);
  return f;
}

template <typename Record, typename Run>
Parsed<Record> parsed(std::string_view text, std::string_view path, Run run) {
  const qri::File f = file_of(text, path);
  // Must be constructed before the run, since the errors read from it afterwards are the run's
  // own.
  test_support::Log_Recorder log;
  Parsed<Record> p;
  p.record = run(f);
  p.errors = log.errors();
  return p;
}

inline Parsed<qri::Module> module_from(std::string_view text, std::string_view path = "m.glsl") {
  return parsed<qri::Module>(text, path, qri::preprocessor_run_module);
}

inline Parsed<qri::Technique> technique_from(std::string_view text, std::string_view path = "t.glsl") {
  return parsed<qri::Technique>(text, path, qri::preprocessor_run_technique);
}

}  // namespace qri_test
