// The preprocessor's engine and its module mode: directive lines, words and
// "when", argument counts, banned intrinsics, retained text, errors.
#include <gtest/gtest.h>

#include "qri_test_support.h"

namespace {

using qri_test::module_from;

TEST(Module, RetainsGlslAndDirectivesAsComments) {
  auto p = module_from(
      "#pragma QVX name noise\n"
      "\t#pragma QVX import hash // why: the lattice\n"
      "float f(float x) { return x; } #pragma QVX nothing\n"
      "\n"
      "#pragma once\n"
      "#pragma QVX\n"
      "#pragma optimize(on)\n"
      "vec2 g;");
  ASSERT_TRUE(p.record) << (p.errors.empty() ? "" : p.errors[0]);
  const qri::Module& m = *p.record;
  EXPECT_EQ(m.name, "noise");
  EXPECT_EQ(m.file.name, "m.glsl");
  // A separate "//" word ends the arguments, so "hash" is the only one seen here. The refusal
  // cases show the limits: "//x" is counted as an argument, and "//" right after QVX is read as
  // the directive's name.
  EXPECT_TRUE(m.dependencies.find("hash"));
  EXPECT_EQ(m.dependencies.count, 1);
  EXPECT_EQ(m.source.contents,
            "// #pragma QVX name noise\n"
            "\t// #pragma QVX import hash // why: the lattice\n"
            "float f(float x) { return x; } #pragma QVX nothing\n"
            "vec2 g;\n");
  EXPECT_EQ(m.source.lines, 4);
}

TEST(Module, CrlfGivesTheSameTextAsLf) {
  const std::string lf = "#pragma QVX name a\nfloat x;\n\nint y;\n";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  auto a = module_from(lf);
  auto b = module_from(crlf);
  ASSERT_TRUE(a.record && b.record);
  EXPECT_EQ(a.record->source.contents, b.record->source.contents);
  EXPECT_EQ(a.record->name, b.record->name);
}

// Without any directive the empty name is accepted, and the file name stays empty as well. A file
// that has an import but no name is refused instead.
TEST(Module, AFileWithoutDirectivesIsAnUnnamedModule) {
  auto p = module_from("float x;\n");
  ASSERT_TRUE(p.record);
  EXPECT_TRUE(p.record->name.empty());
  EXPECT_TRUE(p.record->file.name.empty());
  EXPECT_EQ(p.record->source.contents, "float x;\n");
}

// A text that must give no record, with the message and the line, counted from 1, that the log
// must show.
struct Refusal {
  const char* text;
  const char* message;  // logged as "m.glsl:<line>:0: <message>"
  int line;
};

TEST(Module, RefusedFilesLogOneMessageAtTheirLine) {
  const Refusal cases[] = {
      {"#pragma QVX name a\n// barrier() in a comment\n",
       "The use of barrier() is banned, please use SYNC intrinsic instead", 2},
      {"#pragma QVX name a\nmemoryBarrierBuffer();\n",
       "The use of memoryBarrierBuffer() is banned, please use SYNC_BUFFER() intrinsic instead", 2},
      {"#pragma QVX name a\nx = groupMemoryBarrier();\n",
       "The use of groupMemoryBarrier() is banned, please use SYNC_GROUP() intrinsic instead", 2},
      {"#pragma QVX name a\nmemoryBarrierShared()\n",
       "The use of memoryBarrierShared() is banned, please use SYNC_SHARED() intrinsic instead", 2},
      {"\n\n\n\n#pragma QVX nope\n", "Unknown pragma: \"nope\"", 5},
      {"#pragma QVX // name a\n", "Unknown pragma: \"//\"", 1},
      {"#pragma QVX name a when X\n", "Pragma \"name\" cannot be predicated", 1},
      {"#pragma QVX name a\n#pragma QVX import b when\n", "Expected expression after \"when\"", 2},
      {"#pragma QVX name m //x\n", "Pragma \"name\" expected 1 arguments(s), 2 given", 1},
      {"#pragma QVX name a\n#pragma QVX import a b when X\n",
       "Conditional pragma \"import\" expected 1 arguments(s), 4 given", 2},
      {"#pragma QVX name\n", "Pragma \"name\" expected 1 arguments(s), 0 given", 1},
      {"#pragma QVX name a\n#pragma QVX repeat 3 x\n", "Pragma \"repeat\" not allowed in a module", 2},
      {"#pragma QVX import b\n", "Missing name directive in module", 1},
      {"#pragma QVX name a\r\n#pragma QVX name b\r\n", "Multiple name directives not allowed", 2},
      {"#pragma QVX name a\n#pragma QVX import b\n#pragma QVX import b when X\n", "Duplicate import \"b\"", 3},
  };
  for (const Refusal& c : cases) {
    auto p = module_from(c.text);
    EXPECT_FALSE(p.record) << c.text;
    // Comparing the whole list also fails the test if a second message follows the first.
    EXPECT_EQ(p.errors, std::vector<std::string>{"m.glsl:" + std::to_string(c.line) + ":0: " + c.message}) << c.text;
  }
}

// Neither X nor Y is declared, yet the dependency is recorded: a module checks that an expression
// follows "when" but does not let it decide.
TEST(Module, ThePredicateOfAnImportIsCheckedThenIgnored) {
  auto p = module_from("#pragma QVX name a\n#pragma QVX import b when X && Y\n");
  ASSERT_TRUE(p.record);
  EXPECT_TRUE(p.record->dependencies.find("b"));
}

TEST(Module, TheImportTableAtItsBoundIsAcceptedAndOneMoreIsRefused) {
  std::string text = "#pragma QVX name a\n";
  // The names must differ, since a repeated import would be refused before the bound is reached.
  for (int i = 0; i < 128; ++i) text += "#pragma QVX import m" + std::to_string(i) + "\n";
  auto full = module_from(text);
  ASSERT_TRUE(full.record);
  EXPECT_EQ(full.record->dependencies.count, 128);
  // Dropping the 129th silently would leave a program without that module.
  auto over = module_from(text + "#pragma QVX import m128\n");
  EXPECT_FALSE(over.record);
  EXPECT_EQ(over.errors, std::vector<std::string>{"m.glsl:130:0: Too many imports (at most 128)"});
}

// The "u" after the escapes also ends them: a hex digit there, such as "a", would be read as part
// of the last escape.
TEST(Module, UnicodeWhiteSpaceSeparatesWordsAndIndentsDirectives) {
  // A no-break space (U+00A0) indents the directive and an ideographic
  // space (U+3000) separates its words.
  auto p = module_from("\xC2\xA0#pragma QVX name\xE3\x80\x80u\n");
  ASSERT_TRUE(p.record) << (p.errors.empty() ? "" : p.errors[0]);
  EXPECT_EQ(p.record->name, "u");
}

// After the release the record must look newly made, which is what lets the second module_fini
// find nothing to do.
TEST(Module, FiniLeavesTheRecordAsNew) {
  auto p = module_from("#pragma QVX name a\n#pragma QVX import b\nfloat x;\n");
  ASSERT_TRUE(p.record);
  qri::module_fini(*p.record);
  EXPECT_TRUE(p.record->name.empty());
  EXPECT_EQ(p.record->dependencies.count, 0);
  EXPECT_TRUE(p.record->source.contents.empty());
  qri::module_fini(*p.record);  // a second call releases nothing
}

}  // namespace
