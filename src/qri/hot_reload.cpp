/*
 * Brings the context's modules and techniques in line with the source files, in one pass.
 * Everything is read and parsed into private tables first, and the context's lock is taken only
 * for the merge. Modules are merged before techniques, because a replaced module marks the
 * techniques that use it as out of date and techniques then compile against the new module table.
 * A changed technique keeps its record and receives freshly started programs as pending ones,
 * while a removed technique is retired rather than deleted. If any file cannot be read, the merge
 * is skipped and the context's records stay as they were.
 */
#include "qri/hot_reload.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "qri/compiler.h"
#include "qri/file.h"
#include "qri/module.h"
#include "qri/preprocessor.h"
#include "qri/program.h"
#include "qri/technique.h"

namespace qri {

namespace {

// "%q": the name in double quotes with escapes.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

void say(const char* what, std::string_view name, const char* change) {
  // The line is built whole and written with one call, so other writers to stdout cannot split it.
  // The flush makes it appear at once even when stdout is a pipe.
  const std::string line = std::string(what) + " " + quoted(name) + " " + change + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

template <typename Record>
using Table = std::map<std::string, std::unique_ptr<Record>, std::less<>>;

// Parses every file; a later parse of a name replaces an earlier one. The
// paths of files that did not parse are kept: the record made from such a
// file stays in the context (code may hold it) until the file parses again.
template <typename Record, typename Run>
bool read_all(Context& ctx, const std::vector<std::string>& dirs, Table<Record>& table, std::set<std::string>& paths,
              Run run) {
  Files files;
  // One unreadable file fails the whole table, so a partial read is never taken for a set of
  // removed files.
  if (!files_read(ctx.qio_ctx, dirs, ctx.resource_mount, files)) return false;
  for (const auto& f : files) {
    if (std::unique_ptr<Record> r = run(*f)) {
      std::string name = r->name;
      table[std::move(name)] = std::move(r);
    } else {
      paths.insert(f->info.name);
    }
  }
  return true;
}

void find_reachable_from(const Context& ctx, const Module& module, std::string_view name,
                         std::set<std::string, std::less<>>& reachable, std::set<const Module*>& visited) {
  // Marked before the imports are followed, which ends the recursion when modules import each
  // other.
  visited.insert(&module);
  module.dependencies.for_each_slot([&](size_t slot) {
    const std::string& dep = module.dependencies.keys[slot];
    if (dep == name) {
      reachable.insert(module.name);
      return;
    }
    auto it = ctx.modules.find(dep);
    if (it == ctx.modules.end()) return;
    if (!visited.contains(it->second)) find_reachable_from(ctx, *it->second, name, reachable, visited);
    // Tested even when the import was visited earlier, as its result may already be in the set.
    if (reachable.contains(dep)) reachable.insert(module.name);
  });
}

// Equal program counts matter most: technique_recompile pairs the programs of both sides by index.
bool configurations_match(const Technique_Configuration& a, const Technique_Configuration& b) {
  if (a.kind != b.kind || a.programs.size() != b.programs.size()) return false;
  switch (a.kind) {
    case Technique_Configuration_Kind::GENERAL:
      return a.programs.empty() || a.programs[0]->name == b.programs[0]->name;
    case Technique_Configuration_Kind::VARIANT:
    case Technique_Configuration_Kind::PERMUTE: return a.specializations == b.specializations;
    case Technique_Configuration_Kind::SEQUENCE: return true;
  }
  return false;
}

}  // namespace

std::set<std::string, std::less<>> find_reachable(const Context& ctx, std::string_view name) {
  std::set<std::string, std::less<>> reachable;
  std::set<const Module*> visited;
  // A module reached earlier only through a cycle may learn later that it
  // reaches `name`: walk until nothing is added.
  for (size_t before = size_t(-1); before != reachable.size();) {
    // Say a imports b and c, b imports a, and c imports `name`. If b is walked before c, a is not
    // yet in the set and b is missed. The second round finds a there and adds b, and the third
    // adds nothing and ends the loop.
    before = reachable.size();
    visited.clear();
    for (const auto& [n, m] : ctx.modules)
      if (n != name && !visited.contains(m)) find_reachable_from(ctx, *m, name, reachable, visited);
  }
  reachable.erase(std::string(name));
  return reachable;
}

bool technique_recompile(Technique& old_t, Technique& new_t, Context& ctx) {
  // Pairs are gathered before anything moves, so a mismatch returns with both records intact.
  std::vector<std::pair<Technique_Configuration*, Technique_Configuration*>> pairs;
  bool match = true;
  old_t.configurations.for_each_slot([&](size_t slot) {
    Technique_Configuration& a = old_t.configurations.values[slot];
    Technique_Configuration* b = new_t.configurations.lookup(a.name);
    if (!b || !configurations_match(a, *b)) match = false;
    else pairs.emplace_back(&a, b);
  });
  if (!match) return false;
  // The old record keeps its name and configurations (and with them its
  // programs' addresses); everything else comes from the new parse.
  old_t.file = std::move(new_t.file);
  // These moves come after the match check, because from here on the new record is partly emptied.
  old_t.uniforms = std::move(new_t.uniforms);
  old_t.storage_buffers = std::move(new_t.storage_buffers);
  old_t.shaders = std::move(new_t.shaders);
  for (auto [a, b] : pairs)
    for (size_t k = 0; k < a->programs.size(); ++k) {
      Technique_Program& live = *a->programs[k];
      Technique_Program& fresh = *b->programs[k];
      // The lock covers the whole exchange, so a holder of it sees either the old pending program
      // and promise or the new ones.
      std::lock_guard guard(live.lock);
      // A program that was never built has nothing running to replace.
      if (!live.program) continue;
      // A build still waiting from an earlier reload is superseded. Its pointer is overwritten
      // below, so it has to be destroyed first.
      if (live.pending) destroy_program(live.pending);
      technique_program_evaluate(ctx, fresh);
      // `live.program` stays in place, and only the pending program and its promise are handed
      // over.
      live.pending = fresh.pending;
      live.promise = fresh.promise;
      live.failed = false;
      // The handed-over pointers are cleared so that technique_fini on the new record does not
      // reach what the live program now holds.
      fresh.program = fresh.pending = nullptr;
      fresh.promise = nullptr;
    }
  technique_fini(new_t);
  return true;
}

void hot_reload(void* data, int) {
  Context& ctx = *static_cast<Context*>(data);
  Table<Module> new_modules;
  Table<Technique> new_techniques;
  std::set<std::string> module_paths, technique_paths;  // files that did not parse
  const bool read =
      read_all(ctx, ctx.module_dirs, new_modules, module_paths, [](const File& f) { return preprocessor_run_module(f); }) &&
      read_all(ctx, ctx.technique_dirs, new_techniques, technique_paths,
               [](const File& f) { return preprocessor_run_technique(f); });
  // Taken after the reading and parsing, so file access does not hold up other users of the lock.
  std::lock_guard guard(ctx.lock);
  if (read) {
    // Modules.
    std::vector<std::string> removed, changed, unchanged;
    const auto in = [](const std::vector<std::string>& v, std::string_view n) {
      return std::find(v.begin(), v.end(), n) != v.end();
    };
    // This loop only sorts names into lists. Erasing or replacing entries waits until the walk
    // over the table is done.
    for (const auto& [name, old] : ctx.modules) {
      auto it = new_modules.find(name);
      if (it == new_modules.end()) {
        // A file that is still there but no longer parses keeps its module.
        if (!module_paths.contains(old->file.name)) removed.push_back(name);
      } else if (it->second->file == old->file) {
        unchanged.push_back(name);
      } else {
        if (!in(changed, name)) changed.push_back(name);
        // Importers are replaced along with the module even if their own files are the same: if a
        // imports b and b changed, both are listed. The search runs on the old imports, as no
        // module has been replaced yet. Names without a fresh parse are left out because the
        // replacement below needs one.
        for (const std::string& r : find_reachable(ctx, name))
          if (!in(changed, r) && !in(removed, r) && new_modules.contains(r)) changed.push_back(r);
      }
    }
    for (const std::string& name : removed) {
      say("Module", name, "removed");
      auto it = ctx.modules.find(name);
      module_fini(*it->second);
      delete it->second;
      ctx.modules.erase(it);
    }
    for (const std::string& name : changed) {
      say("Module", name, "changed");
      auto fresh = new_modules.find(name);
      auto old = ctx.modules.find(name);
      module_fini(*old->second);
      delete old->second;
      // The table entry takes ownership as a raw pointer. The emptied entry is then erased so that
      // the loop for added modules does not meet it.
      old->second = fresh->second.release();
      new_modules.erase(fresh);
      for (auto& [tname, t] : ctx.techniques)
        for (const auto& d : t->shaders)
          if (d)
            for (const Technique_Shader_Dependency& dep : d->dependencies)
              if (dep.name == name) t->file.hash = {};
    }
    for (auto& [name, m] : new_modules) {
      if (in(unchanged, name)) continue;
      say("Module", name, "added");
      ctx.modules.emplace(name, m.release());
    }
    new_modules.clear();

    // Techniques.
    removed.clear(), changed.clear(), unchanged.clear();
    for (const auto& [name, old] : ctx.techniques) {
      auto it = new_techniques.find(name);
      if (it == new_techniques.end()) {
        if (!technique_paths.contains(old->file.name)) removed.push_back(name);
      } else if (it->second->file == old->file) {
        unchanged.push_back(name);
      } else {
        changed.push_back(name);
      }
    }
    // Built after the module merge, so it holds the replaced and added modules and none of the
    // deleted ones.
    Module_Table modules;
    for (const auto& [name, m] : ctx.modules) modules.emplace(name, m);
    for (const std::string& name : removed) {
      say("Technique", name, "removed");
      auto it = ctx.techniques.find(name);
      // Kept in a list instead of deleted, so code that still holds the technique's address does
      // not point at freed memory.
      ctx.retired_techniques.push_back(it->second);
      ctx.techniques.erase(it);
    }
    for (const std::string& name : changed) {
      say("Technique", name, "changed");
      std::unique_ptr<Technique> fresh = std::move(new_techniques.at(name));
      new_techniques.erase(name);
      // If compiling or matching fails, the old record keeps its programs and its old file
      // identity. The next pass therefore finds it changed again and makes another attempt.
      if (technique_compile(*fresh, modules)) technique_recompile(*ctx.techniques.at(name), *fresh, ctx);
      technique_fini(*fresh);
    }
    for (auto& [name, t] : new_techniques) {
      if (in(unchanged, name)) {
        // An unchanged technique is dropped before compiling, and the live record stays as it is.
        technique_fini(*t);
        continue;
      }
      // A technique that does not compile is left out; the next pass tries
      // it again.
      if (!technique_compile(*t, modules)) {
        technique_fini(*t);
        continue;
      }
      say("Technique", name, "added");
      ctx.techniques.emplace(name, t.release());
    }
    new_techniques.clear();
  } else {
    // After a failed read the parsed techniques are still released one by one, since none of them
    // reached the context.
    for (auto& [name, t] : new_techniques) technique_fini(*t);
  }
  // Reached on failure too, and still under the lock. Otherwise the flag would stay set and a
  // thread waiting on the condition would not be woken.
  ctx.hot_reload_queued = false;
  ctx.hot_reload_cond.signal();
}

}  // namespace qri
