#pragma once
// Record layouts as the compiler laid them out, read from the debug
// information of the running test program by an independent tool, pahole
// (package dwarves).
#include <map>
#include <string>
#include <vector>

namespace test_support {

// Why the layouts cannot be read here ("" when they can): pahole is not on
// PATH, or the test program carries no debug information (a Release build).
std::string pahole_missing();

// The layout of each of `records` (names as the debug information spells
// them, without namespaces): one "<member> <offset> <size>\n" line per data
// member in declaration order, the base class named `base_name`. Records
// that pahole does not know are absent from the result.
std::map<std::string, std::string> pahole_layouts(const std::vector<std::string>& records,
                                                  const std::string& base_name);

}  // namespace test_support
