#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/entry.h"

int main(int argc, char** argv) {
  flamelux2::install_default_project_file(flamelux2::builtin_default_project_file());
  return process_entry(argc, argv);
}
