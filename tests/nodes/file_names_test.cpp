// Output file names of the Render, Export: Particles and Export: VDB nodes,
// and the check that keeps every name inside its node's directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "flamelux2/nodes/file_names.h"
#include "flamelux2/nodes/node_export_particles.h"
#include "flamelux2/nodes/node_export_vdb.h"
#include "flamelux2/nodes/node_render.h"
#include "kinds_fixture.h"

namespace {

using namespace nodes;
using graph::i64;

using File_Names = Scene_Graph;

// Copies the path into a std::string, so that expectations compare and print it next to plain
// literals whatever allocator the path carries.
std::string str(const Path_String& s) { return std::string(s); }

// Render node, directory /out, sequence mode, PNG, project fire, row
// "Render Viewport", frame 12 unless a row says otherwise.
TEST_F(File_Names, RenderPaths) {
  // The rows below fill this struct by position, so the order of its fields is part of each row. A
  // new field belongs at the end with a default, otherwise the later values of existing rows shift
  // into the wrong field.
  struct Row {
    const char* filename;
    const char* expected;
    i64 frame = 12;
    const char* directory = "/out";
    Export_Image_Mode mode = Export_Image_Mode::Sequence;
    Exported_Image_File_Type type = Exported_Image_File_Type::Png;
    // When false, the call gets std::nullopt instead of a row name, and the name tokens then stay
    // in the path as written.
    bool named = true;
    const char* label = "";
    Filename_Variables extra = {};
  };
  // A "#" run sets a minimum width: "a#_b##" gives "a3_b03" at frame 3 and "a123_b123" at frame
  // 123, and a minus sign counts towards the width, so "x###" at -5 gives "x-05". Without a run
  // the frame is appended after an underscore, unless the name already ends in one ("shot_"). The
  // self-referring "$(loop)" gains eight x's, which shows that the Render node repeats its
  // replacement a fixed number of times and then leaves the token standing. A flipbook name that
  // is nothing but a run cannot be emptied, so "####" becomes "0000".
  const Row rows[] = {
      {"$(project)_$(safename)", "/out/fire_render_viewport_12.png"},
      {"shot_", "/out/shot_12.png"},
      {"shot", "/out/shot_12.png"},
      {"shot.final", "/out/shot.final_12.png"},
      {"shot_####", "/out/shot_0012.png"},
      {"shot_####", "/out/shot_12345.png", 12345},
      {"a#_b##", "/out/a3_b03.png", 3},
      {"a#_b##", "/out/a123_b123.png", 123},
      {"x", "/out/007/x.png", 7, "/out/###"},
      {"$(safename)_$(colrow)", "/out/render_viewport_8x8.png", 12, "/out", Export_Image_Mode::Flipbook},
      {"$(safename)_$(colrow)", "/out/render_viewport_8x8.png", 99, "/out", Export_Image_Mode::Flipbook},
      {"$(project)_$(safename)", "/out/fire_$(safename)_5.exr", 5, "/out", Export_Image_Mode::Sequence,
       Exported_Image_File_Type::Exr, false},
      {"$(base)", "/out/fire_v1_12.png", 12, "/out", Export_Image_Mode::Sequence, Exported_Image_File_Type::Png, true,
       "", {{"$(base)", "$(project)_v1"}}},
      {"$(safenode)", "/out/main_and_back_12.png", 12, "/out", Export_Image_Mode::Sequence,
       Exported_Image_File_Type::Png, true, "Main & Back"},
      {"$(safenode)", "/out/render_12.png"},
      {"$(camera)", "/out/$(camera)_12.png"},
      {"$(loop)", "/out/$(loop)xxxxxxxx_12.tga", 12, "/out", Export_Image_Mode::Sequence,
       Exported_Image_File_Type::Tga, true, "", {{"$(loop)", "$(loop)x"}}},
      {"$(node)/$(name)", "/out/Render/Render Viewport_12.png"},
      {"x###", "/out/x-05.png", -5},
      // The extension is not added twice (ASCII case aside).
      {"shot_####.png", "/out/shot_0012.png"},
      {"shot_####.PNG", "/out/shot_0012.PNG"},
      {"shot.png", "/out/shot_12.png"},
      {"shot.exr", "/out/shot.exr_12.png"},
      {".png", "/out/.png_12.png"},
      // A flipbook has no frame number: its placeholder is left out with the
      // separator before it, in the directory as in the file name.
      {"shot_####", "/out/shot.png", 12, "/out", Export_Image_Mode::Flipbook},
      {"shot-##.png", "/out/shot.png", 12, "/out", Export_Image_Mode::Flipbook},
      {"a#b##c", "/out/abc.png", 12, "/out", Export_Image_Mode::Flipbook},
      {"x", "/out/x.png", 7, "/out/###", Export_Image_Mode::Flipbook},
      {"x", "/out/shots/x.png", 7, "/out/shots_###", Export_Image_Mode::Flipbook},
      {"####", "/out/0000.png", 12, "/out", Export_Image_Mode::Flipbook},
  };
  for (const Row& r : rows) {
    // A new node for each row keeps one row's settings from reaching the next.
    auto* n = add<Node_Render>();
    n->directory = r.directory;
    n->filename = r.filename;
    n->export_mode = r.mode;
    n->file_type = r.type;
    n->label = r.label;
    Filename_Variables vars = {{"$(project)", "fire"}};
    vars.insert(r.extra.begin(), r.extra.end());
    const std::optional<std::string_view> name =
        r.named ? std::optional<std::string_view>("Render Viewport") : std::nullopt;
    const Path_String path = node_render_get_filename(n, name, r.frame, heap_allocator(), vars);
    EXPECT_EQ(str(path), r.expected) << r.filename;
    // The path has to carry the allocator that the caller passed in, because the string frees its
    // memory through it.
    EXPECT_EQ(path.get_allocator().allocator.procedure, heap_allocator().procedure);
    // The check gets the same name, frame and variables as the call above, since its verdict
    // concerns that one expansion of the template.
    EXPECT_TRUE(node_render_filename_is_valid(n, name, r.frame, vars)) << r.expected;
  }
}

TEST_F(File_Names, RenderCameraVariablesComeFromTheCameraUpstream) {
  auto* n = add<Node_Render>();
  auto* camera = add<Node_Camera>();
  link(camera, "Camera", n, "Camera");
  n->directory = "/out";
  n->filename = "$(camera)_$(safecamera)";
  n->export_mode = Export_Image_Mode::Sequence;
  // The table is empty on purpose: whatever gets replaced below must come from the node's own
  // variables. With no label the camera goes by its kind's name, and the "safe" form is lower case
  // with underscores, so "Hero Cam" gives "hero_cam".
  const Filename_Variables vars;
  EXPECT_EQ(str(node_render_get_filename(n, "Render Viewport", 1, heap_allocator(), vars)), "/out/Camera_camera_1.png");
  camera->label = "Hero Cam";
  EXPECT_EQ(str(node_render_get_filename(n, "Render Viewport", 1, heap_allocator(), vars)),
            "/out/Hero Cam_hero_cam_1.png");
  // Only names replace the node's variables.
  EXPECT_EQ(str(node_render_get_filename(n, std::nullopt, 1, heap_allocator(), vars)),
            "/out/$(camera)_$(safecamera)_1.png");
}

// The node table comes first in the Render node, so a label holding a global
// token expands; the export kinds replace the global table first.
TEST_F(File_Names, TableOrderOfTheKinds) {
  // "$(mine)" expands to a token of the node table, and the labels below hold a token of this
  // table, so the result shows which table was replaced first. In the Render node "$(node)"
  // becomes "$(project)" and then "fire", while "$(mine)" becomes "$(node)" too late to be
  // replaced again.
  const Filename_Variables vars = {{"$(project)", "fire"}, {"$(mine)", "$(node)"}};
  auto* r = add<Node_Render>();
  r->directory = "/out";
  r->filename = "$(node)";
  r->export_mode = Export_Image_Mode::Sequence;
  r->label = "$(project)";
  EXPECT_EQ(str(node_render_get_filename(r, "Render Viewport", 1, heap_allocator(), vars)), "/out/fire_1.png");
  r->filename = "$(mine)";
  EXPECT_EQ(str(node_render_get_filename(r, "Render Viewport", 1, heap_allocator(), vars)), "/out/$(node)_1.png");

  // The same inputs in the other order: "$(mine)" becomes "$(node)", the node table turns that
  // into the label "$(project)", and the global table has already had its turn, so the token stays
  // in the file name.
  auto* p = add<Node_Export_Particles>();
  p->directory = "/out";
  p->label = "$(project)";
  p->filename = "$(mine)";
  EXPECT_EQ(str(node_export_particles_get_filename(p, 1, heap_allocator(), vars)), "/out/$(project)_1.abc");
}

TEST_F(File_Names, ExportPaths) {
  const Filename_Variables vars = {{"$(project)", "fire"}};
  struct Row {
    const char* filename;
    i64 frame;
    const char* label;
    const char* expected;
  };
  // An existing extension is recognised only if it is the kind's own, ignoring case, so
  // "output_#####.vdb" still gets ".abc" added. With an empty label the node goes by its kind's
  // name, and the safe form folds the colon and space of "Export: Particles" into a single
  // underscore.
  const Row rows[] = {
      {"$(project)", 12, "", "/tmp/out/fire_12.abc"},
      {"fire_", 12, "", "/tmp/out/fire_12.abc"},
      {"smoke.####", 7, "", "/tmp/out/smoke.0007.abc"},
      {"smoke.####", 12345, "", "/tmp/out/smoke.12345.abc"},
      {"a##_b##", 123, "", "/tmp/out/a123_b123.abc"},
      {"$(node)", 1, "My Cache", "/tmp/out/My Cache_1.abc"},
      {"$(safenode)", 1, "My Cache", "/tmp/out/my_cache_1.abc"},
      {"$(node)", 1, "", "/tmp/out/Export: Particles_1.abc"},
      {"$(safenode)", 1, "", "/tmp/out/export_particles_1.abc"},
      {"output_#####.abc", 0, "", "/tmp/out/output_00000.abc"},
      {"output_#####.ABC", 3, "", "/tmp/out/output_00003.ABC"},
      {"output.abc", 3, "", "/tmp/out/output_3.abc"},
      {"output_#####.vdb", 3, "", "/tmp/out/output_00003.vdb.abc"},
  };
  for (const Row& r : rows) {
    auto* n = add<Node_Export_Particles>();
    // Checked before the row overwrites it: a new node starts with the project name as its
    // template.
    EXPECT_EQ(n->filename, "$(project)");
    n->directory = "/tmp/out";
    n->filename = r.filename;
    n->label = r.label;
    EXPECT_EQ(str(node_export_particles_get_filename(n, r.frame, heap_allocator(), vars)), r.expected);
    EXPECT_TRUE(node_export_particles_filename_is_valid(n, r.frame, vars));
  }

  // The file name is left alone for the first expectation, so that one covers the node's default
  // template.
  auto* v = add<Node_Export_VDB>();
  v->directory = "/tmp/vdb";
  EXPECT_EQ(str(node_export_vdb_get_filename(v, 3, heap_allocator(), vars)), "/tmp/vdb/fire_3.vdb");
  v->filename = "$(safenode)";
  EXPECT_EQ(str(node_export_vdb_get_filename(v, 3, heap_allocator(), vars)), "/tmp/vdb/export_vdb_3.vdb");
  // Each table in one pass.
  v->filename = "$(loop)";
  // The same variable grows by eight x's in the Render node. Here it grows by one, because the
  // export kinds go through the table a single time.
  EXPECT_EQ(str(node_export_vdb_get_filename(v, 3, heap_allocator(), {{"$(loop)", "$(loop)x"}})),
            "/tmp/vdb/$(loop)x_3.vdb");
  v->filename = "output_#####.vdb";
  EXPECT_EQ(str(node_export_vdb_get_filename(v, 3, heap_allocator(), vars)), "/tmp/vdb/output_00003.vdb");
}

// A literal folder (the command line's output folder) keeps "#" runs and
// "$(...)" of its own name; what follows it in a directory, and the file
// name, are still templates. Every kind, every mode, and the check that a
// name stays inside its directory.
TEST_F(File_Names, ALiteralFolderIsNotExpanded) {
  const Filename_Variables vars = {{"$(project)", "fire"}};
  // The name holds a "#", a variable that is defined in vars, and a "#" run, so that expanding the
  // folder by mistake would change the expected paths.
  const std::string folder = "/farm/shot#7/$(project)_##";
  set_literal_folder(folder);
  // The literal folder is state shared beyond this test, so it is cleared in a destructor, which
  // also runs when the test returns early. The object is declared after the folder string and is
  // therefore destroyed before it.
  struct Reset {
    ~Reset() { set_literal_folder({}); }
  } reset;

  auto* v = add<Node_Export_VDB>();
  v->filename = "output_#####.vdb";
  auto* p = add<Node_Export_Particles>();
  p->filename = "$(project)_###";
  auto* r = add<Node_Render>();
  r->filename = "output_#####";
  r->export_mode = Export_Image_Mode::Sequence;
  r->file_type = Exported_Image_File_Type::Png;
  struct Row {
    const char* what;
    std::string directory;
    // The path and the check are callables because the loop sets the directory after the rows are
    // built. Computed values would have used the directory from before.
    std::function<std::string()> path;
    std::function<bool()> valid;
    std::string expected;
  };
  // In the templated row the folder stays as it is while the rest follows the frame: at frame 4
  // "$(project)_#" gives "fire_4" and the file name's three-digit run gives "fire_004".
  // "/farm/shot#7x" merely shares its first characters with the folder, so it is an ordinary
  // template and its "#" becomes 5.
  const Row rows[] = {
      {"volume below the folder", folder + "/ExportVdb_0",
       [&] { return str(node_export_vdb_get_filename(v, 3, heap_allocator(), vars)); },
       [&] { return node_export_vdb_filename_is_valid(v, 3, vars); }, folder + "/ExportVdb_0/output_00003.vdb"},
      {"particles in the folder itself", folder,
       [&] { return str(node_export_particles_get_filename(p, 12, heap_allocator(), vars)); },
       [&] { return node_export_particles_filename_is_valid(p, 12, vars); }, folder + "/fire_012.abc"},
      {"templated rest of the directory", folder + "/$(project)_#",
       [&] { return str(node_export_particles_get_filename(p, 4, heap_allocator(), vars)); },
       [&] { return node_export_particles_filename_is_valid(p, 4, vars); }, folder + "/fire_4/fire_004.abc"},
      {"a directory that only begins like the folder", "/farm/shot#7x",
       [&] { return str(node_export_vdb_get_filename(v, 5, heap_allocator(), vars)); },
       [&] { return node_export_vdb_filename_is_valid(v, 5, vars); }, "/farm/shot57x/output_00005.vdb"},
      {"image sequence", folder + "/ExportImage_1",
       [&] { return str(node_render_get_filename(r, "Render Viewport", 9, heap_allocator(), vars)); },
       [&] { return node_render_filename_is_valid(r, "Render Viewport", 9, vars); },
       folder + "/ExportImage_1/output_00009.png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // All three nodes get the directory, and the row's callables pick the node under test.
    v->directory = p->directory = r->directory = row.directory;
    EXPECT_EQ(row.path(), row.expected);
    EXPECT_TRUE(row.valid());
  }
  // A flipbook drops the file name's placeholder, never the folder's.
  r->export_mode = Export_Image_Mode::Flipbook;
  r->directory = folder + "/ExportImage_0";
  EXPECT_EQ(str(node_render_get_filename(r, "Render Viewport", 9, heap_allocator(), vars)),
            folder + "/ExportImage_0/output.png");
  EXPECT_TRUE(node_render_filename_is_valid(r, "Render Viewport", 9, vars));
  // A file name that climbs out of the folder still fails the check.
  p->directory = folder;
  // The name resolves to "/farm/shot#7/escape_0.abc", one level above the literal folder, so
  // marking a folder as literal does not loosen the check.
  p->filename = "../escape";
  EXPECT_FALSE(node_export_particles_filename_is_valid(p, 0, vars));
}

TEST_F(File_Names, FrameRunsDecodeUtf8AndKeepInvalidBytes) {
  EXPECT_EQ(str(place_frame_number("/out/\xc3\xa9t\xc3\xa9_##.png", 5)), "/out/\xc3\xa9t\xc3\xa9_05.png");
  // The literal is split after \xff because a hex escape takes in every hex digit that follows:
  // "\xff05" would be read as one escape that is out of range.
  EXPECT_EQ(str(place_frame_number("/out/\xff##\xfe.png", 5)), "/out/\xff" "05\xfe.png");
  EXPECT_EQ(str(place_frame_number("/out/a##", 5)), "/out/a##_5");  // a run that ends the text stays
  EXPECT_EQ(str(place_frame_number(".png", 5)), "5.png");
  // The dot in the directory is not taken for the start of an extension, and the underscore
  // already there is not doubled.
  EXPECT_EQ(str(place_frame_number("/o.ut/x_.png", 5)), "/o.ut/x_5.png");
}

// ---------------------------------------------------------------- safety

TEST_F(File_Names, LabelsAndNamesFromFilesStayInsideTheDirectory) {
  const Filename_Variables vars = {{"$(project)", "fire"}};
  auto* n = add<Node_Render>();
  auto* camera = add<Node_Camera>();
  link(camera, "Camera", n, "Camera");
  n->directory = "/out";
  n->export_mode = Export_Image_Mode::Sequence;
  struct Row {
    const char* filename;
    const char* label;
    const char* name;
    const char* camera;
    const char* expected;
  };
  // Text from labels and names loses its separators: "../../x" becomes ".._.._x", a single file
  // name in which the dots mean nothing to the file system. A label or name that is just "." or
  // ".." turns into one underscore, after which the frame number needs no separator of its own.
  // The last row thus gets one underscore from "." and one from "/".
  const Row rows[] = {
      {"$(node)", "../../x", "Render Viewport", "", "/out/.._.._x_1.png"},
      {"$(node)", "../../.config/autostart/x", "Render Viewport", "", "/out/.._.._.config_autostart_x_1.png"},
      {"$(name)", "", "a/b", "", "/out/a_b_1.png"},
      {"$(name)", "", "..", "", "/out/_1.png"},
      {"x$(camera)", "", "Render Viewport", "..", "/out/x_1.png"},
      {"$(node)$(name)", ".", "/", "", "/out/__1.png"},
  };
  for (const Row& r : rows) {
    n->filename = r.filename;
    n->label = r.label;
    camera->label = r.camera;
    const Path_String path = node_render_get_filename(n, r.name, 1, heap_allocator(), vars);
    EXPECT_EQ(str(path), r.expected);
    EXPECT_TRUE(node_render_filename_is_valid(n, r.name, 1, vars)) << r.expected;
  }
  auto* p = add<Node_Export_Particles>();
  p->directory = "/out";
  p->filename = "$(node)";
  p->label = "../../etc/x";
  EXPECT_EQ(str(node_export_particles_get_filename(p, 1, heap_allocator(), vars)), "/out/.._.._etc_x_1.abc");
  EXPECT_TRUE(node_export_particles_filename_is_valid(p, 1, vars));
}

TEST_F(File_Names, TemplatesAndVariablesClimbingOutFailTheCheck) {
  struct Row {
    const char* directory;
    std::string filename;
    Filename_Variables vars;
    bool valid;
  };
  // Unlike labels, variables and templates may hold separators, so climbing out is possible here
  // and is left to the check. It measures against the directory after expansion: "/out/$(up)"
  // resolves to "/", and "x" lies inside that. The strings with a NUL pass their length, 3,
  // because the constructor would otherwise stop at the NUL and the row would test a plain "a".
  const Row rows[] = {
      {"/out", "../x", {}, false},
      {"/out", "a/../../x", {}, false},
      {"/out", "$(up)/x", {{"$(up)", "../.."}}, false},
      {"/out", "$(up)x", {{"$(up)", ".."}}, true},  // "..x" is a name
      {"/out", "sub/$(project)", {{"$(project)", "fire"}}, true},
      {"$(projectdir)/renders", "$(project)", {{"$(projectdir)", "/home/u/p"}, {"$(project)", "fire"}}, true},
      {"$(projectdir)/../renders", "x", {{"$(projectdir)", "/home/u/p"}}, true},
      {"/out/$(up)", "x", {{"$(up)", ".."}}, true},  // the directory is the user's own
      {"/out", std::string("a\0b", 3), {}, false},
      {"/out", "$(nul)", {{"$(nul)", std::string("a\0b", 3)}}, false},
      {"/out", "x", {{"$(project)", "fire"}}, true},
      {"", "x", {}, true},  // no directory: refused elsewhere, inside "/"
      {"out", "x", {}, true},
      {"out", "../x", {}, false},
  };
  for (const Row& r : rows) {
    // Each row runs through a Render and a VDB node, because the two replace their tables in a
    // different order and have separate checks.
    auto* n = add<Node_Render>();
    n->directory = r.directory;
    n->filename = r.filename;
    n->export_mode = Export_Image_Mode::Sequence;
    EXPECT_EQ(node_render_filename_is_valid(n, "Render Viewport", 1, r.vars), r.valid) << r.directory << " " << r.filename;
    auto* v = add<Node_Export_VDB>();
    v->directory = r.directory;
    v->filename = r.filename;
    EXPECT_EQ(node_export_vdb_filename_is_valid(v, 1, r.vars), r.valid) << r.directory << " " << r.filename;
  }
  // The comparison goes by whole components: the directory itself is not inside itself, and
  // "/outside" shares letters with "/out" but no component. Doubled slashes and "." do not count.
  // The last path does lie below "/out", so its length alone gets it refused.
  EXPECT_FALSE(output_path_is_inside("/out", "/out"));
  EXPECT_FALSE(output_path_is_inside("/out", "/outside/x"));
  EXPECT_FALSE(output_path_is_inside("/out", "out/x"));
  EXPECT_TRUE(output_path_is_inside("/out/", "/out//a/./b.png"));
  EXPECT_FALSE(output_path_is_inside("/out", "/out/" + std::string(4096, 'x')));
}

TEST_F(File_Names, NamesFeedingEachOtherStopAtTheLengthLimit) {
  auto* n = add<Node_Render>();
  n->directory = "/out";
  n->export_mode = Export_Image_Mode::Sequence;
  n->filename = "$(node)";
  // Label and name expand into each other, and one replacement of both multiplies the tokens by 4
  // * 5 = 20. The variable "$(v)" holds itself eight times, so eight passes would make 8^8 =
  // 16,777,216 tokens if nothing stopped the growth.
  n->label = "$(name)$(name)$(name)$(name)";
  const std::string name = "$(node)$(node)$(node)$(node)$(node)";
  const Filename_Variables vars = {{"$(v)", "$(v)$(v)$(v)$(v)$(v)$(v)$(v)$(v)"}};
  const Path_String path = node_render_get_filename(n, name, 1, heap_allocator(), vars);
  // The builder bounds the text but still returns a path, which may pass the limit by up to 32
  // bytes. Refusing such a path is the job of the check, so a caller needs both.
  EXPECT_LE(path.size(), MAX_OUTPUT_PATH_BYTES + 32);
  EXPECT_FALSE(node_render_filename_is_valid(n, name, 1, vars));
  n->label = "";
  n->filename = "$(v)";
  EXPECT_LE(node_render_get_filename(n, name, 1, heap_allocator(), vars).size(), MAX_OUTPUT_PATH_BYTES + 32);
  EXPECT_FALSE(node_render_filename_is_valid(n, name, 1, vars));
  auto* p = add<Node_Export_Particles>();
  p->directory = "/out";
  // No variables here: a literal name that is too long has to fail as well.
  p->filename = std::string(5000, 'x');
  EXPECT_FALSE(node_export_particles_filename_is_valid(p, 1, vars));
}

// Random labels, names, camera labels, templates and variables made of
// separators, dots, NUL and tokens: either the check fails or the path,
// normalised, lies below the directory.
TEST_F(File_Names, RandomNamesNeverLeaveTheDirectory) {
  namespace fs = std::filesystem;
  auto* n = add<Node_Render>();
  auto* camera = add<Node_Camera>();
  link(camera, "Camera", n, "Camera");
  auto* p = add<Node_Export_Particles>();
  n->directory = p->directory = "/out";
  // The NUL piece is built with a count, since a "\0" literal would convert to an empty string.
  const std::string pieces[] = {"/", "..", ".", std::string(1, '\0'), "$(name)", "$(node)", "$(camera)", "$(v)",
                                "$(w)", "#", "a", "b"};
  // The fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 rng(4096);
  auto text = [&] {
    std::string s;
    const int count = std::uniform_int_distribution<int>(0, 6)(rng);
    for (int i = 0; i < count; ++i) s += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
    return s;
  };
  const fs::path out("/out");
  // Decides without the code under test. The path is normalised as text, so nothing has to exist
  // on disk. The mismatch must use up all components of "/out" and leave at least one of the path,
  // which rules out "/out" itself.
  auto below = [&](std::string_view path) {
    const fs::path normal = fs::path(path).lexically_normal();
    auto [d, f] = std::mismatch(out.begin(), out.end(), normal.begin(), normal.end());
    if (d != out.end() || f == normal.end()) return false;
    for (; f != normal.end(); ++f)
      if (*f == "..") return false;
    return true;
  };
  int valid = 0;
  for (int i = 0; i < 10000; ++i) {
    n->label = text();
    camera->label = text();
    p->label = n->label;
    n->filename = p->filename = text();
    // Each round with i divisible by 3 is a flipbook, the other two are sequences, so both ways of
    // treating "#" runs get random input.
    n->export_mode = i % 3 ? Export_Image_Mode::Sequence : Export_Image_Mode::Flipbook;
    const Filename_Variables vars = {{"$(v)", text()}, {"$(w)", text()}};
    const std::string name = text();
    const Path_String path = node_render_get_filename(n, name, i, heap_allocator(), vars);
    if (node_render_filename_is_valid(n, name, i, vars)) {
      ++valid;
      ASSERT_TRUE(below(path)) << path;
    }
    if (node_export_particles_filename_is_valid(p, i, vars)) {
      const Path_String other = node_export_particles_get_filename(p, i, heap_allocator(), vars);
      ASSERT_TRUE(below(other)) << other;
    }
    temp_reset();
  }
  EXPECT_GT(valid, 1000);  // the check is not refusing everything
}

}  // namespace
