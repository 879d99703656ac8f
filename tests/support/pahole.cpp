#include "support/pahole.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace test_support {

namespace {

struct Member {
  std::string name;
  size_t offset = 0;
  size_t size = 0;
};

// Member lines look like
//   "\t<type> <name>[N] __attribute__((...));   /* <offset> <size> */"
//   "\t<ret> (*<name>)(<args>); /* <offset> <size> */"
//   "\t/* struct Base <ancestor>; */ /* <offset> <size> */"
// Holes, cache-line marks and the closing summary do not parse as members.
bool parse_member(const std::string& line, Member* m) {
  if (line.empty() || line[0] != '\t') return false;
  size_t comment = line.rfind("/*");
  if (comment == std::string::npos) return false;
  std::istringstream nums(line.substr(comment + 2));
  if (!(nums >> m->offset >> m->size)) return false;
  std::string decl = line.substr(1, comment - 1);
  if (decl.find("<ancestor>") != std::string::npos) {
    m->name = "<ancestor>";
    return true;
  }
  size_t attr = decl.find(" __attribute__");
  if (attr != std::string::npos) decl = decl.substr(0, attr) + ";";
  size_t fn = decl.find("(*");
  if (fn != std::string::npos) {
    m->name = decl.substr(fn + 2, decl.find(')', fn) - fn - 2);
    return true;
  }
  size_t semi = decl.rfind(';');
  if (semi == std::string::npos) return false;
  decl.resize(semi);
  size_t bracket = decl.find('[');
  if (bracket != std::string::npos) decl.resize(bracket);
  m->name = decl.substr(decl.find_last_of(" *&") + 1);
  return !m->name.empty();
}

}  // namespace

std::string pahole_missing() {
  if (std::system("command -v pahole >/dev/null 2>&1") != 0) return "pahole (dwarves) is not installed";
  const std::string sections = "readelf -S --wide /proc/" + std::to_string(getpid()) + "/exe 2>/dev/null";
  if (std::system((sections + " | grep -q '[.]debug_info'").c_str()) != 0)
    return "this build has no debug information (configure with RelWithDebInfo or Debug)";
  return "";
}

std::map<std::string, std::string> pahole_layouts(const std::vector<std::string>& records,
                                                  const std::string& base_name) {
  std::map<std::string, std::string> out;
  if (records.empty()) return out;
  // One run for all records: pahole reads the whole debug information each time.
  std::string list;
  for (const std::string& r : records) list += (list.empty() ? "" : ",") + r;
  std::string cmd = "pahole -C '" + list + "' /proc/" + std::to_string(getpid()) + "/exe 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::string current;
  while (fgets(buf, sizeof(buf), p)) {
    std::string line = buf;
    if (line.rfind("struct ", 0) == 0) {
      // "struct Name {" or "struct Name : Base {"
      std::string name = line.substr(7);
      name.resize(name.find_first_of(" {"));
      // A name printed twice (another namespace's record) keeps its first layout.
      current = out.count(name) ? std::string() : name;
      if (!current.empty()) out[current];
      continue;
    }
    if (line.rfind("};", 0) == 0) {
      current.clear();
      continue;
    }
    Member m;
    if (current.empty() || !parse_member(line, &m)) continue;
    out[current] += (m.name == "<ancestor>" ? base_name : m.name) + " " + std::to_string(m.offset) + " " +
                    std::to_string(m.size) + "\n";
  }
  pclose(p);
  return out;
}

}  // namespace test_support
