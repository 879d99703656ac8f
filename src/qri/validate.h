#pragma once
// Labels of render-interface objects, numbered when several live objects of
// one kind share a name, and `error`, the one report of validation.
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "qri/context.h"

namespace qri {

struct Label {
  std::string name;  // the bare name, or "name (index)"
  int64_t index = 0;
  Label_Group* group = nullptr;
  Context* context = nullptr;
};

struct Label_Group {
  std::vector<Label*> labels;  // in creation order; positions are the indices
  std::string name;
  Label_Type type = Label_Type::TEXTURE_2D;
};

// Null when the label pool is full: the object then has no label.
Label* create_label(Context& ctx, std::string_view name, Label_Type type);
void destroy_label(Label* label);

// Logs "path(line:column): message" at error level with the caller's
// location; the caller decides whether to go on.
void report_validation_error(std::string_view message, const std::source_location& location);
inline void error_at(const std::source_location& location, std::string_view message) {
  if (context().logger.admits(Log_Level::ERROR)) report_validation_error(message, location);
}
template <typename... Args>
struct error {
  error(fmt::format_string<Args...> f, Args&&... args, std::source_location loc = std::source_location::current()) {
    if (context().logger.admits(Log_Level::ERROR))
      report_validation_error(fmt::format(f, std::forward<Args>(args)...), loc);
  }
};
template <typename... Args>
error(fmt::format_string<Args...>, Args&&...) -> error<Args...>;

// "path(line:column)", as the validation messages and the debug back end
// print a location.
std::string format_location(const std::source_location& location);

}  // namespace qri
