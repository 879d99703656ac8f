#pragma once
// What the start-up initialiser (`init_global_tables`, entry.h) fills, in its
// order: one step per table. A builder step runs the table's first-use
// builder, so that every table is complete before main and before any worker
// thread exists; a table read earlier than its step (type descriptions are,
// by any table keyed by type) is simply built then. Constant-data steps only
// name tables the compiler lays out; "not yet" steps name tables whose owner
// has not been written. No step reads a file, the environment, the working
// directory or a setting.
#include <span>
#include <string_view>

namespace flamelux2 {

enum class Global_Table_Step_Kind { Builder, Constant_Data, Not_Yet };

struct Global_Table_Step {
  int number = 0;
  std::string_view name;
  Global_Table_Step_Kind kind = Global_Table_Step_Kind::Builder;
  void (*build)() = nullptr;  // builder steps only
  std::string_view package;   // the package that owns the table
};

// The steps in the order the initialiser runs them; the random seed is last.
std::span<const Global_Table_Step> global_table_steps();

std::string_view global_table_step_kind_name(Global_Table_Step_Kind kind);

}  // namespace flamelux2
