#pragma once
// The built-in default project: what a new project starts from when no
// template project is set.
//
// The file is a complete project file made at build time by
// tools/make_default_project.cpp with the project writer. That tool links
// this library, so the bytes cannot live in it: they are embedded in the
// package `flamelux_default_project_file`
// (flamelux2/default_project_file/default_project_file.h), which the
// `flamelux` executable links and installs here before anything else runs:
//
//   flamelux2::install_default_project_file(flamelux2::builtin_default_project_file());
//
// Tests that need the default project link that package and install it the
// same way.
#include <cstdint>
#include <span>

namespace flamelux2 {

struct Project;

// The bytes `new_default_project` reads; they must outlive every later call
// (the embedded file lives for the whole process). Empty: none.
void install_default_project_file(std::span<const uint8_t> bytes);
std::span<const uint8_t> installed_default_project_file();

// A new project read from the installed file by the project reader, with no
// file path and no unsaved changes; nullptr (and a logged reason) when none
// is installed or it does not load.
Project* new_default_project();

}  // namespace flamelux2
