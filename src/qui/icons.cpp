#include "qui/icons.h"

#include "qui/context.h"

namespace qui {

void register_icon(Context* ctx, std::string_view name, std::span<const uint8_t> png, Icon_Scale scale) {
  ctx->icons.png_data[size_t(scale)].insert_or_assign(std::string(name), png);
}

}  // namespace qui
