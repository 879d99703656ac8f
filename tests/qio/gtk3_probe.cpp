// Drives the "gtk3" dialog provider in a process of its own (GTK binds a
// process to one display for good) and prints one line per failed check, then
// "done". `gtk3_probe no-display` expects no display; `gtk3_probe dialogs`
// expects one and reads each dialog through GTK in place of its modal run;
// `gtk3_probe real <answer file> <title>` shows one real dialog.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qio/context.h"
#include "qio/dialog.h"

#include "support/wait.h"

namespace {

int failures = 0;
void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAIL: %s\n", what);
    ++failures;
  }
}

void* gtk_lib = nullptr;
template <typename F>
F sym(const char* name) {
  return reinterpret_cast<F>(::dlsym(gtk_lib, name));
}

struct File_Filter_Info {
  int contains;
  const char* filename;
  const char* uri;
  const char* display_name;
  const char* mime_type;
};
constexpr int FILTER_DISPLAY_NAME = 1 << 2;
constexpr int ACCEPT = -3, CANCEL = -6;

// What the inspector saw and does.
struct Inspection {
  int runs = 0;
  std::string filter_name;
  bool png = false, jpg = false, gif = true;
  std::string current_name, save_label;
  bool create_folders = false, overwrite_confirmation = false;
  std::string choose;  // a path chosen before ACCEPT; empty: CANCEL
} seen;

bool matches(void* filter, const char* name) {
  File_Filter_Info info{FILTER_DISPLAY_NAME, nullptr, nullptr, name, nullptr};
  return sym<int (*)(void*, File_Filter_Info*)>("gtk_file_filter_filter")(filter, &info) != 0;
}

int inspector(void* dialog) {
  ++seen.runs;
  if (void* filter = sym<void* (*)(void*)>("gtk_file_chooser_get_filter")(dialog)) {
    seen.filter_name = sym<const char* (*)(void*)>("gtk_file_filter_get_name")(filter);
    seen.png = matches(filter, "a.png");
    seen.jpg = matches(filter, "a.jpg");
    seen.gif = matches(filter, "a.gif");
  }
  if (sym<int (*)(void*)>("gtk_file_chooser_get_action")(dialog) == 1) {
    char* name = sym<char* (*)(void*)>("gtk_file_chooser_get_current_name")(dialog);
    seen.current_name = name ? name : "";
    seen.create_folders = sym<int (*)(void*)>("gtk_file_chooser_get_create_folders")(dialog) != 0;
    seen.overwrite_confirmation = sym<int (*)(void*)>("gtk_file_chooser_get_do_overwrite_confirmation")(dialog) != 0;
    if (void* button = sym<void* (*)(void*, int)>("gtk_dialog_get_widget_for_response")(dialog, ACCEPT))
      seen.save_label = sym<const char* (*)(void*)>("gtk_button_get_label")(button);
  }
  if (seen.choose.empty()) return CANCEL;
  // As a user would: a save dialog takes a typed name in its folder; the
  // others select the path, once their folder has loaded.
  if (sym<int (*)(void*)>("gtk_file_chooser_get_action")(dialog) == 1)
    sym<void (*)(void*, const char*)>("gtk_file_chooser_set_current_name")(
        dialog, std::filesystem::path(seen.choose).filename().c_str());
  else
    sym<int (*)(void*, const char*)>("gtk_file_chooser_set_filename")(dialog, seen.choose.c_str());
  for (int i = 0; i < 200; ++i) {
    while (sym<int (*)()>("gtk_events_pending")()) sym<int (*)()>("gtk_main_iteration")();
    char* now = sym<char* (*)(void*)>("gtk_file_chooser_get_filename")(dialog);
    const bool there = now != nullptr && seen.choose == now;
    sym<void (*)(void*)>("g_free")(now);
    if (there) break;
    ::usleep(10000);
  }
  return ACCEPT;
}

// No window and no pending event survives a dialog. A shown dialog under
// the pointer makes GTK's tooltip window, hidden, which GTK keeps for the
// display: it is no window of a dialog.
unsigned windows_left() {
  void* list = sym<void* (*)()>("gtk_window_list_toplevels")();
  unsigned n = 0;
  struct List {
    void* data;
    List* next;
    List* prev;
  };
  for (const List* l = static_cast<const List*>(list); l != nullptr; l = l->next) {
    const std::string type = sym<const char* (*)(void*)>("g_type_name_from_instance")(l->data);
    n += !(type == "GtkTooltipWindow" && !sym<int (*)(void*)>("gtk_widget_get_visible")(l->data));
  }
  sym<void (*)(void*)>("g_list_free")(list);
  return n;
}

// What a closed dialog still has queued (the display's answers to its
// windows going, the file system's late answers) is let run to its end
// first: on a loaded machine it comes after the dialog's run returned. A
// window that stays, or events that keep coming, are left behind. It is
// judged at one moment, the one the queue ran out at: one late answer more
// after it is no event that keeps coming.
void check_clean(const char* what) {
  const auto pending = sym<int (*)()>("gtk_events_pending");
  unsigned windows = 0;
  bool queued = false;
  test_support::wait_until([&] {
    for (int i = 0; i < 1000 && pending(); ++i) sym<int (*)()>("gtk_main_iteration")();
    windows = windows_left();
    queued = pending() != 0;
    return windows == 0 && !queued;
  }, std::chrono::seconds(10));
  check(windows == 0, what);
  check(!queued, what);
}

// The provider started on the display, GTK found for the checks; null
// when it does not start.
void* start_gtk(qio::Context* ctx) {
  void* user = nullptr;
  if (!qio::gtk3_dialog_provider.init(ctx, &user)) {
    std::printf("FAIL: init with a display\n");
    return nullptr;
  }
  gtk_lib = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD);
  check(gtk_lib != nullptr, "GTK loaded");
  return user;
}

int dialogs(const std::string& dir) {
  qio::Context ctx;
  void* user = start_gtk(&ctx);
  if (user == nullptr) return 1;
  const qio::Dialog_Provider& gtk = qio::gtk3_dialog_provider;
  qio::gtk3_replace_dialog_run(user, inspector);
  std::string out;

  check(!gtk.open_file(user, "Open", dir, "", {{"Images", {"png", "jpg"}}}, &out) && out.empty(),
        "a cancelled dialog answers nothing");
  check(seen.runs == 1, "the open dialog ran");
  check(seen.filter_name == "Images (*.png, *.jpg)", "filter shown as Images (*.png, *.jpg)");
  check(seen.png && seen.jpg && !seen.gif, "the filter matches a.png and a.jpg, not a.gif");
  check_clean("clean after a cancelled dialog");

  seen = {};
  seen.choose = dir + "/chosen.flare";
  check(gtk.save_file(user, "Save", dir, "a.flare", {{"Project", {"flare"}}}, &out), "save accepted");
  check(out == dir + "/chosen.flare", ("save answers the chosen path, not " + out).c_str());
  check(seen.current_name == "a.flare", "save proposes the file name");
  check(seen.create_folders, "save allows folder creation");
  check(seen.overwrite_confirmation, "save confirms overwrites");
  check(seen.save_label == "_Save", "save has a _Save button");
  check_clean("clean after a save dialog");

  // For a caller that asks before replacing a file, the same dialog without
  // GTK's own question.
  seen = {};
  seen.choose = dir + "/chosen.flare";
  check(gtk.save_file_unasked != nullptr && gtk.save_file_unasked(user, "Save", dir, "a.flare", {}, &out),
        "save for a caller that asks accepted");
  check(out == dir + "/chosen.flare", ("save for a caller that asks answers the chosen path, not " + out).c_str());
  check(!seen.overwrite_confirmation, "save for a caller that asks leaves the overwrite question to it");
  check_clean("clean after a save dialog for a caller that asks");

  seen = {};
  seen.choose = dir;
  check(gtk.open_folder(user, "Folder", dir, &out) && out == dir, ("folder accepted, not " + out).c_str());
  check_clean("clean after a folder dialog");

  seen = {};
  check(!gtk.open_file(user, "", dir, "", {{"Bad", {"png", ""}}}, &out) && out.empty(),
        "an empty extension fails");
  check(!gtk.save_file(user, "", dir + "/missing", "", {}, &out) && out.empty(), "a missing folder fails");
  check(seen.runs == 0, "no dialog was shown for either");
  check_clean("clean after refused dialogs");

  gtk.fini(user);
  return 0;
}

// What the program's window hands a dialog in the tests below.
qio::Dialog_Typed_Ahead typed_ahead;
int typed_takes = 0;
qio::Dialog_Typed_Ahead take_typed(void*) {
  ++typed_takes;
  return typed_ahead;
}

// The text of every mapped entry under the widget.
void mapped_entries(void* widget, void* data) {
  auto* texts = static_cast<std::vector<std::string>*>(data);
  using Type = unsigned long (*)();
  const auto is_a = sym<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
  if (is_a == nullptr) return;
  if (is_a(widget, sym<Type>("gtk_entry_get_type")()) != 0 && sym<int (*)(void*)>("gtk_widget_get_mapped")(widget))
    texts->emplace_back(sym<const char* (*)(void*)>("gtk_entry_get_text")(widget));
  if (is_a(widget, sym<Type>("gtk_container_get_type")()) != 0)
    sym<void (*)(void*, void (*)(void*, void*), void*)>("gtk_container_forall")(widget, mapped_entries, data);
}

// Shows the dialog as its run would, lets GTK settle, and reads what its
// entries and its name say; then cancels.
std::vector<std::string> shown_entries;
std::string shown_name;
int show_and_read(void* dialog) {
  sym<void (*)(void*)>("gtk_widget_show")(dialog);
  for (int i = 0; i < 50; ++i) {
    while (sym<int (*)()>("gtk_events_pending")()) sym<int (*)()>("gtk_main_iteration")();
    ::usleep(10000);
  }
  shown_entries.clear();
  mapped_entries(dialog, &shown_entries);
  shown_name.clear();
  if (sym<int (*)(void*)>("gtk_file_chooser_get_action")(dialog) == 1) {
    char* name = sym<char* (*)(void*)>("gtk_file_chooser_get_current_name")(dialog);
    shown_name = name ? name : "";
    sym<void (*)(void*)>("g_free")(name);
  }
  return CANCEL;
}

// Shows the dialog as `show_and_read` does, and answers what it was
// answered while up (a typed Return answers it from GTK's loop, which runs
// the pending answer first), else cancels; `shown_folder` is its folder then.
int response_seen = 0;
std::string shown_folder;
void note_response(void*, int response, void*) {
  if (response_seen == 0) response_seen = response;
}
int show_and_answer(void* dialog) {
  response_seen = 0;
  using Callback = void (*)();
  const auto connect = sym<unsigned long (*)(void*, const char*, Callback, void*, void*, int)>("g_signal_connect_data");
  const unsigned long handler =
      connect(dialog, "response", reinterpret_cast<Callback>(note_response), nullptr, nullptr, 0);
  show_and_read(dialog);
  sym<void (*)(void*, unsigned long)>("g_signal_handler_disconnect")(dialog, handler);
  char* folder = sym<char* (*)(void*)>("gtk_file_chooser_get_current_folder")(dialog);
  shown_folder = folder ? folder : "";
  sym<void (*)(void*)>("g_free")(folder);
  return response_seen == ACCEPT ? ACCEPT : CANCEL;
}

// The entry GTK completes inline as it would what the user typed: it shows
// the typed text, and may go on with a completion.
bool shows(const std::string& text) {
  for (const std::string& t : shown_entries)
    if (t.starts_with(text)) return true;
  return false;
}

// What the program's window typed for a dialog reaches it once it is up.
int typed(const std::string& dir) {
  qio::Context ctx;
  void* user = start_gtk(&ctx);
  if (user == nullptr) return 1;
  const qio::Dialog_Provider& gtk = qio::gtk3_dialog_provider;
  qio::dialog_typed_hook = {take_typed, nullptr};
  const std::string file = dir + "/typed.flare";
  if (FILE* f = std::fopen(file.c_str(), "w")) std::fclose(f);
  std::string out;

  // A path and Return: the dialog answers it by itself, as GTK's own run
  // ends on the entry's Return.
  typed_ahead = {file, true};
  typed_takes = 0;
  check(gtk.open_file(user, "Open", dir, "", {}, &out), "a typed path and Return answer the open dialog");
  check(out == file, ("the open dialog answers the typed path, not " + out).c_str());
  check(typed_takes == 1, "the typed text was taken once");
  check_clean("clean after the answered dialog");

  // Letters and an Escape: the dialog closes by itself, unanswered, even
  // though a file of that name is there.
  typed_ahead = {file, false, true};
  check(!gtk.open_file(user, "Open", dir, "", {}, &out) && out.empty(), "a typed Escape cancels the open dialog");
  check_clean("clean after the cancelled dialog");

  // A path typed with Return, judged by what it names: one there answers
  // the dialog with it, a folder is entered (a folder dialog answers it), a
  // new name answers a save; a path that names nothing, or a name a save
  // would overwrite, answers nothing and stays shown to be corrected, but
  // for a caller that asks before replacing a file that name answers.
  std::filesystem::create_directory(dir + "/sub");
  ::setenv("HOME", dir.c_str(), 1);
  enum Kind { OPEN, SAVE, SAVE_CALLER_ASKS, FOLDER };
  struct Return_Case {
    const char* what;
    Kind kind;
    const char* typed;
    const char* answer;  // under the dialog's folder; null: not answered
  };
  const Return_Case return_cases[] = {
      {"open: a file there, by its name", OPEN, "typed.flare", "/typed.flare"},
      {"open: a file there, from home", OPEN, "~/typed.flare", "/typed.flare"},
      {"open: a file there, through ..", OPEN, "sub/../typed.flare", "/typed.flare"},
      {"open: nothing there", OPEN, "rrrr", nullptr},
      {"open: nothing there, by a full path", OPEN, "/nowhere/rrrr", nullptr},
      {"open: nothing there in a folder", OPEN, "sub/rrrr", nullptr},
      {"open: a folder is entered", OPEN, "sub", nullptr},
      {"save: a new name", SAVE, "new.flare", "/new.flare"},
      {"save: a new name in a folder", SAVE, "sub/new.flare", "/sub/new.flare"},
      {"save: a name there", SAVE, "typed.flare", nullptr},
      {"save: a folder is entered", SAVE, "sub", nullptr},
      {"save: in a folder not there", SAVE, "nowhere/new.flare", nullptr},
      {"save, the caller asks: a new name", SAVE_CALLER_ASKS, "new.flare", "/new.flare"},
      {"save, the caller asks: a name there", SAVE_CALLER_ASKS, "typed.flare", "/typed.flare"},
      {"save, the caller asks: a name there, from home", SAVE_CALLER_ASKS, "~/typed.flare", "/typed.flare"},
      {"save, the caller asks: a folder is entered", SAVE_CALLER_ASKS, "sub", nullptr},
      {"folder: a folder there", FOLDER, "sub", "/sub"},
      {"folder: a folder there, typed as one", FOLDER, "sub/", "/sub"},
      {"folder: nothing there", FOLDER, "rrrr", nullptr},
      {"folder: a file", FOLDER, "typed.flare", nullptr},
  };
  qio::gtk3_replace_dialog_run(user, show_and_answer);
  for (const Return_Case& c : return_cases) {
    typed_ahead = {c.typed, true};
    bool answered = false;
    if (c.kind == OPEN) answered = gtk.open_file(user, "Open", dir, "", {}, &out);
    if (c.kind == SAVE) answered = gtk.save_file(user, "Save", dir, "proposed.flare", {}, &out);
    if (c.kind == SAVE_CALLER_ASKS) answered = gtk.save_file_unasked(user, "Save", dir, "proposed.flare", {}, &out);
    if (c.kind == FOLDER) answered = gtk.open_folder(user, "Folder", dir, &out);
    const std::string answer = c.answer ? dir + c.answer : "";
    check(answered == (c.answer != nullptr) && out == answer, (std::string(c.what) + ": answered " + out).c_str());
    const bool entered = std::string_view(c.typed) == "sub" && c.kind != FOLDER;
    check(shown_folder == (entered ? dir + "/sub" : dir), (std::string(c.what) + ": in " + shown_folder).c_str());
    // What stays is shown; a folder entered leaves nothing typed behind.
    if (!c.answer) {
      const bool shown = c.kind == SAVE || c.kind == SAVE_CALLER_ASKS ? shown_name == c.typed : shows(c.typed);
      check(entered ? !shown : shown, (std::string(c.what) + ": what the entry shows").c_str());
    }
    check_clean(c.what);
  }

  // A path alone: it waits in the location entry.
  qio::gtk3_replace_dialog_run(user, show_and_read);
  typed_ahead = {dir + "/typ", false};
  check(!gtk.open_file(user, "Open", dir, "", {}, &out), "cancelled");
  check(shows(dir + "/typ"), "the location entry shows the typed path");
  check_clean("clean after the open dialog");
  typed_ahead = {"typed-name.flare", false};
  check(!gtk.save_file(user, "Save", dir, "proposed.flare", {}, &out), "cancelled");
  check(shown_name == "typed-name.flare", ("the save dialog's name is the typed one, not " + shown_name).c_str());
  typed_ahead = {};
  check(!gtk.save_file(user, "Save", dir, "proposed.flare", {}, &out), "cancelled");
  check(shown_name == "proposed.flare", "nothing typed: the proposed name stays");
  check_clean("clean after dialogs handed typing");
  qio::dialog_typed_hook = {};
  gtk.fini(user);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "no-display") {
    qio::Context ctx;
    void* user = nullptr;
    check(!qio::gtk3_dialog_provider.init(&ctx, &user) && user == nullptr, "init fails without a display");
    // A second attempt in the same process answers the same, without hanging.
    check(!qio::gtk3_dialog_provider.init(&ctx, &user) && user == nullptr, "a second init fails too");
  } else if (mode == "real" && argc > 3) {
    // One real dialog, driven from outside; its answer goes to argv[2].
    qio::Context ctx;
    void* user = nullptr;
    if (!qio::gtk3_dialog_provider.init(&ctx, &user)) return 1;
    std::string out;
    const bool ok = qio::gtk3_dialog_provider.open_file(user, argv[3], "", "", {}, &out);
    if (FILE* f = std::fopen(argv[2], "w")) {
      std::fprintf(f, "%s:%s", ok ? "ok" : "cancel", out.c_str());
      std::fclose(f);
    }
    qio::gtk3_dialog_provider.fini(user);
    return 0;
  } else if (mode == "typed" && argc > 2) {
    // A dialog that does not answer ends the probe rather than the test run.
    ::alarm(120);
    if (typed(argv[2]) != 0) return 1;
  } else if (mode == "dialogs" && argc > 2) {
    if (dialogs(argv[2]) != 0) return 1;
  } else {
    std::printf("FAIL: usage\n");
    return 2;
  }
  std::printf("done\n");
  return failures == 0 ? 0 : 1;
}
