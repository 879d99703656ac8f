#pragma once
// The front end of the native file dialogs: the registered providers (one
// procedure table per desktop tool or toolkit, "null" last), their order by
// desktop, the provider in use, and the three requests for a file or folder.
// Each request takes its start directory as a virtual path and answers the
// chosen host path with forward slashes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qio/context.h"

namespace qio {

// Shows nothing: its init always succeeds and every request fails.
extern const Dialog_Provider null_dialog_provider;

// What a provider's three requests share their one procedure by.
enum class Dialog_Kind : uint8_t { OPEN_FILE = 0, SAVE_FILE = 1, OPEN_FOLDER = 2 };

// The desktop tools' providers: each runs its tool as a child process (a
// probe of "<tool> --version" at registration) and reads the chosen path
// from the tool's standard output.
extern const Dialog_Provider kdialog_dialog_provider;
extern const Dialog_Provider zenity_dialog_provider;
extern const Dialog_Provider yad_dialog_provider;
// GTK 3's file chooser inside the process, GTK loaded at registration (not
// linked): not registered where GTK 3 or a display is missing.
extern const Dialog_Provider gtk3_dialog_provider;
// For tests: the modal run of the "gtk3" provider's dialogs, with the user
// record its init made, is replaced by `run` (which answers a GTK response).
void gtk3_replace_dialog_run(void* user, int (*run)(void* dialog));

// The desktop providers linked into the program ("gtk3", "kdialog", "zenity",
// "yad"), found here by name when providers are registered. A name without a
// table is skipped like a provider whose init fails.
extern std::vector<const Dialog_Provider*> g_desktop_dialog_providers;

// Initialises the provider and appends it with its user pointer; a name
// already registered, or a failing init, changes nothing. The caller holds
// the context lock or is the context's start-up.
void register_dialog_unlocked(Context* ctx, const Dialog_Provider& provider);
// "zenity", "gtk3", "yad", "kdialog", in this order.
void register_default_dialog_providers(Context* ctx);
// Registers the providers in the order the desktop named in the context's
// environment prefers (Qt desktops start with "kdialog"), falls back to the
// default order when none of them starts, and registers "null" last.
void register_dialog_providers_for_desktop(Context* ctx);

// Registration on first use. The probes cost a start-up far more than the
// rest of the file system (a child process per desktop tool, GTK's start for
// "gtk3": hundreds of milliseconds), so the start-up only marks the desktop's
// providers pending. The first call that needs them (the three requests,
// `dialog_providers`, `select_dialog_provider`, `prefer_dialog_provider` once
// they are settled) runs `register_dialog_providers_for_desktop` on its own
// thread, then selects the preferred name if one was given meanwhile.
void register_dialog_providers_on_first_use(Context* ctx);
// Runs a pending registration now; nothing when none is pending. The caller
// holds the context lock.
void settle_dialog_providers_unlocked(Context* ctx);

// The first provider of that name becomes the one in use; an unknown name
// keeps the current one. Settles a pending registration first.
void select_dialog_provider(Context* ctx, std::string_view name);
// As `select_dialog_provider`, but a pending registration stays pending: the
// name is selected when it runs.
void prefer_dialog_provider(Context* ctx, std::string_view name);

struct Dialog_Provider_Names {
  std::vector<std::string_view> names;  // every provider but "null", in registration order
  int64_t in_use = 0;                   // index among all registered providers
};
// Settles a pending registration first.
Dialog_Provider_Names dialog_providers(Context* ctx);

// A host directory for the dialog tools to start in: a directory mount's
// root joined with the inner path, a host path as it is, "." for any other
// mount. Answers the "sys" mount and the path (temporary memory). The caller
// holds the context lock.
bool resolve_host_path(Context* ctx, std::string_view path, Mount** out_mount, std::string_view* out_host_path);

// Called on the asking thread once a provider's dialog has closed (not for
// "null", which shows nothing), after the locks are released: the program
// learns that its window lost what was typed while the dialog came up or
// was open. Null: nothing. Set by the program's main thread at start-up.
struct Dialog_Closed_Hook {
  void (*closed)(void* user) = nullptr;
  void* user = nullptr;
};
extern Dialog_Closed_Hook dialog_closed_hook;

// Called on the asking thread by a provider whose dialog runs in the
// process (the "gtk3" one), once its dialog is up, with the locks of the
// request held: takes from the program's window what was typed there for
// the dialog (behind the command that asked for it, while it came up), so
// that the dialog gets it: the text goes to its location entry, a Return
// typed after it acts on the path the text names (a file there answers an
// open dialog, a folder is entered or, by a folder dialog, answered, a new
// name answers a save (so does a file there, for a caller that asks before
// replacing it); a path that names nothing stays shown, unanswered),
// and an Escape closes it unanswered, as its Cancel button would. It must not call
// back into this context. Null: nothing is handed over (what was typed is
// dropped when the dialog closes, as for another program's).
struct Dialog_Typed_Ahead {
  std::string text;
  bool accept = false;
  bool cancel = false;
};
struct Dialog_Typed_Hook {
  Dialog_Typed_Ahead (*take)(void* user) = nullptr;
  void* user = nullptr;
};
extern Dialog_Typed_Hook dialog_typed_hook;

// Ask the provider in use, holding the context lock and the "sys" mount's
// lock while the dialog is open. The chosen path lives in temporary memory;
// false (and an empty path) when the start directory does not resolve or no
// path was chosen.
bool dialog_open_file(Context* ctx, std::string_view title, std::string_view dir, std::string_view file,
                      const std::vector<File_Filter>& filters, std::string_view* out_path);
// A save's dialog asks before it answers a file that is there when its
// provider can (`Dialog_Provider::asks_before_replacing`). A caller that
// asks itself gives `out_replace_asked`: the provider's dialog that leaves
// the question to it is shown where there is one, and the flag says
// whether the dialog did ask; where it did not, the caller asks before it
// replaces a file that is there.
bool dialog_save_file(Context* ctx, std::string_view title, std::string_view dir, std::string_view file,
                      const std::vector<File_Filter>& filters, std::string_view* out_path,
                      bool* out_replace_asked = nullptr);
bool dialog_open_folder(Context* ctx, std::string_view dir, std::string_view* out_path);

}  // namespace qio
