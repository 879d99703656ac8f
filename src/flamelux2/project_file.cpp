// Saving a project to a file and loading it back: the graph snapshot plus the
// project's own content (tags, settings, default camera, current ids,
// thumbnail preview).
#include <chrono>
#include <deque>

#include <fmt/format.h>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/registry.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qts/version.h"
#include "qui/thumbnail/thumbnail.h"
#include "serialize/reader.h"
#include "serialize/thumbnail_preview.h"
#include "serialize/writer.h"

namespace flamelux2 {

using serialize::u8;
using serialize::u32;
using serialize::u64;

// While this hook is null, write_project_snapshot has no JPEG to store and the saved file gets no
// thumbnail table.
std::vector<uint8_t> (*encode_thumbnail_jpeg)(const qui_thumbnail::Thumbnail* thumbnail) = nullptr;

namespace {

using graph::Metadata_Entry_Value;
using graph::Type_Id;
using graph::Type_Info;
using graph::Type_Kind;

// The steady clock has no fixed epoch, so only differences between two calls mean anything; it
// does not jump when the system time is changed.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The metadata list of one pass: the entries view their keys, which live in
// `keys` (a deque never moves its strings).
struct Metadata_List {
  std::deque<std::string> keys;
  std::vector<graph::Metadata_Entry> entries;

  // The key view is taken from the string after it moved into the deque, so it stays valid as the
  // list grows. A text value is kept as a view too, and nothing here copies it: the caller's
  // string must outlive the list.
  void add(std::string key, Metadata_Entry_Value value) {
    keys.push_back(std::move(key));
    entries.push_back({keys.back(), value});
  }
};

// An integer passes only when signed, so an unsigned 64-bit field is not taken for an i64 and its
// large values cannot turn negative unnoticed.
bool is_scalar(Type_Id t, Type_Kind kind, size_t size) {
  return t->kind == kind && t->size == size && (kind != Type_Kind::INTEGER || t->is_signed);
}

template <typename T, size_t N>
std::array<T, N> read_array(const void* p) {
  std::array<T, N> a;
  std::memcpy(&a, p, sizeof a);
  return a;
}

// The stored value of a field holding a bool, i64, f64 or an array of 2 to 4
// of them; nothing for any other type.
std::optional<Metadata_Entry_Value> plain_value(Type_Id t, const void* p) {
  if (is_scalar(t, Type_Kind::BOOL, 1)) return Metadata_Entry_Value(*static_cast<const bool*>(p));
  if (is_scalar(t, Type_Kind::INTEGER, 8)) return Metadata_Entry_Value(*static_cast<const int64_t*>(p));
  if (is_scalar(t, Type_Kind::FLOAT, 8)) return Metadata_Entry_Value(*static_cast<const double*>(p));
  if (t->kind != Type_Kind::ARRAY || t->count < 2 || t->count > 4) return std::nullopt;
  const Type_Id e = graph::base_type(t->elem);
  // The element type is a template argument but the count is known only at run time, so the switch
  // maps it to the fixed array types. The check above leaves 2, 3 and 4, which makes the default
  // case 4.
  auto pick = [&]<typename T>() -> std::optional<Metadata_Entry_Value> {
    switch (t->count) {
      case 2: return Metadata_Entry_Value(read_array<T, 2>(p));
      case 3: return Metadata_Entry_Value(read_array<T, 3>(p));
      default: return Metadata_Entry_Value(read_array<T, 4>(p));
    }
  };
  if (is_scalar(e, Type_Kind::BOOL, 1)) return pick.template operator()<bool>();
  if (is_scalar(e, Type_Kind::INTEGER, 8)) return pick.template operator()<int64_t>();
  if (is_scalar(e, Type_Kind::FLOAT, 8)) return pick.template operator()<double>();
  return std::nullopt;
}

// Widens the stored number to 64 bits by the size of the underlying type and looks it up among the
// enumerators. A number without an enumerator gives an empty name, which store_field then matches
// against the names on loading.
std::string_view enum_member_name(Type_Id t, const void* p) {
  int64_t v = 0;
  const Type_Id under = t->elem;
  if (under->size == 4) {
    int32_t x;
    std::memcpy(&x, p, 4);
    v = x;
  } else if (under->size == 8) {
    std::memcpy(&v, p, 8);
  } else if (under->size == 1) {
    v = *static_cast<const uint8_t*>(p);
  }
  for (const graph::Enum_Member& m : t->members)
    if (m.value == v) return m.name;
  return {};
}

// Flattens a record into dotted keys by calling itself for nested records: with the prefix
// "project.", a field "a" holding a record with a field "b" gives "project.a" and then
// "project.a.b". assign_value is the inverse, so a field type handled here needs its counterpart
// in store_field.
void serialize_project_struct_value(serialize::Writer* w, Metadata_List* list, const void* value, Type_Id type,
                                    std::string_view prefix) {
  const Type_Id t = graph::base_type(type);
  if (t->kind != Type_Kind::RECORD) return;
  for (const graph::Field_Info& f : t->fields) {
    const std::string key = fmt::format("{}{}", prefix, f.name);
    const void* p = static_cast<const u8*>(value) + f.offset;
    const Type_Id ft = graph::base_type(f.type);
    if (ft->kind == Type_Kind::ENUM) {
      // The name is stored instead of the number, so renumbering the enumerators keeps existing
      // files readable, while renaming one makes store_field ignore the stored text.
      list->add(key, Metadata_Entry_Value(enum_member_name(ft, p)));
    } else if (std::optional<Metadata_Entry_Value> v = plain_value(ft, p)) {
      list->add(key, *v);
    } else if (is_scalar(ft, Type_Kind::INTEGER, sizeof(int))) {
      // plain_value accepts only 8-byte integers, so an int is widened to i64 here; store_field
      // narrows it again after a range check.
      list->add(key, Metadata_Entry_Value(int64_t(*static_cast<const int*>(p))));
    } else if (ft->kind == Type_Kind::STRING) {
      list->add(key, Metadata_Entry_Value(ft->string_ops->get(p)));
    } else if (ft->kind == Type_Kind::RECORD) {
      // This entry without a value announces the record. assign_value descends only into records
      // that some entry names, so without it the nested fields would be written but not read back.
      list->add(key, Metadata_Entry_Value());
      serialize_project_struct_value(w, list, p, ft, key + ".");
    } else {
      qlog::fatal("invalid project serialization type: {}: {}", key, graph::type_to_string(f.type));
      return;
    }
  }
}

// Stores the JPEG just before an 8-aligned thumbnail record; answers the
// header's thumbnail table.
serialize::Array write_thumbnail(serialize::Writer* w, const qui_thumbnail::Thumbnail* t,
                                 std::span<const uint8_t> jpeg) {
  const serialize::Array bytes = serialize::write_blob(w, jpeg, 1);
  serialize::Thumbnail_Record record{};
  record.version = serialize::THUMBNAIL_RECORD_VERSION;
  record.frame_count = uint32_t(t->frame_count);
  record.fps = t->fps;
  record.columns = uint32_t(t->columns);
  record.rows = uint32_t(t->rows);
  // The record refers to the JPEG by its place in the file, which is why the blob has to be
  // written before the record.
  record.jpeg = bytes;
  record.manual = t->flags.has(qui_thumbnail::Thumbnail_Flag::Manual) ? 1 : 0;
  const serialize::Array at =
      serialize::write_blob(w, {reinterpret_cast<const u8*>(&record), sizeof record}, 8);
  return {at.offset, 1};
}

}  // namespace

// write_project_snapshot calls this once per pass, so both calls must write the same blocks in the
// same order and sizes. Nothing here may depend on the pass, on the time or on state that the
// first call changes.
void serialize_project(serialize::Writer* w, Project* project, std::span<const uint8_t> thumbnail_jpeg,
                       std::string_view recovery_of) {
  qlog::info("write graph context");
  const graph::Graph_Context* g = project->graph;
  serialize::write_nodes(w, g->registry, g->nodes, {0, 0});
  serialize::write_groups(w, g->groups, {0, 0});
  serialize::write_notes(w, g->notes, {0, 0});

  // The tags are joined with single blanks, and load_project_internal splits at each blank: "a"
  // and "b" become "a b" and come back as two tags. A tag must therefore hold no blank itself.
  std::string tags;
  for (size_t i = 0; i < project->tags.size(); ++i) {
    if (i) tags += ' ';
    tags += project->tags[i];
  }
  serialize::writer_set_header_tags(w, serialize::write_string(w, tags));

  Metadata_List list;
  list.entries.reserve(64);
  qlog::info("write metadata");
  // The list keeps a view of this string, so it has to live until write_metadata_entries has run;
  // a temporary in the call would leave the entry dangling.
  const std::string version = version_to_string();
  list.add("flamelux_version", Metadata_Entry_Value(std::string_view(version)));
  qlog::info("write project settings");
  serialize_project_struct_value(w, &list, &project->settings, graph::type_of<Project_Settings>(), "project.");
  // Without a default camera its values are left out, but the current camera id below is still
  // written under the same "default-camera." prefix.
  if (const nodes::Node_Camera* cam = project->default_camera) {
    list.add("default-camera.position", Metadata_Entry_Value(cam->exposed.position));
    list.add("default-camera.yaw", Metadata_Entry_Value(cam->exposed.yaw));
    list.add("default-camera.pitch", Metadata_Entry_Value(cam->exposed.pitch));
    list.add("default-camera.roll", Metadata_Entry_Value(cam->exposed.roll));
    list.add("default-camera.field_of_view", Metadata_Entry_Value(cam->exposed.field_of_view));
    list.add("default-camera.orthographic_width", Metadata_Entry_Value(cam->exposed.orthographic_width));
    list.add("default-camera.distance", Metadata_Entry_Value(cam->distance));
    // Ids are unsigned 64-bit numbers stored as i64. The cast on loading reverses this one, so ids
    // above the signed range also survive the round trip.
    list.add("default-camera.id", Metadata_Entry_Value(int64_t(cam->id)));
  }
  list.add("default-camera.current_camera_id", Metadata_Entry_Value(int64_t(project->current_camera_id)));
  list.add("current_render_node_id", Metadata_Entry_Value(int64_t(project->current_render_node_id)));
  // The loader looks only at the presence of this key, not at its value. A file without it gets
  // migrate_seed_parameters on loading, so dropping the entry would add randomization to seed
  // parameters whose override is None.
  list.add("post_parameter_randomization", Metadata_Entry_Value(true));
  // An ordinary save passes an empty origin and stores no such key, which is how
  // read_recovery_origin comes to answer an empty string for it.
  if (!recovery_of.empty()) list.add(std::string(RECOVERY_ORIGIN_KEY), Metadata_Entry_Value(recovery_of));
  serialize::writer_set_header_metadata(w, serialize::write_metadata_entries(w, list.entries));

  if (project->thumbnail && !thumbnail_jpeg.empty())
    serialize::writer_set_header_thumbnails(w, write_thumbnail(w, project->thumbnail, thumbnail_jpeg));
  project->last_saved_by_version = version;
}

namespace {

// Both passes of the writer over the project; `use` gets the finished file
// while it lives and answers whether it could use it. The times of the two
// passes go to `pass_ms`.
template <typename Use>
bool write_project_snapshot(Project* project, std::array<double, 2>* pass_ms, std::string_view recovery_of, Use&& use) {
  const double t0 = now_seconds();
  // The thumbnail is encoded once; both passes store the same bytes.
  std::vector<uint8_t> jpeg;
  // Without a thumbnail flagged as loaded, or without an encoder, the JPEG stays empty and
  // serialize_project leaves out the thumbnail table.
  if (project->thumbnail && project->thumbnail->flags.has(qui_thumbnail::Thumbnail_Flag::Loaded) &&
      encode_thumbnail_jpeg)
    jpeg = encode_thumbnail_jpeg(project->thumbnail);

  serialize::Writer w;
  serialize::writer_prepare(&w, context().allocator);
  serialize_project(&w, project, jpeg, recovery_of);
  const double t1 = now_seconds();
  // The second pass runs only when the writer could start writing; a failure here still goes
  // through the finish and release steps below.
  bool ok = serialize::writer_start_writing(&w);
  if (ok) serialize_project(&w, project, jpeg, recovery_of);
  // writer_finish stands first so that it runs even after a failed start; with the operands
  // swapped, the short circuit would skip it.
  ok = serialize::writer_finish(&w) && ok;
  *pass_ms = {(t1 - t0) * 1e3, (now_seconds() - t1) * 1e3};
  // The span points into the writer's buffer, which is freed right after this call, so a user that
  // wants to keep the bytes has to copy them.
  if (ok) ok = use(std::span<const uint8_t>(w.data.data(), w.data.size()));
  serialize::free_snapshot(w.data, w.allocator);
  // Clears the reference to the freed buffer before the writer is used once more to destroy its
  // cache.
  w.data = {};
  serialize::writer_destroy_cache(&w);
  return ok;
}

}  // namespace

namespace {

bool dump_project_as(Project* project, std::string_view path, std::string_view recovery_of, std::string* reason) {
  qlog::info("dump project");
  std::array<double, 2> pass_ms{};
  double write_ms = 0;
  // This general reason stays when the writer fails before the callback runs; once the file write
  // is reached, it can put its own reason here.
  std::string why = "the project could not be written";
  const bool ok = write_project_snapshot(project, &pass_ms, recovery_of, [&](std::span<const uint8_t> bytes) {
    const double t = now_seconds();
    const bool written = qio::write_entire_file(&qio::g_ctx, path, bytes.data(), bytes.size(), &why);
    write_ms = (now_seconds() - t) * 1e3;
    return written;
  });
  qlog::info("time to save project: serialization ({:.3f} ms + {:.3f} ms); write file {:.3f} ms", pass_ms[0],
             pass_ms[1], write_ms);
  // Set only once the bytes are in a file: a failed write leaves the flag alone, and
  // dump_project_to_memory does not touch it.
  if (ok) project->thumbnail_committed = true;
  if (!ok) {
    qlog::error("Could not save the project to {}: {}", path, why);
    if (reason != nullptr) *reason = std::move(why);
  }
  return ok;
}

}  // namespace

bool dump_project(Project* project, std::string_view path, std::string* reason) {
  return dump_project_as(project, path, {}, reason);
}

bool dump_recovery_file(Project* project, std::string_view path) {
  // Work that was itself recovered and has no file yet passes on its earlier origin, so a second
  // recovery still knows the first file's name. With both strings empty no origin is stored.
  const std::string& origin = project->file_path.empty() ? project->recovered_from : project->file_path;
  return dump_project_as(project, path, origin, nullptr);
}

// Copies the bytes out because the snapshot is freed before this returns. The result of the
// snapshot is not checked here: on failure the callback does not run and the vector stays empty.
std::vector<uint8_t> dump_project_to_memory(Project* project) {
  std::array<double, 2> pass_ms{};
  std::vector<uint8_t> out;
  write_project_snapshot(project, &pass_ms, {}, [&](std::span<const uint8_t> bytes) {
    out.assign(bytes.begin(), bytes.end());
    return true;
  });
  return out;
}

// ---------------------------------------------------------------- loading

namespace {

// Keys and texts in the result are views, so callers use the entries while the reader still lives
// and copy what they keep.
std::vector<graph::Metadata_Entry> read_project_metadata(const serialize::Reader* reader) {
  const serialize::Header h = serialize::reader_header(reader);
  std::vector<graph::Metadata_Entry> out;
  // The offset and length come from the file and are checked before memory is reserved or read. A
  // table that does not fit gives no entries, and the project then loads with its default settings
  // instead of failing.
  if (!serialize::span_fits(h.metadata.offset, h.metadata.length, sizeof(serialize::Metadata_Entry),
                            reader->data.size()))
    return out;
  out.reserve(h.metadata.length);
  for (u32 i = 0; i < h.metadata.length; ++i) {
    // The position is computed in 64 bits, so the offset plus index times entry size cannot wrap
    // around at 32 bits.
    const auto stored = serialize::load<serialize::Metadata_Entry>(
        reader->data.data(), u64(h.metadata.offset) + u64(i) * sizeof(serialize::Metadata_Entry));
    out.push_back(serialize::read_parameter_value(reader, stored));
  }
  return out;
}

template <typename T>
bool take(const Metadata_Entry_Value& v, void* field) {
  if (const T* x = std::get_if<T>(&v)) {
    std::memcpy(field, x, sizeof(T));
    return true;
  }
  return false;
}

// Stores the value into the field when the field holds exactly that kind. An
// i64 also goes into an `int` field, and a text into an enumeration by the
// name of its enumerator, so that everything saving writes comes back.
void store_field(Type_Id ft, void* p, const Metadata_Entry_Value& v) {
  // The field's present value serves only to tell its kind. A stored value of another kind, such
  // as a double for a bool or three numbers for a pair, is ignored and the field keeps what it
  // has.
  if (std::optional<Metadata_Entry_Value> current = plain_value(ft, p)) {
    if (current->index() != v.index()) return;
    std::visit(
        [&]<typename T>(const T& x) {
          // plain_value does not yield these three kinds, so the equal index already rules them
          // out at run time; the compile-time test keeps the raw copy from being generated for an
          // empty value or a view.
          if constexpr (!std::is_same_v<T, std::monostate> && !std::is_same_v<T, std::string_view> &&
                        !std::is_same_v<T, std::span<const u8>>)
            std::memcpy(p, &x, sizeof x);
        },
        v);
    return;
  }
  if (is_scalar(ft, Type_Kind::INTEGER, sizeof(int))) {
    // A number outside the 32-bit range is dropped instead of truncated: 3000000000 leaves the
    // field as it was.
    if (const int64_t* x = std::get_if<int64_t>(&v))
      if (*x >= INT32_MIN && *x <= INT32_MAX) *static_cast<int*>(p) = int(*x);
    return;
  }
  if (ft->kind == Type_Kind::STRING) {
    if (const std::string_view* s = std::get_if<std::string_view>(&v)) ft->string_ops->set(p, *s);
    return;
  }
  if (ft->kind == Type_Kind::ENUM) {
    const std::string_view* s = std::get_if<std::string_view>(&v);
    if (!s) return;
    // A name that no enumerator has changes nothing, so the field keeps its default. A match is
    // written in the width of the underlying type, so that bytes of neighbouring fields stay
    // untouched.
    for (const graph::Enum_Member& m : ft->members)
      if (m.name == *s) {
        const int64_t value = m.value;
        if (ft->elem->size == 4) {
          const int32_t x = int32_t(value);
          std::memcpy(p, &x, 4);
        } else if (ft->elem->size == 8) {
          std::memcpy(p, &value, 8);
        } else if (ft->elem->size == 1) {
          *static_cast<uint8_t*>(p) = uint8_t(value);
        }
      }
  }
}

// Goes through the entries once per record. With the prefix "project.", the key "project.a" leaves
// "a" and sets that field, while "project.a.b" leaves "a.b", which waits for the call with the
// prefix "project.a.". When a key occurs twice, the last storable value wins; unknown keys are
// ignored.
void assign_value(std::span<const graph::Metadata_Entry> entries, void* value, Type_Id type, std::string_view prefix) {
  const Type_Id t = graph::base_type(type);
  if (t->kind != Type_Kind::RECORD) return;
  // A record field named by any entry has its own fields read once: a file
  // may name one record thousands of times.
  std::vector<bool> named(t->fields.size(), false);
  for (const graph::Metadata_Entry& e : entries) {
    if (!e.key.starts_with(prefix)) continue;
    const std::string_view rest = e.key.substr(prefix.size());
    for (size_t k = 0; k < t->fields.size(); ++k) {
      const graph::Field_Info& f = t->fields[k];
      if (f.name != rest) continue;
      // For a record field this stores nothing, since store_field has no case for records; what
      // counts then is the mark set below it.
      store_field(graph::base_type(f.type), static_cast<u8*>(value) + f.offset, e.value);
      named[k] = true;
    }
  }
  for (size_t k = 0; k < t->fields.size(); ++k) {
    const graph::Field_Info& f = t->fields[k];
    const Type_Id ft = graph::base_type(f.type);
    // Descending after the loop bounds the work: each named record is entered once per call,
    // however many entries repeat its name.
    if (named[k] && ft->kind == Type_Kind::RECORD)
      assign_value(entries, static_cast<u8*>(value) + f.offset, ft, fmt::format("{}{}.", prefix, f.name));
  }
}

// For files without the "post_parameter_randomization" entry: gives a randomization to each
// parameter whose label contains a seed word. A parameter with an override of another kind keeps
// it.
void migrate_seed_parameters(graph::Graph_Context* g) {
  for (graph::Node* n : g->nodes)
    for (int64_t i = 0; i < n->info->parameter_count; ++i)
      if (label_has_seed_word(graph::get_parameter_label(n, i)) &&
          graph::get_parameter_override(n, i) == graph::Parameter_Override::None)
        graph::add_parameter_randomization(n, i);
}

void load_thumbnail(serialize::Reader* reader, Project* project) {
  const serialize::Header h = serialize::reader_header(reader);
  // Only the first record is read, so only room for one is checked, whatever length the table
  // claims. A missing or misplaced table leaves the project's thumbnail as it is.
  if (h.thumbnails.length == 0 ||
      !serialize::span_fits(h.thumbnails.offset, 1, sizeof(serialize::Thumbnail_Record), reader->data.size()))
    return;
  const auto record = serialize::load<serialize::Thumbnail_Record>(reader->data.data(), h.thumbnails.offset);
  const std::span<const u8> image = serialize::reader_bytes(reader, record.jpeg);
  // The size is taken from the image header before decoding, so a small file that declares a huge
  // picture does not make the loader allocate it.
  if (!serialize::thumbnail_size_fits(image)) {
    const auto size = serialize::image_header_size(image);
    qlog::error("project thumbnail of {}x{} skipped: larger than a thumbnail", (*size)[0], (*size)[1]);
    return;
  }
  qui_thumbnail::Thumbnail* t = qui_thumbnail::load_thumbnail_custom(image);
  // The project may already hold a thumbnail, which has to be released before its pointer is
  // overwritten.
  qui_thumbnail::dispose(project->thumbnail);
  project->thumbnail = t;
  t->frame_count = int(record.frame_count);
  t->fps = record.fps;
  t->columns = int(record.columns);
  t->rows = int(record.rows);
  if (record.manual & 1) t->flags.add(qui_thumbnail::Thumbnail_Flag::Manual);
  // The picture just came from the file, so it counts as stored already.
  project->thumbnail_committed = true;
}

}  // namespace

// Only the graph can make a load fail. Once it is built, damaged settings, camera values or
// thumbnails are skipped and defaults stay, so the steps after that return no error.
Load_Result load_project_internal(serialize::Reader* reader, std::string* error_message) {
  qlog::info("load project");
  const serialize::Graph_Result g = serialize::reader_to_graph_context(reader, node_registry(), error_message, {0, 0});
  // The reader may report an error along with a partly built graph, which is deleted here. A
  // missing graph without an error becomes Invalid_Data, so a null project is not paired with
  // None.
  if (g.error != serialize::Reader_Error::None || !g.graph) {
    if (g.graph) graph::delete_context(g.graph, true);
    return {nullptr, g.error != serialize::Reader_Error::None ? g.error : serialize::Reader_Error::Invalid_Data};
  }
  Project* project = new_project_with_graph(g.graph);
  const std::vector<graph::Metadata_Entry> entries = read_project_metadata(reader);
  assign_value(entries, &project->settings, graph::type_of<Project_Settings>(), "project.");

  const serialize::Header h = serialize::reader_header(reader);
  const std::string_view tags = serialize::reader_string(reader, h.tags);
  // For "a b" the first turn takes "a" and moves to position 2; the second finds no blank, takes
  // the rest and stops. The test for empty text keeps a project without tags from getting one
  // empty tag.
  if (!tags.empty())
    for (size_t start = 0;;) {
      const size_t blank = tags.find(' ', start);
      project->tags.emplace_back(tags.substr(start, blank - start));
      if (blank == std::string_view::npos) break;
      start = blank + 1;
    }

  // Cleared first, so that a file naming no version leaves this empty instead of showing whatever
  // the new project started with.
  project->last_saved_by_version.clear();
  bool recent = false;
  for (const graph::Metadata_Entry& e : entries) {
    if (e.key == "flamelux_version") {
      if (const auto* s = std::get_if<std::string_view>(&e.value)) project->last_saved_by_version = *s;
    } else if (e.key == "current_render_node_id") {
      if (const auto* v = std::get_if<int64_t>(&e.value)) project->current_render_node_id = uint64_t(*v);
    } else if (e.key == "post_parameter_randomization") {
      recent = true;
    } else if (e.key == RECOVERY_ORIGIN_KEY) {
      if (const auto* s = std::get_if<std::string_view>(&e.value)) project->recovered_from = *s;
    }
  }

  nodes::Node_Camera* cam = project->default_camera;
  // The ids are collected here and applied after the loop, so the order of the entries in the file
  // does not matter. 0 means that the file gave none.
  int64_t camera_id = 0, current_camera_id = 0;
  constexpr std::string_view CAMERA = "default-camera.";
  for (const graph::Metadata_Entry& e : entries) {
    if (!e.key.starts_with(CAMERA)) continue;
    const std::string_view name = e.key.substr(CAMERA.size());
    // Each pointer is null when the value is of another kind, so a camera entry with the wrong
    // type fails the tests below and the camera keeps its default.
    const double* f = std::get_if<double>(&e.value);
    const int64_t* i = std::get_if<int64_t>(&e.value);
    if (name == "position") {
      if (const auto* v = std::get_if<std::array<double, 3>>(&e.value)) cam->exposed.position = *v;
    } else if (f && name == "yaw") {
      cam->exposed.yaw = *f;
    } else if (f && name == "pitch") {
      cam->exposed.pitch = *f;
    } else if (f && name == "roll") {
      cam->exposed.roll = *f;
    } else if (f && name == "field_of_view") {
      cam->exposed.field_of_view = *f;
    } else if (f && name == "orthographic_width") {
      cam->exposed.orthographic_width = *f;
    } else if (f && name == "distance") {
      cam->distance = *f;
    } else if (i && name == "id") {
      camera_id = *i;
    } else if (i && name == "current_camera_id") {
      current_camera_id = *i;
    }
  }
  if (camera_id != 0) graph::set_node_id(nullptr, cam, uint64_t(camera_id));
  if (current_camera_id != 0) project->current_camera_id = uint64_t(current_camera_id);
  // Runs after all stored camera values and the id are in place, so the update works from the
  // loaded state.
  if (cam->vtable && cam->vtable->update) cam->vtable->update(cam);

  load_thumbnail(reader, project);
  if (!recent) migrate_seed_parameters(project->graph);

  // Comes last, so that the loaded and migrated graph is the first state in the history and undo
  // cannot go back behind it. saved_version then equals the history's version, which marks the
  // project as unchanged; a commit after that line would make it look edited.
  undo::context_clear(&project->undo);
  undo::commit(&project->undo, project->graph);
  project->saved_version = project->undo.version;
  return {project, serialize::Reader_Error::None};
}

Load_Result load_project_from_file(std::string_view path, std::string* error_message) {
  std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(&qio::g_ctx, path);
  // Every failed read is reported as Invalid_Path, whether the file is missing or unreadable.
  if (!bytes) return {nullptr, serialize::Reader_Error::Invalid_Path};
  return load_project_from_bytes(*bytes, error_message);
}

Load_Result load_project_from_bytes(std::span<const uint8_t> bytes, std::string* error_message) {
  serialize::Reader reader;
  if (const serialize::Reader_Error e = serialize::reader_init_from_bytes(&reader, bytes);
      e != serialize::Reader_Error::None)
    return {nullptr, e};
  return load_project_internal(&reader, error_message);
}

// Builds the whole graph as a load would and throws it away, so it costs about as much as loading
// one but leaves no project behind.
serialize::Reader_Error check_project_bytes(std::span<const uint8_t> bytes) {
  serialize::Reader reader;
  if (const serialize::Reader_Error e = serialize::reader_init_from_bytes(&reader, bytes);
      e != serialize::Reader_Error::None)
    return e;
  // What a load can refuse is all in its graph; the rest of the project
  // (settings, camera, thumbnail) is read as it comes.
  const serialize::Graph_Result g = serialize::reader_to_graph_context(&reader, node_registry(), nullptr, {0, 0});
  // Deleted before the error is looked at, since a failed read may also have left a graph.
  if (g.graph) graph::delete_context(g.graph, true);
  if (g.error != serialize::Reader_Error::None) return g.error;
  return g.graph ? serialize::Reader_Error::None : serialize::Reader_Error::Invalid_Data;
}

// Reads the metadata without building the graph, so the origin can be shown before the file is
// opened. An unreadable file, a missing key and a value that is not text all give an empty string.
std::string read_recovery_origin(std::string_view path) {
  std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(&qio::g_ctx, path);
  if (!bytes) return {};
  serialize::Reader reader;
  if (serialize::reader_init_from_bytes(&reader, *bytes) != serialize::Reader_Error::None) return {};
  for (const graph::Metadata_Entry& e : read_project_metadata(&reader))
    if (e.key == RECOVERY_ORIGIN_KEY)
      if (const auto* s = std::get_if<std::string_view>(&e.value)) return std::string(*s);
  return {};
}

}  // namespace flamelux2
