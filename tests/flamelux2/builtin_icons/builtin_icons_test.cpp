// The built-in icon table: what registration hands the toolkit, that every
// icon name the program asks for has a picture, and the real pictures baked
// into the atlas and drawn at each UI scale (llvmpipe).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "flamelux2/builtin_icons/builtin_icons.h"
#include "flamelux2/ui_nodes.h"
#include "qui/context.h"
#include "qui/renderer/backend_gl.h"
#include "qui/renderer/texture_from_image.h"
#include "qui/sdl/icon_atlas.h"
#include "support/gl/bake_icons.h"
#include "support/gl/renderer_assets.h"
#include "support/test_support.h"
#include "support/ui/ui_harness.h"

namespace qr = qui_renderer;
using flamelux2::builtin_icons;
using qui::Color_Id;
using qui::Icon_Scale;

namespace {

// One recorded registration. The name and second layer are copied into strings of their own, while
// `png` stays a view of the bytes that were handed over, so the tests that read it after
// registration need those bytes to outlive the call.
struct Call {
  std::string name;
  std::span<const uint8_t> png;
  Icon_Scale scale;
  std::array<Color_Id, 3> colors;
  std::string layer2;
};
// `record` has no user pointer among its parameters, so the calls it sees are gathered in this
// global.
std::vector<Call> g_calls;
void record(qui::Context*, std::string_view name, std::span<const uint8_t> png, Icon_Scale scale,
            std::array<Color_Id, 3> colors, std::string_view layer2) {
  g_calls.push_back({std::string(name), png, scale, colors, std::string(layer2)});
}

// Clears the global first, so calls left by an earlier test are not counted, and returns a copy
// the test owns. The context can be null here because `record` ignores it.
std::vector<Call> registration() {
  g_calls.clear();
  flamelux2::register_builtin_icons(nullptr, record);
  return g_calls;
}

TEST(RegisterBuiltinIcons, EveryScaleOneThenEveryScaleTwoAndAHalfInTableOrder) {
  const std::vector<Call> calls = registration();
  // Two passes over 555 entries. It stops the test on a mismatch, because `calls[554]` is read
  // further down.
  ASSERT_EQ(calls.size(), 1110u);
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    // The remainder folds the second pass onto the same entries: call 555 is compared with entry 0
    // again, and call 1109 with entry 554.
    const flamelux2::Builtin_Icon& e = builtin_icons()[i % 555];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.name, e.name);
    EXPECT_EQ(c.scale, i < 555 ? Icon_Scale::x100 : Icon_Scale::x250);
    EXPECT_EQ(c.colors, e.colors);
    EXPECT_EQ(c.layer2, e.layer2);
    // Stops the test before a byte is indexed. A PNG signature is eight bytes long, so more than
    // eight means something follows it.
    ASSERT_GT(c.png.size(), 8u);
    EXPECT_EQ(c.png[1], 'P');  // a PNG signature
  }
  // The table opens and closes as listed, and has no name twice.
  EXPECT_EQ(calls.front().name, "blank");
  EXPECT_EQ(calls[554].name, "popup_success");
  std::set<std::string> names;
  // The first pass is enough, since the loop above compares the second pass with the same entries.
  for (size_t i = 0; i < 555; ++i) names.insert(calls[i].name);
  EXPECT_EQ(names.size(), 555u);
}

TEST(RegisterBuiltinIcons, ColourTriplesAndSecondLayers) {
  const std::vector<Call> calls = registration();
  std::map<std::array<Color_Id, 3>, int> triples;
  std::map<std::string, const Call*> by_name;
  int layered = 0;
  for (size_t i = 0; i < 555; ++i) {
    ++triples[calls[i].colors];
    // These pointers lead into `calls`, which is const and outlives the map, so they stay valid
    // for the whole test.
    by_name[calls[i].name] = &calls[i];
  }
  // This must be checked before the loop over `counts`: indexing the map there with a triple it
  // lacks would add an entry and change the size.
  EXPECT_EQ(triples.size(), 54u);
  using C = Color_Id;
  // The ten triples listed cover 309 of the 555 entries; the remaining ones are held only by the
  // total of 54 distinct triples.
  const std::pair<std::array<C, 3>, int> counts[] = {
      {{C::Icon1, C::Icon1, C::Icon1}, 89},         {{C::Node_Primitive1, C::Node_Primitive1, C::Node_Primitive1}, 63},
      {{C::Icon1, C::Icon2, C::Icon3}, 48},         {{C::White, C::White, C::White}, 35},
      {{C::Accent, C::Accent, C::Accent}, 31},      {{C::Icon3, C::Icon1, C::Icon2}, 28},
      {{C::Node_Light1, C::White, C::White}, 7},    {{C::Icon2, C::Icon2, C::Accent}, 5},
      {{C::Icon3, C::Icon1, C::Locked}, 2},         {{C::Success, C::Success, C::Success}, 1},
  };
  for (const auto& [triple, n] : counts) EXPECT_EQ(triples[triple], n) << int(triple[0]);

  for (size_t i = 0; i < 555; ++i) {
    const Call& c = calls[i];
    if (c.layer2.empty()) continue;
    ++layered;
    SCOPED_TRACE(c.name);
    // A second layer is named after its icon with a 2 appended, as `disk_large` has `disk_large2`.
    // One icon has a longer suffix and is spelled out.
    EXPECT_EQ(c.layer2, c.name == "home_screen_play" ? "home_screen_play_layer2" : c.name + "2");
    // Has to stop the test: indexing the map with a missing name would insert a null pointer,
    // which the next line would dereference.
    ASSERT_TRUE(by_name.contains(c.layer2));
    // Layers go one level deep: an icon used as a second layer has none itself.
    EXPECT_TRUE(by_name[c.layer2]->layer2.empty());
  }
  EXPECT_EQ(layered, 66);

  const std::pair<const char*, std::array<C, 3>> entries[] = {
      {"collider_node_blue_large", {C::Node_Collider_Green, C::Node_Collider_Green, C::Node_Collider_Green}},
      {"collider_node_green_large", {C::Node_Collider_Blue, C::Node_Collider_Blue, C::Node_Collider_Blue}},
      {"collider_node_blue_small", {C::Node_Collider_Blue, C::Node_Collider_Blue, C::Node_Collider_Blue}},
      {"collider_node_green_small", {C::Node_Collider_Green, C::Node_Collider_Green, C::Node_Collider_Green}},
      {"filter_outline", {C::Icon3, C::Icon1, C::Locked}},
      {"disk_large", {C::Icon1, C::Icon1, C::Icon1}},
      {"disk_large2", {C::Icon_Disk, C::Icon_Disk, C::Icon_Disk}},
      {"popup_error", {C::Error, C::Error, C::Error}},
      {"popup_error2", {C::White, C::White, C::White}},
      {"checkbox_false", {C::Icon1, C::Accent, C::Accent}},
  };
  for (const auto& [name, triple] : entries) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(by_name.contains(name));
    EXPECT_EQ(by_name[name]->colors, triple);
  }
}

// Compares the addresses of the pictures, not their contents, so two equal copies of one picture
// would fail.
TEST(RegisterBuiltinIcons, SharedPicturesAreOneByteString) {
  std::map<std::string, flamelux2::Builtin_Icon> by_name;
  for (const flamelux2::Builtin_Icon& e : builtin_icons()) by_name.emplace(std::string(e.name), e);
  struct Case {
    const char* a;
    const char* b;
    // Whether the x250 pictures are one as well. False is checked just as strictly: the two
    // addresses must then differ.
    bool x250_shared;
  };
  const Case cases[] = {
      {"close", "close_white", true},
      {"collider_node_red_large", "collider_node_green_large", true},
      {"system_disk_large2", "disk_large2", true},
      {"combine_node_small", "modulator_combinator_node_small", false},
      {"btn_field_check", "home_screen_check", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b);
    const auto& a = by_name.at(c.a);
    const auto& b = by_name.at(c.b);
    EXPECT_EQ(a.x100.data(), b.x100.data());
    EXPECT_EQ(a.x250.data() == b.x250.data(), c.x250_shared);
  }
  // Unrelated entries have pictures of their own.
  EXPECT_NE(by_name.at("close").x100.data(), by_name.at("minimize").x100.data());
  EXPECT_TRUE(flamelux2::is_builtin_icon("close"));
  EXPECT_FALSE(flamelux2::is_builtin_icon("qui_placeholder"));
  EXPECT_FALSE(flamelux2::is_builtin_icon("close_small"));
}

TEST(RegisterBuiltinIcons, EveryIconNameTheProgramFormsHasAPicture) {
  flamelux2::init_ui_node_registry();
  const qui::Ui_Node_Registry& reg = flamelux2::ui_node_registry;
  std::vector<std::string> missing;
  // Collects the missing names instead of failing at the first, so the comparison with an empty
  // list at the end prints them all.
  auto need = [&](const std::string& name) {
    if (!flamelux2::is_builtin_icon(name)) missing.push_back(name);
  };
  for (const auto& [type, entry] : reg.node_entries) {
    need(entry.icon + "_small");
    // The bitmap shape has no panel of its own, so never a large icon.
    if (entry.icon != "shape_node") need(entry.icon + "_large");
  }
  // Pins the number of node types, so a registry left empty or half filled cannot pass merely
  // because its loop had little to ask for.
  EXPECT_EQ(reg.node_entries.size(), 44u);
  ASSERT_EQ(reg.menu_groups.size(), 16u);
  for (const graph::Node_Menu_Group& g : reg.menu_groups) need(g.icon_name);
  // The variant icons of primitives, blends and MIDI nodes.
  for (const char* base : {"sphere_node", "cube_node", "capsule_node", "torus_node", "cylinder_node", "tube_node",
                           "cone_node", "ellipsoid_node", "hemisphere_node", "spiral_node", "union_node",
                           "subtract_node", "intersect_node", "blend_add_node", "blend_morph_node",
                           "midi_keyboard_node", "midi_knob_node"}) {
    need(std::string(base) + "_small");
    need(std::string(base) + "_large");
  }
  EXPECT_EQ(missing, std::vector<std::string>{});
}

TEST(DrawIcon, AnUnregisteredNameDrawsThePlaceholderAndIsLoggedOnce) {
  ui_harness::Harness h;
  flamelux2::register_builtin_icons(h.ctx);
  h.add_icon("qui_placeholder", Icon_Scale::x100, {12, 12});
  h.add_icon("close", Icon_Scale::x100, {12, 12});
  std::vector<std::string> log;
  Logger saved = context().logger;
  // The lambda captures nothing; it reaches `log` through the user pointer stored beside it.
  context().logger = {[](void* user, Log_Level, std::string_view text, Logger_Options, const std::source_location&) {
                        static_cast<std::vector<std::string>*>(user)->push_back(std::string(text));
                      },
                      &log, Log_Level::DEBUG, 0};
  // Two frames with two draws each look the unknown name up four times, yet one log line is
  // expected, so the report must be remembered across frames as well as within one.
  for (int frame = 0; frame < 2; ++frame)
    h.frame([&] {
      qui::draw_icon(h.ctx, {10, 10, 20, 20}, "no_such_icon", {1, 2, 3, 255});
      qui::draw_icon(h.ctx, {10, 10, 20, 20}, "no_such_icon", {1, 2, 3, 255});
      qui::draw_icon(h.ctx, {40, 10, 20, 20}, "close", {1, 2, 3, 255});
    });
  // Put back before the checks, because the replacement logger points at a local vector that is
  // gone once the test returns.
  context().logger = saved;
  EXPECT_EQ(std::count(log.begin(), log.end(), "Unknown icon: no_such_icon"), 1);
  // Counts by prefix, so a report about some other name, such as `close`, would fail here too.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("Unknown icon"); }),
            1);
  EXPECT_EQ(h.with_color(qui::PLACEHOLDER_TINT).size(), 2u);  // both calls of the last frame
}

TEST(DrawIcon, ASecondLayerTakesItsOwnColoursAndIsDimmedWhenLocked) {
  ui_harness::Harness h;
  flamelux2::register_builtin_icons(h.ctx);
  h.add_icon("disk_large", Icon_Scale::x100, {62, 62});
  h.add_icon("disk_large2", Icon_Scale::x100, {62, 62});
  const qui::Style& st = h.ctx->style;
  struct Case {
    const char* what;
    qui::Widget_Opts opts;
    Color_Id base, layer;
  };
  const Case cases[] = {
      {"normal", {}, Color_Id::Icon1, Color_Id::Icon_Disk},
      {"locked", {qui::Widget_Opt::No_Interact}, Color_Id::Dimmer, Color_Id::Dimmer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the base icon is named. The second layer is found through what registration stored, so
    // registration has to come first.
    h.frame([&] { qui::draw_widget_icon(h.ctx, 0, {0, 0, 62, 62}, "disk_large", c.opts); });
    const std::vector<ui_harness::Record> drawn = h.with_texture(uint32_t(qui::Texture_Id::Icons));
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].color, st.colors[size_t(c.base)]);
    EXPECT_EQ(drawn[1].color, st.colors[size_t(c.layer)]);
    // When locked, both records have the same dimmed colour, and only their differing texture
    // coordinates show that two pictures were drawn.
    EXPECT_NE(drawn[0].uv, drawn[1].uv);
  }
}

// ------------------------------------------------------------ baked (llvmpipe)

using BakeBuiltinIcons = test_support::Gl_Bake_Icons_Test;

TEST_F(BakeBuiltinIcons, EveryPictureDecodesAndTheAtlasHoldsItsPixels) {
  flamelux2::register_builtin_icons(ui.get());
  bake();
  ASSERT_NE(baked.icons_texture, nullptr);
  // Two more than the 1110 pictures that registration passes.
  EXPECT_TRUE(logged("0 Total icons: 1112"));
  for (const std::string& line : log_lines()) EXPECT_EQ(line.find("could not be decoded"), std::string::npos) << line;

  const GLuint atlas = GLuint(qr::gl_backend.texture_handle(ui->renderer.ctx, baked.icons_texture));
  GLint aw = 0, ah = 0;
  gl::api.GetTextureLevelParameteriv(atlas, 0, GL_TEXTURE_WIDTH, &aw);
  gl::api.GetTextureLevelParameteriv(atlas, 0, GL_TEXTURE_HEIGHT, &ah);
  std::vector<uint8_t> pixels(size_t(aw) * size_t(ah) * 4);
  gl::api.GetTextureImage(atlas, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(pixels.size()), pixels.data());
  for (const char* name : {"close", "region_handle_right", "blank"})
    for (Icon_Scale scale : {Icon_Scale::x100, Icon_Scale::x250}) {
      SCOPED_TRACE(std::string(name) + (scale == Icon_Scale::x100 ? " x100" : " x250"));
      qr::Image image;
      ASSERT_TRUE(qr::decode_image_from_memory(&ui->renderer, ui->icons.png_data[size_t(scale)].at(name), &image));
      // The comparison below steps four bytes per pixel in both buffers, so any other channel
      // layout would be misread.
      ASSERT_EQ(image.channels, qr::Channel_Kind::RGBA);
      const qui::Icon& icon = ui->icons.texture_data[size_t(scale)].at(name);
      // Stops the test on a size mismatch, as the loops use the image's size to walk the icon's
      // place in the atlas.
      ASSERT_EQ(icon.size, (std::array<int32_t, 2>{image.width, image.height}));
      int wrong = 0, covered = 0;
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
          // Rows are as long as the atlas is wide. For an icon at offset (100, 50) in an atlas
          // 1024 wide, pixel (3, 2) starts at byte (52 * 1024 + 103) * 4 = 213404.
          const uint8_t* a = &pixels[(size_t(icon.offset[1] + y) * size_t(aw) + size_t(icon.offset[0] + x)) * 4];
          const uint8_t* b = &image.data[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
          wrong += !std::equal(a, a + 4, b);
          // Counts pixels that are not fully transparent, so an empty picture matching an empty
          // atlas area passes for `blank` alone.
          covered += b[3] > 0;
        }
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(covered > 0, std::string(name) != "blank");
    }

  // The picture's size at each UI scale: x100 up to 1, x250 above.
  struct Case {
    double scale;
    int32_t width;
  };
  // The x250 picture of `close` is 30 wide, so scale 2 gives 30 * 2 / 2.5 = 24; scale 0.5 halves
  // the 12 of its x100 picture to 6.
  for (const Case& c : {Case{1, 12}, Case{2.5, 30}, Case{2, 24}, Case{0.5, 6}}) {
    SCOPED_TRACE(c.scale);
    ui->style.scale = c.scale;
    EXPECT_EQ(qui::get_icon(ui.get(), "close").size[0], c.width);
    // `blank` is 16 wide at both picture scales, so its size drops once x250 takes over: 16 at
    // scale 1, but 16 * 2 / 2.5 = 12.8, cut to 12, at scale 2.
    EXPECT_EQ(qui::get_icon(ui.get(), "blank").size[0], c.scale > 1 ? int32_t(16 * c.scale / 2.5) : int32_t(16 * c.scale));
  }
}

}  // namespace
