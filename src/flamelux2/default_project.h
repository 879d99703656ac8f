#pragma once
// The built-in default project: what a new project starts from when no
// template project is set.
namespace flamelux2 {

struct Project;

// A new project read from the built-in default project file; nullptr when
// this build has none or it does not load.
Project* new_default_project();

}  // namespace flamelux2
