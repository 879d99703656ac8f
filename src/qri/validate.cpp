/*
 * Numbers the labels of live objects that share a name and type, and writes validation messages to
 * the log. One lock in the context guards the label pool, the name map and the groups. A label's
 * index is its position in its group, so creating or destroying one label can rename others.
 */
#include "qri/validate.h"

#include <mutex>

namespace qri {

Label* create_label(Context& ctx, std::string_view name, Label_Type type) {
  std::lock_guard guard(ctx.label_lock);
  // Taken before the map is touched, so a full pool leaves no empty group behind.
  Label* label = pool_new<Label>(ctx.label_pool);
  if (!label) return nullptr;
  label->context = &ctx;
  auto it = ctx.labels.find(std::pair<std::string, Label_Type>{std::string(name), type});
  Label_Group* group;
  if (it != ctx.labels.end()) {
    group = it->second;
    label->index = static_cast<int64_t>(group->labels.size());
    // The second label makes the first show its number: "shadow" becomes "shadow (0)" beside the
    // new "shadow (1)".
    if (label->index == 1) group->labels[0]->name = fmt::format("{} (0)", group->name);
  } else {
    group = new Label_Group{{}, std::string(name), type};
    ctx.labels.emplace(std::pair<std::string, Label_Type>{group->name, type}, group);
  }
  label->group = group;
  label->name = label->index != 0 ? fmt::format("{} ({})", name, label->index) : std::string(name);
  group->labels.push_back(label);
  return label;
}

void destroy_label(Label* label) {
  if (!label) return;
  Context& ctx = *label->context;
  std::lock_guard guard(ctx.label_lock);
  Label_Group* group = label->group;
  const auto index = static_cast<size_t>(label->index);
  qts::ensure(index < group->labels.size() && group->labels[index] == label, "label index out of its group");
  group->labels.erase(group->labels.begin() + static_cast<std::ptrdiff_t>(index));
  // Closes the gap: when 1 of 0, 1, 2 is destroyed, "shadow (2)" becomes "shadow (1)".
  for (size_t i = index; i < group->labels.size(); ++i) {
    Label* l = group->labels[i];
    l->index = static_cast<int64_t>(i);
    l->name = fmt::format("{} ({})", group->name, i);
  }
  // A lone survivor returns to the bare name, replacing any "(0)" the loop gave it.
  if (group->labels.size() == 1) group->labels[0]->name = group->name;
  if (group->labels.empty()) {
    // The key is built from the group's name, so this must precede the delete.
    ctx.labels.erase(std::pair<std::string, Label_Type>{group->name, group->type});
    delete group;
  }
  pool_delete(ctx.label_pool, label);
}

std::string format_location(const std::source_location& location) {
  return fmt::format("{}({}:{})", source_path_from_root(location.file_name()), location.line(), location.column());
}

void report_validation_error(std::string_view message, const std::source_location& location) {
  // The level is not tested here; error_at and error do that first.
  qlog::write(Log_Level::ERROR, fmt::format("{}: {}", format_location(location), message), location);
}

}  // namespace qri
