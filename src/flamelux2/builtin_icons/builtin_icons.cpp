/*
 * Joins the icon table's rows with the embedded picture bytes and hands the result to a
 * registration callback. The joined table is built once, on first use, and later calls share it.
 * The name test reads the rows alone, so it needs neither the joined table nor a registration
 * beforehand.
 */
#include "flamelux2/builtin_icons/builtin_icons.h"

#include <map>
#include <string>
#include <vector>

#include "flamelux2/builtin_icons/builtin_icon_files.h"

namespace flamelux2 {

namespace {

struct Table_Row {
  std::string_view name;
  std::array<qui::Color_Id, 3> colors;
  std::string_view layer2;
  std::string_view shares;  // the entry whose picture this one uses; empty: its own
  bool shares_x250;         // also at 2.5 (else only at 1)
};

using C = qui::Color_Id;
#define ICON(name, w, h, normal, hover, active, layer2, shares, shares_x250) \
  {name, {C::normal, C::hover, C::active}, layer2, shares, shares_x250 != 0},
constexpr Table_Row TABLE[] = {
#include "flamelux2/builtin_icons/builtin_icon_table.inc"
};
#undef ICON
// Adding or removing a row in the .inc file stops the build until the count is changed with it.
static_assert(std::size(TABLE) == BUILTIN_ICON_COUNT);

// Linear search by exact name; an unmatched name gives an empty span, which reaches the callback
// as it is.
std::span<const uint8_t> find_file(const builtin_icon_files::Embedded_File* files, size_t count, std::string_view name) {
  for (size_t i = 0; i < count; ++i)
    if (name == files[i].name) return {files[i].data, files[i].size};
  return {};
}

std::vector<Builtin_Icon> build_table() {
  std::vector<Builtin_Icon> out;
  out.reserve(std::size(TABLE));
  for (const Table_Row& row : TABLE) {
    const std::string_view x100 = row.shares.empty() ? row.name : row.shares;
    // The two scales choose separately: a row "a" with shares "b" and shares_x250 0 takes "b" at
    // scale 1 but "a" at 2.5.
    const std::string_view x250 = row.shares.empty() || !row.shares_x250 ? row.name : row.shares;
    out.push_back({row.name, row.colors, row.layer2,
                   find_file(builtin_icon_files::x100, builtin_icon_files::x100_count, x100),
                   find_file(builtin_icon_files::x250, builtin_icon_files::x250_count, x250)});
  }
  return out;
}

}  // namespace

std::span<const Builtin_Icon> builtin_icons() {
  // Never changed after it is built, so the returned span stays valid between calls.
  static const std::vector<Builtin_Icon> table = build_table();
  return table;
}

bool is_builtin_icon(std::string_view name) {
  static const std::map<std::string_view, bool> names = [] {
    std::map<std::string_view, bool> m;
    for (const Table_Row& row : TABLE) m.emplace(row.name, true);
    return m;
  }();
  return names.contains(name);
}

void register_builtin_icons(qui::Context* ctx, Register_Icon_Proc reg) {
  const std::span<const Builtin_Icon> table = builtin_icons();
  for (const Builtin_Icon& icon : table) reg(ctx, icon.name, icon.x100, qui::Icon_Scale::x100, icon.colors, icon.layer2);
  for (const Builtin_Icon& icon : table) reg(ctx, icon.name, icon.x250, qui::Icon_Scale::x250, icon.colors, icon.layer2);
}

}  // namespace flamelux2
