#pragma once
// Tables that hold what stored files read as: one row per file, with what
// it reads as, the reason it reads differently from the reading the table
// was first recorded from (commit 7073a71a; empty when it does not). A row
// that reads otherwise fails, saying what it read, until the row and its
// reason change with the code.
//
// With FLAMELUX_TABLE_PRINT set in the environment, the rows are printed as
// they read now, in the tables' own syntax, instead of being checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace test_support {

struct Reading_Row {
  const char* file;
  const char* reads_as;
  const char* reason = "";  // why it reads differently from the first recording; empty when it does not
};

inline bool printing_table() { return std::getenv("FLAMELUX_TABLE_PRINT") != nullptr; }

inline std::string table_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return out + "\"";
}

// Checks (or prints) one row against what its file reads as now.
inline void check_reading(const Reading_Row& row, const std::string& got) {
  if (printing_table()) {
    std::cout << "    {" << table_quoted(row.file) << ",\n     " << table_quoted(got) << ",\n     "
              << table_quoted(row.reason) << "},\n";
    return;
  }
  if (got == row.reads_as) return;
  ADD_FAILURE() << "row " << row.file << ": reads as " << got << ", expected " << row.reads_as
                << " (reason: " << (*row.reason ? row.reason : "reads as first recorded")
                << "); change the row and its reason with the code";
}

}  // namespace test_support
