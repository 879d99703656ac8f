/*
 * Checks the run-time type descriptions that `type_of` returns against what C++ itself says about
 * the same types. A test usually takes a Type_Id, works on an ordinary object through untyped
 * pointers and the description's operations, then looks at the object directly to see that both
 * views agree. Node_Test is the main subject, so a change to its fields also changes the expected
 * names and paths here. The last test compares whole record layouts with the program's debug
 * information and is skipped when the tool that reads it is unavailable.
 */
#include <gtest/gtest.h>

#include "support/pahole.h"
#include "test_nodes.h"

using namespace graph;

// Named types print their own name and not that of their base: Integer stays "Integer" although it
// is laid out as a double. The number in "quaternion256" is the total width in bits, four doubles
// of 64 each.
TEST(Reflection, TypesPrintAsMessagesShowThem) {
  struct Row {
    Type_Id type;
    const char* text;
  } rows[] = {
      {type_of<bool>(), "bool"},
      {type_of<int8_t>(), "i8"},
      {type_of<uint16_t>(), "u16"},
      {type_of<int32_t>(), "i32"},
      {type_of<uint64_t>(), "u64"},
      {type_of<float>(), "f32"},
      {type_of<double>(), "f64"},
      {type_of<std::array<double, 3>>(), "[3]f64"},
      {type_of<double[3]>(), "[3]f64"},
      {type_of<std::vector<std::string>>(), "[dynamic]string"},
      {type_of<std::map<i64, bool>>(), "map[i64]bool"},
      {type_of<Node*>(), "^Node"},
      {type_of<void*>(), "rawptr"},
      {type_of<Integer>(), "Integer"},
      {type_of<std::array<Integer, 2>>(), "[2]Integer"},
      {type_of<Node_Test>(), "Node_Test"},
      {type_of<std::array<Mask_Mode, 4>>(), "[4]Mask_Mode"},
      {type_of<Bit_Set<Mask_Mode, uint8_t>>(), "bit_set[Mask_Mode; u8]"},
      {type_of<Quaternion<double>>(), "quaternion256"},
      {type_of<Matrix<float, 4, 3>>(), "matrix[4, 3]f32"},
      {type_of<Any_Pin_Ptr>(), "Any_Pin_Ptr"},
      {type_of<Type_Id>(), "typeid"},
      {type_of<Any>(), "any"},
  };
  for (const Row& r : rows) EXPECT_EQ(type_to_string(r.type), r.text);
  // The qualified form puts the package in front of a named type. An array has no name of its own,
  // so it gets no prefix and reads the same in both forms.
  EXPECT_EQ(type_qualified_name(type_of<Integer>()), "graph.Integer");
  EXPECT_EQ(type_qualified_name(type_of<Color_Rgb>()), "graph.Color_Rgb");
  EXPECT_EQ(type_qualified_name(type_of<std::array<double, 3>>()), "[3]f64");
}

TEST(Reflection, DistinctTypesHaveDistinctIdsOverTheSameLayout) {
  EXPECT_NE(type_of<Integer>(), type_of<double>());
  EXPECT_EQ(base_type(type_of<Integer>()), type_of<double>());
  EXPECT_EQ(base_type(type_of<Color_Rgb>()), (type_of<std::array<double, 3>>()));
  EXPECT_NE(type_of<Color_Rgb>(), type_of<Color_Rgb_Gradient>());
  // These two ids differ although both types print as "[3]f64", so the printed text cannot stand
  // in for the id when types are compared.
  EXPECT_NE((type_of<std::array<double, 3>>()), type_of<double[3]>());
  // Same width and signedness, different C++ types.
  EXPECT_NE(type_of<long>(), type_of<long long>());
  EXPECT_EQ(type_of<const double>(), type_of<double>());
  // A pointer type made at run time is the one the compiler's type names.
  EXPECT_EQ(pointer_type_of(type_of<Node_Test>()), type_of<Node_Test*>());
  EXPECT_EQ(type_of<Node_Test*>()->elem, type_of<Node_Test>());
  EXPECT_EQ(type_of<Image_Dimensions>()->size, 16u);
  // Only the file part of the place is matched. The declaration may move within that file without
  // breaking this, but not to another file.
  EXPECT_NE(type_of<Integer>()->place.find("src/graph/values.cpp:"), std::string_view::npos);
}

TEST(Reflection, RecordFieldsInDeclarationOrderWithOffsetsAndTags) {
  Type_Id t = type_of<Node_Test>();
  ASSERT_EQ(t->kind, Type_Kind::RECORD);
  EXPECT_EQ(t->size, sizeof(Node_Test));
  EXPECT_EQ(t->align, alignof(Node_Test));
  EXPECT_EQ(t->package, "tests");
  std::vector<std::string> names;
  for (const Field_Info& f : t->fields) names.emplace_back(f.name);
  // The Node part appears as the single field "node". Members such as label and parameter_pins,
  // which are used directly on a Node_Test further down, are therefore absent from this list.
  EXPECT_EQ(names, (std::vector<std::string>{"node", "strength", "count", "offset", "color", "path", "enabled",
                                             "adv_parameters", "mask_modes"}));
  const Field_Info* path = find_record_field(t, "path");
  ASSERT_NE(path, nullptr);
  Node_Test probe;
  // The expected offset is measured on a live object, which keeps it independent of the
  // description under test.
  EXPECT_EQ(path->offset, size_t(reinterpret_cast<char*>(&probe.path) - reinterpret_cast<char*>(&probe)));
  EXPECT_EQ(path->type, type_of<std::string>());
  EXPECT_EQ(find_record_field(t, "node")->type, type_of<Node>());
  EXPECT_EQ(find_record_field(t, "Path"), nullptr);  // case-sensitive

  // Tags are words in one string separated by spaces, and has_tag matches whole words: "no" begins
  // "no_hash" but must not count as a tag.
  Field_Info tagged{"x", type_of<int>(), 0, "do_not_serialize no_hash"};
  EXPECT_TRUE(tagged.has_tag("no_hash"));
  EXPECT_TRUE(tagged.has_tag("do_not_serialize"));
  EXPECT_FALSE(tagged.has_tag("no"));
  EXPECT_TRUE(find_record_field(type_of<Adv_Parameters>(), "tint")->has_tag("no_hash"));
}

TEST(Reflection, EnumerationsKnowWidthSignednessAndMembers) {
  Type_Id m = type_of<Mask_Mode>();
  ASSERT_EQ(m->kind, Type_Kind::ENUM);
  EXPECT_EQ(m->size, 1u);
  EXPECT_FALSE(m->is_signed);
  ASSERT_EQ(m->members.size(), 4u);
  EXPECT_EQ(m->members[2].name, "Multiply");
  EXPECT_EQ(m->members[2].value, 2);
  EXPECT_EQ(enum_member_name(m, 3), "Subtract");
  // A value without a member yields an empty name and is not an error.
  EXPECT_EQ(enum_member_name(m, 9), "");

  Type_Id w = type_of<Wide_Mode>();
  EXPECT_EQ(w->size, 8u);
  EXPECT_TRUE(w->is_signed);
  Wide_Mode v = Wide_Mode::Low;
  // The low 32 bits of 1 << 40 are all zero, so a write of only four bytes could not produce High.
  write_integer(w, &v, int64_t(1) << 40);
  EXPECT_EQ(v, Wide_Mode::High);  // all 64 bits written
  EXPECT_EQ(read_integer(w, &v), int64_t(1) << 40);
  int8_t small = 0;
  write_integer(type_of<int8_t>(), &small, -3);
  // The byte stored for -3 is 0xFD. Reading must extend the sign, or the result would be 253; the
  // unsigned 0xFFFF below must conversely come back as 65535 and not -1.
  EXPECT_EQ(read_integer(type_of<int8_t>(), &small), -3);
  uint16_t u = 0;
  write_integer(type_of<uint16_t>(), &u, 0xFFFF);
  EXPECT_EQ(read_integer(type_of<uint16_t>(), &u), 0xFFFF);
}

TEST(Reflection, OwningRecordsAreConstructedAndDestroyedThroughTheirDescription) {
  Type_Id t = type_of<Node_Test>();
  EXPECT_FALSE(t->trivial);
  // Filled with garbage first: construction must not rely on zeroed memory
  // for the library types inside.
  alignas(Node_Test) unsigned char buffer[sizeof(Node_Test)];
  std::memset(buffer, 0xAB, sizeof(buffer));
  construct_value(t, buffer);
  auto* n = reinterpret_cast<Node_Test*>(buffer);
  EXPECT_EQ(n->strength, 0.0);
  EXPECT_TRUE(n->path.empty());
  EXPECT_TRUE(n->parameter_pins.empty());
  n->path.assign(200, 'x');  // on the heap: a missing destroy leaks it
  n->label.assign(100, 'y');
  n->parameter_label_overrides[3] = std::string(100, 'z');

  alignas(Node_Test) unsigned char copy_buffer[sizeof(Node_Test)];
  // The target is constructed before the copy, so copy_value meets live strings and containers
  // there, not raw bytes.
  construct_value(t, copy_buffer);
  copy_value(t, copy_buffer, buffer);
  auto* c = reinterpret_cast<Node_Test*>(copy_buffer);
  EXPECT_EQ(c->path, n->path);
  EXPECT_NE(c->path.data(), n->path.data());  // deep copy
  // Both buffers are plain bytes to the compiler, so no destructor runs by itself and each object
  // needs its own destroy_value. Had the copy shared its string storage, the second call would
  // free it again.
  destroy_value(t, buffer);
  destroy_value(t, copy_buffer);

  // Plain value kinds are copied and cleared by their bytes.
  EXPECT_TRUE(type_of<Color_Rgb>()->trivial);
  // A trivial type may have no construct function, so code that calls the pointer directly has to
  // test it for null.
  EXPECT_EQ(type_of<Color_Rgb>()->construct, nullptr);
}

TEST(Reflection, ContainersAreReachedThroughTheirOperations) {
  std::vector<double> list{1, 2};
  Type_Id lt = type_of<std::vector<double>>();
  ASSERT_EQ(lt->kind, Type_Kind::LIST);
  lt->list_ops->resize(&list, 3);
  EXPECT_EQ(lt->list_ops->len(&list), 3u);
  // The data pointer is fetched after the resize, because growing a vector can move its elements.
  static_cast<double*>(lt->list_ops->data(&list))[2] = 7;
  EXPECT_EQ(list[2], 7);

  std::map<i64, std::string> map;
  Type_Id mt = type_of<std::map<i64, std::string>>();
  for (i64 k : {5, 1, 3}) {
    // `at` inserts a missing key and returns the address of its value, which is then written
    // through the operations of the map's element type.
    void* v = mt->map_ops->at(&map, &k);
    mt->elem->string_ops->set(v, std::to_string(k * 10));
  }
  std::vector<std::pair<i64, std::string>> seen;
  // The callback captures nothing, so the result vector reaches it through the user pointer.
  // Entries arrive in key order, 1, 3, 5, although they were inserted as 5, 1, 3.
  mt->map_ops->each(&map, &seen, [](void* user, const void* k, const void* v) {
    static_cast<std::vector<std::pair<i64, std::string>>*>(user)->emplace_back(*static_cast<const i64*>(k),
                                                                               *static_cast<const std::string*>(v));
  });
  EXPECT_EQ(seen, (std::vector<std::pair<i64, std::string>>{{1, "10"}, {3, "30"}, {5, "50"}}));

  Input_Pin pin;
  Any_Pin_Ptr any(&pin);
  Type_Id ut = type_of<Any_Pin_Ptr>();
  EXPECT_EQ(ut->active_variant(&any), type_of<Input_Pin*>());
  Any_Pin_Ptr none;
  // An empty variant reports a null type, so callers must check before using the result.
  EXPECT_EQ(ut->active_variant(&none), nullptr);
  Parameter_Variant pv = Color_Rgb{1, 0, 0};
  EXPECT_EQ(type_of<Parameter_Variant>()->active_variant(&pv), type_of<Color_Rgb>());
}

TEST(FindField, ResolvesDottedPathsThroughRecordsAndArrays) {
  Type_Id t = type_of<Node_Test>();
  struct Row {
    const char* path;
    Type_Id type;
    size_t offset;
  } rows[] = {
      {"strength", type_of<double>(), MEASURED_OFFSET(Node_Test, strength)},
      {"mask_modes.2", type_of<Mask_Mode>(), MEASURED_OFFSET(Node_Test, mask_modes) + 2},
      {"mask_modes.0", type_of<Mask_Mode>(), MEASURED_OFFSET(Node_Test, mask_modes)},
      {"adv_parameters.tint", type_of<Color_Rgb>(),
       MEASURED_OFFSET(Node_Test, adv_parameters) + MEASURED_OFFSET(Adv_Parameters, tint)},
      // Through a named type to its base array.
      {"color.2", type_of<double>(), MEASURED_OFFSET(Node_Test, color) + 16},
      {"offset.1", type_of<double>(), MEASURED_OFFSET(Node_Test, offset) + 8},
  };
  // An array index adds index times element size: "color.2" lies 2 * 8 = 16 bytes into color,
  // while "mask_modes.2" lies only 2 bytes in, as a Mask_Mode takes one byte.
  for (const Row& r : rows) {
    Field_Location loc = find_field_path(t, r.path, 0);
    EXPECT_EQ(loc.type, r.type) << r.path;
    EXPECT_EQ(loc.offset, i64(r.offset)) << r.path;
  }
  // The third argument is a starting offset that is added to the result.
  EXPECT_EQ(find_field_path(t, "strength", 100).offset, i64(MEASURED_OFFSET(Node_Test, strength)) + 100);
}

TEST(FindFieldDeathTest, BadPathsAreFatal) {
  Type_Id t = type_of<Node_Test>();
  // Index 4 is the first one outside an array of four. The expected text is a regular expression,
  // hence the escaped brackets and parentheses.
  EXPECT_DEATH(find_field_path(t, "mask_modes.4", 0), "Array index \\(4\\) is greater than length \\(4\\) on '\\[4\\]Mask_Mode'");
  EXPECT_DEATH(find_field_path(t, "strength.1", 0), "Tried to access index 1 of non-array 'f64'");
  EXPECT_DEATH(find_field_path(t, "adv_parameters.fuel", 0), "Couldn't find field 'fuel' on 'Adv_Parameters'");
  EXPECT_DEATH(find_field_path(t, "Strength", 0), "Runtime assertion: Couldn't find field 'Strength' on 'Node_Test'");
}

// The descriptions must agree with the compiler's own layout, read from the
// debug information of this very program by an independent tool.
TEST(Reflection, LayoutEqualsTheDebugInformation) {
  if (const std::string why = test_support::pahole_missing(); !why.empty()) GTEST_SKIP() << why;
  // Touch every record so the types are in the debug information.
  struct Row {
    const char* dwarf_name;
    Type_Id type;
  } rows[] = {
      {"Node", type_of<Node>()},
      {"Input_Pin", type_of<Input_Pin>()},
      {"Output_Pin", type_of<Output_Pin>()},
      {"Group", type_of<Group>()},
      {"Note", type_of<Note>()},
      {"Node_Info_Base", type_of<Node_Info_Base>()},
      {"Pin_Info_Base", type_of<Pin_Info_Base>()},
      {"Parameter_Info", type_of<Parameter_Info>()},
      {"Node_Vtable", type_of<Node_Vtable>()},
      {"Node_Traits", type_of<Node_Traits>()},
      {"Node_Test", type_of<Node_Test>()},
  };
  std::vector<std::string> names;
  for (const Row& r : rows) names.push_back(r.dwarf_name);
  auto layouts = test_support::pahole_layouts(names, "node");
  for (const Row& r : rows) {
    // This stops the test when a record is missing; otherwise the lookup below would add an empty
    // entry and report a misleading difference.
    ASSERT_TRUE(layouts.count(r.dwarf_name)) << r.dwarf_name;
    EXPECT_EQ(layouts[r.dwarf_name], dump_record_layout(r.type)) << r.dwarf_name;
  }
}
