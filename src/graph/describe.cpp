// Descriptions of the graph's own records for reflection.
#include "graph/node.h"

namespace graph {

// The field lists here are written by hand, so a member added to one of these records stays
// unknown to reflection until it is named in its list. In Node, `evaluation_limited` is the one
// field that carries a tag string; the others are described without one. The types used as fields,
// such as Lane inside Automation or Tangent inside Key, have their own descriptions further down,
// so a walk can go from a node down to a single tangent.
GRAPH_DESCRIBE_RECORD(Node, "graph", GRAPH_FIELD(vtable), GRAPH_FIELD(id), GRAPH_FIELD(label), GRAPH_FIELD(info),
                      GRAPH_FIELD(inputs), GRAPH_FIELD(outputs), GRAPH_FIELD(parameter_pins),
                      GRAPH_FIELD(parameter_automation), GRAPH_FIELD(parameter_randomization),
                      GRAPH_FIELD(parameter_favorites), GRAPH_FIELD(parameter_label_overrides),
                      GRAPH_FIELD(bounds_overrides), GRAPH_FIELD(pos), GRAPH_FIELD(z_index), GRAPH_FIELD(variant),
                      GRAPH_FIELD(export_progress), GRAPH_FIELD(disabled), GRAPH_FIELD(on),
                      GRAPH_FIELD(curve_datas), GRAPH_FIELD(self),
                      GRAPH_FIELD_TAGGED(evaluation_limited, "do_not_serialize no_hash"))

GRAPH_DESCRIBE_RECORD(Input_Pin, "graph", GRAPH_FIELD(inputs), GRAPH_FIELD(parent), GRAPH_FIELD(info))
GRAPH_DESCRIBE_RECORD(Output_Pin, "graph", GRAPH_FIELD(outputs), GRAPH_FIELD(parent), GRAPH_FIELD(info))
GRAPH_DESCRIBE_RECORD(Group, "graph", GRAPH_FIELD(comment), GRAPH_FIELD(pos), GRAPH_FIELD(size),
                      GRAPH_FIELD(color_idx))
GRAPH_DESCRIBE_RECORD(Note, "graph", GRAPH_FIELD(text), GRAPH_FIELD(pos), GRAPH_FIELD(size))
GRAPH_DESCRIBE_ENUM(curve::Tangent_Mode, "curve", {"Bezier", curve::Tangent_Mode::Bezier},
                    {"Smooth", curve::Tangent_Mode::Smooth}, {"Linear", curve::Tangent_Mode::Linear},
                    {"Constant", curve::Tangent_Mode::Constant})
GRAPH_DESCRIBE_ENUM(curve::Tangent_Handle_Type, "curve", {"Aligned", curve::Tangent_Handle_Type::Aligned},
                    {"Free", curve::Tangent_Handle_Type::Free},
                    {"Auto_Clamped", curve::Tangent_Handle_Type::Auto_Clamped},
                    {"Auto_Vectored", curve::Tangent_Handle_Type::Auto_Vectored})
GRAPH_DESCRIBE_ENUM(curve::Key_Loop_Mode, "curve", {"None", curve::Key_Loop_Mode::None},
                    {"Loop", curve::Key_Loop_Mode::Loop}, {"Ping_Pong", curve::Key_Loop_Mode::Ping_Pong})
GRAPH_DESCRIBE_RECORD(curve::Tangent, "curve", GRAPH_FIELD(mode), GRAPH_FIELD(delta_time), GRAPH_FIELD(delta_value))
GRAPH_DESCRIBE_RECORD(curve::Key, "curve", GRAPH_FIELD(tangents), GRAPH_FIELD(handle_type), GRAPH_FIELD(value),
                      GRAPH_FIELD(position))
GRAPH_DESCRIBE_RECORD(Lane, "graph", GRAPH_FIELD(keys), GRAPH_FIELD(visible), GRAPH_FIELD(loop_mode))
GRAPH_DESCRIBE_RECORD(Automation, "graph", GRAPH_FIELD(lanes), GRAPH_FIELD(disabled))
GRAPH_DESCRIBE_RECORD(Curve_Data, "graph", GRAPH_FIELD(name), GRAPH_FIELD(keys), GRAPH_FIELD(values_hash),
                      GRAPH_FIELD(values), GRAPH_FIELD(unique_id), GRAPH_FIELD(label), GRAPH_FIELD(default_preset))

GRAPH_DESCRIBE_RECORD(Node_Vtable, "graph", GRAPH_FIELD(init), GRAPH_FIELD(delete_), GRAPH_FIELD(update),
                      GRAPH_FIELD(update_from_time), GRAPH_FIELD(get_parameters), GRAPH_FIELD(get_tabs),
                      GRAPH_FIELD(read_data), GRAPH_FIELD(write_data), GRAPH_FIELD(modulator_output),
                      GRAPH_FIELD(read_metadata), GRAPH_FIELD(write_metadata))
GRAPH_DESCRIBE_RECORD(Node_Info_Base, "graph", GRAPH_FIELD(type), GRAPH_FIELD(label), GRAPH_FIELD(vtable),
                      GRAPH_FIELD(description), GRAPH_FIELD(known_issues), GRAPH_FIELD(parameter_name_map),
                      GRAPH_FIELD(tabs), GRAPH_FIELD(max_instances), GRAPH_FIELD(unique), GRAPH_FIELD(toggleable),
                      GRAPH_FIELD(exporter), GRAPH_FIELD(import_file_ext), GRAPH_FIELD(parameter_count),
                      GRAPH_FIELD(registry))
GRAPH_DESCRIBE_RECORD(Pin_Info_Base, "graph", GRAPH_FIELD(label), GRAPH_FIELD(description), GRAPH_FIELD(singleton),
                      GRAPH_FIELD(unique), GRAPH_FIELD(compatible_types), GRAPH_FIELD(param_idx))
GRAPH_DESCRIBE_RECORD(Parameter_Info, "graph", GRAPH_FIELD(name), GRAPH_FIELD(label), GRAPH_FIELD(description),
                      GRAPH_FIELD(unit), GRAPH_FIELD(offset), GRAPH_FIELD(no_overrides), GRAPH_FIELD(default_),
                      GRAPH_FIELD(min), GRAPH_FIELD(max), GRAPH_FIELD(bounds_mode), GRAPH_FIELD(typed_min),
                      GRAPH_FIELD(typed_max), GRAPH_FIELD(exponent),
                      GRAPH_FIELD(enum_names), GRAPH_FIELD(component_labels), GRAPH_FIELD(enum_as_buttons),
                      GRAPH_FIELD(default_value))
GRAPH_DESCRIBE_RECORD(Node_Traits, "graph", GRAPH_FIELD(info), GRAPH_FIELD(name), GRAPH_FIELD(pointer_type))

// The registry is described opaquely (no fields): it is reached only by pointer.
GRAPH_DESCRIBE_RECORD_AS(Registry, "Registry", "graph", )

const Type_Info* describe_type(Type_Tag<Any_Pin_Ptr>) {
  // A tagged union can't be described by a field list alone, because which pointer is live depends
  // on the object. The description therefore combines the offset of the tag, the possible payload
  // types and a function that looks at one object and answers the type it holds now. The
  // alternatives stand in tag order, starting with tag 1.
  return detail::union_info<Any_Pin_Ptr>(
      "Any_Pin_Ptr", "graph", offsetof(Any_Pin_Ptr, tag), {type_of<Input_Pin*>(), type_of<Output_Pin*>()},
      [](const void* v) -> Type_Id {
        // The argument is untyped, so it must be the address of the whole Any_Pin_Ptr, not of its
        // tag or payload.
        u64 tag = static_cast<const Any_Pin_Ptr*>(v)->tag;
        // Tag 1 means an input pin and tag 2 an output pin. Any other tag, 0 included, gives
        // nullptr, so a caller must test the answer before it follows the payload.
        return tag == 1 ? type_of<Input_Pin*>() : tag == 2 ? type_of<Output_Pin*>() : nullptr;
      },
      std::source_location::current());
}

// Works like the description of Any_Pin_Ptr, with three alternatives. Their order (Node, Group,
// Note) matches tags 1, 2 and 3 in the switch below, so a new kind of entity needs an entry in the
// list as well as a case.
const Type_Info* describe_type(Type_Tag<Entity_Ptr>) {
  return detail::union_info<Entity_Ptr>(
      "Entity_Ptr", "graph", offsetof(Entity_Ptr, tag), {type_of<Node*>(), type_of<Group*>(), type_of<Note*>()},
      [](const void* v) -> Type_Id {
        // The tag values are written out as numbers, so renumbering the tags of Entity_Ptr means
        // changing these cases too; the compiler would not notice a mismatch.
        switch (static_cast<const Entity_Ptr*>(v)->tag) {
          case 1:
            return type_of<Node*>();
          case 2:
            return type_of<Group*>();
          case 3:
            return type_of<Note*>();
          // No entity is held: a tag of 0 or 4, for example, has no payload type to report.
          default:
            return nullptr;
        }
      },
      std::source_location::current());
}

// Here the discriminator is itself a type id, not a small number, so the function returns it
// unchanged and needs no mapping. A variant holding an f64 answers type_of<f64>(), and one with a
// null type answers null. Because the result can be a type outside the list, code that uses this
// description must go by the returned id and not look for its position among the alternatives.
const Type_Info* describe_type(Type_Tag<Parameter_Variant>) {
  // Enumerations are open-ended, so the list names the fixed kinds only; the
  // payload's type is always the stored type id.
  return detail::union_info<Parameter_Variant>(
      "Parameter_Variant", "graph", offsetof(Parameter_Variant, type),
      {type_of<bool>(), type_of<std::array<bool, 2>>(), type_of<std::array<bool, 3>>(),
       type_of<std::array<bool, 4>>(), type_of<f64>(), type_of<std::array<f64, 2>>(),
       type_of<std::array<f64, 3>>(), type_of<std::array<f64, 4>>(), type_of<std::string>(), type_of<Integer>(),
       type_of<std::array<Integer, 2>>(), type_of<std::array<Integer, 3>>(), type_of<std::array<Integer, 4>>(),
       type_of<Min_Max_Int>(), type_of<Min_Max_Float>(), type_of<Image_Dimensions>(), type_of<Color_Rgb>(),
       type_of<Color_Rgba>(), type_of<Color_Rgb_Gradient>(), type_of<Color_Rgba_Gradient>()},
      [](const void* v) { return static_cast<const Parameter_Variant*>(v)->type; }, std::source_location::current());
}

}  // namespace graph
