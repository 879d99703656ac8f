/*
 * Fills and resets module and shader records, copying the texts and tables passed in so that a
 * record does not depend on its source.
 */
#include "qri/module.h"

namespace qri {

void module_init(Module& module, const File& file, std::string_view name) {
  module.file = file_info_clone(file.info);
  module.name.assign(name);
  module.dependencies.set_key_procedures(exact_key_procedures());
}

void module_add_dependency(Module& module, std::string_view name) { module.dependencies.insert(std::string(name)); }

void module_fini(Module& module) { module = Module{}; }

namespace {

void copy_table(InOut_Table& to, const InOut_Table& from) {
  // Empties the destination first, so it must not be the same table as the source. The key
  // procedures are set after this reset, which would discard them, and before the first insert.
  to = InOut_Table{};
  to.set_key_procedures(wide_key_procedures());
  from.for_each_slot([&](size_t slot) {
    Shader_InOut entry = from.values[slot];
    // Copied, not moved, because the entry itself is moved in the same call.
    std::string key = entry.name;
    to.insert(std::move(key), std::move(entry));
  });
}

}  // namespace

void shader_init(Shader& shader, Shader_Kind kind, std::string_view source, const InOut_Table& inputs,
                 const InOut_Table& outputs, std::optional<std::array<uint32_t, 3>> local_size,
                 Shader_Features features) {
  shader.kind = kind;
  shader.source.assign(source);
  copy_table(shader.inputs, inputs);
  copy_table(shader.outputs, outputs);
  shader.local_size = local_size;
  shader.features = features;
}

void shader_fini(Shader& shader) { shader = Shader{}; }

}  // namespace qri
