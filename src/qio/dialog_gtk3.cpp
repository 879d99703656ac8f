// The "gtk3" file-dialog provider: GTK 3's file chooser inside the process.
// GTK, GLib and GObject are loaded when the provider is registered, not
// linked, so the program runs where GTK 3 is absent (the provider is then not
// registered). The program has no GTK main loop: each dialog runs GTK's modal
// loop, and its pending events are drained afterwards so that the window
// really disappears.
#include <dlfcn.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "qio/dialog.h"

namespace qio {

namespace {

// GTK's values used here.
constexpr int ACTION_OPEN = 0, ACTION_SAVE = 1, ACTION_SELECT_FOLDER = 2;
constexpr int RESPONSE_ACCEPT = -3, RESPONSE_CANCEL = -6;
constexpr int GTK_TRUE = 1;
constexpr int GTK_FALSE = 0;

struct Gtk {
  std::array<void*, 3> libraries{};  // gtk, glib, gobject
  int (*init_check)(int*, char***) = nullptr;
  void* (*file_chooser_dialog_new)(const char*, void*, int, const char*, ...) = nullptr;
  char* (*file_chooser_get_filename)(void*) = nullptr;
  void* (*file_chooser_get_filter)(void*) = nullptr;
  void (*file_chooser_add_filter)(void*, void*) = nullptr;
  int (*file_chooser_set_current_folder)(void*, const char*) = nullptr;
  void (*file_chooser_set_do_overwrite_confirmation)(void*, int) = nullptr;
  char* (*file_chooser_get_current_name)(void*) = nullptr;
  void (*file_chooser_set_create_folders)(void*, int) = nullptr;
  void (*file_chooser_set_current_name)(void*, const char*) = nullptr;
  int (*file_chooser_get_action)(void*) = nullptr;
  void* (*dialog_add_button)(void*, const char*, int) = nullptr;
  int (*dialog_run)(void*) = nullptr;
  int (*events_pending)() = nullptr;
  int (*main_iteration)() = nullptr;
  void (*widget_destroy)(void*) = nullptr;
  void* (*file_filter_new)() = nullptr;
  void (*file_filter_set_name)(void*, const char*) = nullptr;
  const char* (*file_filter_get_name)(void*) = nullptr;
  void (*file_filter_add_pattern)(void*, const char*) = nullptr;
  void (*g_free)(void*) = nullptr;
  void (*g_object_unref)(void*) = nullptr;
  unsigned long (*g_signal_connect_data)(void*, const char*, void (*)(), void*, void*, int) = nullptr;
  void (*g_signal_handler_disconnect)(void*, unsigned long) = nullptr;
  // What handing a dialog the text typed for it needs: looked up at the
  // start too, but none is required; where one is missing, a dialog is
  // handed nothing.
  void (*dialog_response)(void*, int) = nullptr;
  void (*widget_hide)(void*) = nullptr;
  void (*container_forall)(void*, void (*)(void*, void*), void*) = nullptr;
  unsigned long (*container_get_type)() = nullptr;
  unsigned long (*file_chooser_widget_get_type)() = nullptr;
  int (*g_type_check_instance_is_a)(void*, unsigned long) = nullptr;
  void (*g_signal_emit_by_name)(void*, const char*, ...) = nullptr;
  unsigned (*g_idle_add)(int (*)(void*), void*) = nullptr;
  int (*g_source_remove)(unsigned) = nullptr;
  bool takes_typing = false;
};

// The name as given, then with ".0": Debian's runtime packages ship only the
// versioned names.
void* load_library(const char* name) {
  if (void* h = ::dlopen(name, RTLD_NOW)) return h;
  return ::dlopen((std::string(name) + ".0").c_str(), RTLD_NOW);
}

template <typename F>
bool find(void* library, const char* name, F* out) {
  *out = reinterpret_cast<F>(::dlsym(library, name));
  return *out != nullptr;
}

void close_libraries(Gtk* g) {
  for (void*& h : g->libraries)
    if (h) {
      ::dlclose(h);
      h = nullptr;
    }
}

// The entry points for handing a dialog what was typed for it.
void resolve_typing(Gtk* g) {
  void* gtk = g->libraries[0];
  void* glib = g->libraries[1];
  void* gobject = g->libraries[2];
  g->takes_typing = find(gtk, "gtk_dialog_response", &g->dialog_response) &&
                    find(gtk, "gtk_widget_hide", &g->widget_hide) &&
                    find(gtk, "gtk_container_forall", &g->container_forall) &&
                    find(gtk, "gtk_container_get_type", &g->container_get_type) &&
                    find(gtk, "gtk_file_chooser_widget_get_type", &g->file_chooser_widget_get_type) &&
                    find(gobject, "g_type_check_instance_is_a", &g->g_type_check_instance_is_a) &&
                    find(gobject, "g_signal_emit_by_name", &g->g_signal_emit_by_name) &&
                    find(glib, "g_idle_add", &g->g_idle_add) && find(glib, "g_source_remove", &g->g_source_remove);
}

bool resolve(Gtk* g) {
  const char* names[] = {"libgtk-3.so", "libglib-2.0.so", "libgobject-2.0.so"};
  for (size_t i = 0; i < 3; ++i)
    if (!(g->libraries[i] = load_library(names[i]))) return false;
  void* gtk = g->libraries[0];
  void* glib = g->libraries[1];
  void* gobject = g->libraries[2];
  resolve_typing(g);
  return find(gtk, "gtk_init_check", &g->init_check) &&
         find(gtk, "gtk_file_chooser_dialog_new", &g->file_chooser_dialog_new) &&
         find(gtk, "gtk_file_chooser_get_filename", &g->file_chooser_get_filename) &&
         find(gtk, "gtk_file_chooser_get_filter", &g->file_chooser_get_filter) &&
         find(gtk, "gtk_file_chooser_add_filter", &g->file_chooser_add_filter) &&
         find(gtk, "gtk_file_chooser_set_current_folder", &g->file_chooser_set_current_folder) &&
         find(gtk, "gtk_file_chooser_set_do_overwrite_confirmation", &g->file_chooser_set_do_overwrite_confirmation) &&
         find(gtk, "gtk_file_chooser_get_current_name", &g->file_chooser_get_current_name) &&
         find(gtk, "gtk_file_chooser_set_create_folders", &g->file_chooser_set_create_folders) &&
         find(gtk, "gtk_file_chooser_set_current_name", &g->file_chooser_set_current_name) &&
         find(gtk, "gtk_file_chooser_get_action", &g->file_chooser_get_action) &&
         find(gtk, "gtk_dialog_add_button", &g->dialog_add_button) && find(gtk, "gtk_dialog_run", &g->dialog_run) &&
         find(gtk, "gtk_events_pending", &g->events_pending) &&
         find(gtk, "gtk_main_iteration", &g->main_iteration) &&
         find(gtk, "gtk_widget_destroy", &g->widget_destroy) &&
         find(gtk, "gtk_file_filter_new", &g->file_filter_new) &&
         find(gtk, "gtk_file_filter_set_name", &g->file_filter_set_name) &&
         find(gtk, "gtk_file_filter_get_name", &g->file_filter_get_name) &&
         find(gtk, "gtk_file_filter_add_pattern", &g->file_filter_add_pattern) && find(glib, "g_free", &g->g_free) &&
         find(gobject, "g_object_unref", &g->g_object_unref) &&
         find(gobject, "g_signal_connect_data", &g->g_signal_connect_data) &&
         find(gobject, "g_signal_handler_disconnect", &g->g_signal_handler_disconnect);
}

// GTK belongs to the whole process: it is started once, on one display, and
// once it has been asked to start, its libraries stay loaded for the life of
// the process, whether it started or not (GLib keeps type registrations, and
// may keep threads, that point into them; after an unload a second start in
// the same process hangs in GLib). So there is one record, made by the first
// registration; only libraries in which an entry point is missing, never
// called, are closed again.
void keep_loaded() {
  const char* names[] = {"libgtk-3.so.0", "libglib-2.0.so.0", "libgobject-2.0.so.0"};
  for (const char* name : names) ::dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

std::mutex gtk_mutex;
Gtk gtk_record;
enum class Gtk_State { Untried, Started, Failed } gtk_state = Gtk_State::Untried;

bool gtk3_init(Context*, void** out_user) {
  *out_user = nullptr;
  std::lock_guard lock(gtk_mutex);
  if (gtk_state == Gtk_State::Untried || gtk_state == Gtk_State::Failed) {
    Gtk g;
    if (!resolve(&g)) {
      close_libraries(&g);
      return false;
    }
    keep_loaded();
    gtk_state = g.init_check(nullptr, nullptr) != 0 ? Gtk_State::Started : Gtk_State::Failed;
    close_libraries(&g);  // pinned above: the entry points stay valid
    gtk_record = g;
  }
  if (gtk_state != Gtk_State::Started) return false;
  *out_user = &gtk_record;
  return true;
}

// The libraries stay loaded (see above); nothing of a registration remains.
void gtk3_fini(void*) {}

void drain_events(Gtk* g) {
  while (g->events_pending()) g->main_iteration();
}

// Every dialog ends here, whatever its outcome: no window and no pending
// event survives the call.
bool finish(Gtk* g, void* dialog, std::string* out, bool ok) {
  drain_events(g);
  g->widget_destroy(dialog);
  drain_events(g);
  if (!ok) out->clear();
  return ok;
}

// GTK documents the answer of setting the current folder as not useful, so
// the folder is checked here: a start folder that does not exist shows no
// dialog at all.
bool set_folder(Gtk* g, void* dialog, std::string_view dir) {
  if (dir.empty()) return true;
  const std::string path(dir);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return g->file_chooser_set_current_folder(dialog, path.c_str()) != 0;
}

bool use_filters(Gtk* g, void* dialog, const std::vector<File_Filter>& filters) {
  for (const File_Filter& f : filters) {
    void* filter = g->file_filter_new();
    if (!filter) return false;
    // A piece that adds nothing to the shown name (an empty name or an empty
    // extension) makes the filter unusable.
    bool usable = !f.name.empty();
    std::string shown = f.name + " (";
    for (size_t i = 0; i < f.spec.size(); ++i) {
      if (f.spec[i].empty()) usable = false;
      if (i) shown += ", ";
      shown += "*." + f.spec[i];
    }
    shown += ")";
    if (!usable) {
      g->g_object_unref(filter);
      return false;
    }
    for (const std::string& ext : f.spec) g->file_filter_add_pattern(filter, ("*." + ext).c_str());
    g->file_filter_set_name(filter, shown.c_str());
    g->file_chooser_add_filter(dialog, filter);
  }
  return true;
}

// Handing a shown dialog what was typed for it (`dialog_typed_hook`): the
// keys typed behind the command that asked for it, and while it came up,
// reached the program's window, not this one.
struct Typing {
  Gtk* g = nullptr;
  void* dialog = nullptr;
  std::string folder;  // the absolute folder the dialog starts in; empty: GTK's own choice
  unsigned long handler = 0;
  unsigned idle = 0;  // the pending answer of a typed Return or Escape
  bool taken = false;
  // A save whose caller asks before replacing a file: a typed name that is
  // there answers it.
  bool answers_existing = false;
  std::string text;                   // the path typed before the Return
  std::optional<std::string> answer;  // the path a typed Return chose
};

// The file chooser widget inside the dialog, found through its children.
struct Chooser_Search {
  Gtk* g = nullptr;
  void* found = nullptr;
};
void find_chooser(void* widget, void* data) {
  auto* search = static_cast<Chooser_Search*>(data);
  Gtk* g = search->g;
  if (search->found != nullptr) return;
  if (g->g_type_check_instance_is_a(widget, g->file_chooser_widget_get_type()) != 0) {
    search->found = widget;
  } else if (g->g_type_check_instance_is_a(widget, g->container_get_type()) != 0) {
    g->container_forall(widget, find_chooser, search);
  }
}

// The path a typed text names, as the location entry reads it: absolute, or
// "~" for the home folder, or else under the dialog's folder; "." and ".."
// taken by name. Empty when it is under a folder that is not known.
std::string typed_path(const std::string& folder, const std::string& text) {
  std::string path;
  if (text.starts_with('/')) {
    path = text;
  } else if (text == "~" || text.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return {};
    path = std::string(home) + "/" + text.substr(1);
  } else if (!folder.empty()) {
    path = folder + "/" + text;
  } else {
    return {};
  }
  return std::filesystem::path(path).lexically_normal().string();
}

// What a typed Return does with the typed path, judged from the path itself
// (the chooser takes in the entry's text later, in its own time, so its
// answer then may still be the one before).
enum class Typed_Return { Answer, Enter_Folder, Stay };
Typed_Return judge_typed_return(int action, const std::string& path, bool answers_existing) {
  if (path.empty()) return Typed_Return::Stay;
  struct stat st {};
  const bool there = ::stat(path.c_str(), &st) == 0;
  const bool folder = there && S_ISDIR(st.st_mode);
  // A folder dialog answers a folder; the others go into it.
  if (folder) return action == ACTION_SELECT_FOLDER ? Typed_Return::Answer : Typed_Return::Enter_Folder;
  if (action == ACTION_OPEN) return there ? Typed_Return::Answer : Typed_Return::Stay;
  if (action != ACTION_SAVE || path.ends_with('/')) return Typed_Return::Stay;
  // A save takes a new name in a folder that is there. A name that is there
  // answers it where the caller asks before replacing the file, else stays
  // shown, for the dialog's own Save to confirm the overwrite.
  if (there) return answers_existing ? Typed_Return::Answer : Typed_Return::Stay;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  struct stat pst {};
  return ::stat(parent.c_str(), &pst) == 0 && S_ISDIR(pst.st_mode) ? Typed_Return::Answer : Typed_Return::Stay;
}

// The typed Return, once the dialog's loop runs: a path there (or a name to
// save under) answers the dialog, a folder is entered, and a path that names
// nothing (or a name a save would overwrite, unless its caller asks) stays
// in the location entry, unanswered, to be corrected or cancelled. The path
// is judged here, and it is the answer: GTK would take the response it is
// given with the path its chooser holds by then, which may not be the typed
// one yet, and answers a path that names nothing.
int answer_typed_return(void* data) {
  auto* typing = static_cast<Typing*>(data);
  typing->idle = 0;
  Gtk* g = typing->g;
  std::string path = typed_path(typing->folder, typing->text);
  const int action = g->file_chooser_get_action(typing->dialog);
  switch (judge_typed_return(action, path, typing->answers_existing)) {
    case Typed_Return::Answer:
      if (path.size() > 1 && path.ends_with('/')) path.pop_back();  // a folder, answered by its name
      // The run ends here, as the dialog goes: a response given to GTK
      // would be checked again, and answered later, in GTK's own time.
      typing->answer = path;
      g->widget_hide(typing->dialog);
      break;
    case Typed_Return::Enter_Folder:
      // Inside it, the name typed is the folder's no more: a save's name
      // field is left empty for the file's.
      typing->folder = path;
      g->file_chooser_set_current_folder(typing->dialog, path.c_str());
      if (action == ACTION_SAVE) g->file_chooser_set_current_name(typing->dialog, "");
      break;
    case Typed_Return::Stay: break;
  }
  return 0;  // once
}

// The typed Escape: the dialog closes unanswered, as its Cancel button
// makes it.
int answer_typed_escape(void* data) {
  auto* typing = static_cast<Typing*>(data);
  typing->idle = 0;
  typing->g->dialog_response(typing->dialog, RESPONSE_CANCEL);
  return 0;  // once
}

// On the dialog's first showing: what was typed goes to its location entry,
// as if typed there.
void hand_typing(void*, void* data) {
  auto* typing = static_cast<Typing*>(data);
  if (std::exchange(typing->taken, true)) return;
  const Dialog_Typed_Hook hook = dialog_typed_hook;
  if (hook.take == nullptr) return;
  const Dialog_Typed_Ahead typed = hook.take(hook.user);
  Gtk* g = typing->g;
  if (typed.cancel) {
    typing->idle = g->g_idle_add(answer_typed_escape, typing);
    return;
  }
  // A Return with nothing typed before it chooses nothing the user saw.
  if (typed.text.empty()) return;
  Chooser_Search search{g};
  find_chooser(typing->dialog, &search);
  if (search.found == nullptr) return;
  g->g_signal_emit_by_name(search.found, "location-popup", typed.text.c_str());
  typing->text = typed.text;
  if (typed.accept) typing->idle = g->g_idle_add(answer_typed_return, typing);
}

// Runs the dialog; `typed_answer` is the path a typed Return answered it
// with, if one did.
int run_dialog(Gtk* g, void* dialog, std::string_view folder, std::optional<std::string>* typed_answer,
               bool answers_existing) {
  if (!g->takes_typing || dialog_typed_hook.take == nullptr) return g->dialog_run(dialog);
  Typing typing{g, dialog};
  typing.answers_existing = answers_existing;
  if (!folder.empty()) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(folder), error);
    if (!error) typing.folder = absolute.lexically_normal().string();
  }
  typing.handler =
      g->g_signal_connect_data(dialog, "map", reinterpret_cast<void (*)()>(hand_typing), &typing, nullptr, 0);
  const int response = g->dialog_run(dialog);
  g->g_signal_handler_disconnect(dialog, typing.handler);
  if (typing.idle != 0) g->g_source_remove(typing.idle);
  if (!typing.answer) return response;
  *typed_answer = std::move(typing.answer);
  return RESPONSE_ACCEPT;
}

bool run_and_read(Gtk* g, void* dialog, std::string_view folder, std::string* out, bool answers_existing = false) {
  std::optional<std::string> typed_answer;
  if (run_dialog(g, dialog, folder, &typed_answer, answers_existing) != RESPONSE_ACCEPT)
    return finish(g, dialog, out, false);
  if (typed_answer) {
    *out = std::move(*typed_answer);
    return finish(g, dialog, out, true);
  }
  char* name = g->file_chooser_get_filename(dialog);
  *out = name ? name : "";
  if (name) g->g_free(name);
  return finish(g, dialog, out, true);
}

bool gtk3_open_file(void* user, std::string_view title, std::string_view dir, std::string_view,
                    const std::vector<File_Filter>& filters, std::string* out) {
  auto* g = static_cast<Gtk*>(user);
  out->clear();
  void* dialog = g->file_chooser_dialog_new(std::string(title).c_str(), nullptr, ACTION_OPEN, "_Cancel",
                                            RESPONSE_CANCEL, "_Open", RESPONSE_ACCEPT, nullptr);
  if (!dialog) return false;
  if (!set_folder(g, dialog, dir) || !use_filters(g, dialog, filters)) return finish(g, dialog, out, false);
  return run_and_read(g, dialog, dir, out);
}

// `caller_asks`: the caller asks before it replaces a file that is there,
// so the dialog answers one as it answers a new name.
bool gtk3_save(void* user, std::string_view title, std::string_view dir, std::string_view file,
               const std::vector<File_Filter>& filters, std::string* out, bool caller_asks) {
  auto* g = static_cast<Gtk*>(user);
  out->clear();
  void* dialog = g->file_chooser_dialog_new(std::string(title).c_str(), nullptr, ACTION_SAVE, "_Cancel",
                                            RESPONSE_CANCEL, nullptr);
  if (!dialog) return false;
  if (!set_folder(g, dialog, dir)) return finish(g, dialog, out, false);
  if (!file.empty()) g->file_chooser_set_current_name(dialog, std::string(file).c_str());
  if (!use_filters(g, dialog, filters)) return finish(g, dialog, out, false);
  g->file_chooser_set_create_folders(dialog, GTK_TRUE);
  if (!g->dialog_add_button(dialog, "_Save", RESPONSE_ACCEPT)) return finish(g, dialog, out, false);
  // Where the caller asks, it does so whichever way the dialog was answered
  // (its Save, or a Return typed before it was up): one question, never two.
  g->file_chooser_set_do_overwrite_confirmation(dialog, caller_asks ? GTK_FALSE : GTK_TRUE);
  return run_and_read(g, dialog, dir, out, caller_asks);
}

bool gtk3_save_file(void* user, std::string_view title, std::string_view dir, std::string_view file,
                    const std::vector<File_Filter>& filters, std::string* out) {
  return gtk3_save(user, title, dir, file, filters, out, false);
}

bool gtk3_save_file_unasked(void* user, std::string_view title, std::string_view dir, std::string_view file,
                            const std::vector<File_Filter>& filters, std::string* out) {
  return gtk3_save(user, title, dir, file, filters, out, true);
}

bool gtk3_open_folder(void* user, std::string_view title, std::string_view dir, std::string* out) {
  auto* g = static_cast<Gtk*>(user);
  out->clear();
  void* dialog = g->file_chooser_dialog_new(std::string(title).c_str(), nullptr, ACTION_SELECT_FOLDER, "_Cancel",
                                            RESPONSE_CANCEL, "_Select", RESPONSE_ACCEPT, nullptr);
  if (!dialog) return false;
  if (!set_folder(g, dialog, dir)) return finish(g, dialog, out, false);
  return run_and_read(g, dialog, dir, out);
}

}  // namespace

const Dialog_Provider gtk3_dialog_provider{
    .name = "gtk3",
    .init = gtk3_init,
    .fini = gtk3_fini,
    .open_file = gtk3_open_file,
    .save_file = gtk3_save_file,
    .open_folder = gtk3_open_folder,
    .asks_before_replacing = true,  // with GTK's overwrite confirmation
    .save_file_unasked = gtk3_save_file_unasked,
};

}  // namespace qio

namespace qio {

void gtk3_replace_dialog_run(void* user, int (*run)(void* dialog)) { static_cast<Gtk*>(user)->dialog_run = run; }

}  // namespace qio
