#pragma once
// Enumerations shared by the scene node kinds. Each is stored in records and
// project files by member name.
#include <cstdint>

#include "flamelux2/nodes/simulator_enums.h"
#include "graph/type_info.h"
#include "qts/bit_set.h"

namespace nodes {

// What a collider or a force acts on.
enum class Volume_Particle_Mode : uint8_t { Volume_And_Particles = 0, Volume = 1, Particles = 2 };
enum class Position_Offset_Mode : uint8_t { Full = 0, Scaleless = 1, Position_Only = 2 };
enum class Rotation_Offset_Mode : uint8_t { Full = 0, Position_Only = 1 };
enum class Sampler_Mode : uint32_t {
  None = 0,
  Wrap_Nearest = 1,
  Wrap_Linear = 2,
  Mirrored_Nearest = 3,
  Mirrored_Linear = 4,
  Clamp_Nearest = 5,
  Clamp_Linear = 6,
  Border_Nearest = 7,
  Border_Linear = 8,
};
enum class Camera_Sensor_Fit : uint8_t { Horizontal = 0, Vertical = 1 };
enum class Camera_Coordinate_Space : uint8_t { Fixed_Position = 0, Fixed_Orientation = 1 };
enum class Spot_Light_Definition_Type : uint8_t { Angles = 0, Positions = 1 };
enum class Dir_Light_Definition_Type : uint8_t { Angles = 0, Positions = 1 };
enum class Export_Image_Mode : uint8_t { Flipbook = 0, Sequence = 1 };
enum class Exported_Image_File_Type : uint8_t { Png = 0, Tga = 1, Exr = 2 };
enum class EXR_Type : uint8_t { Single_Layer = 0, Multi_Layer = 1, Multi_Part = 2 };
// The presets of the pressure solver's iteration counts.
enum class Projection_Quality : int64_t { Minimal = 0, Standard = 1, High = 2, Ultra = 3 };
// Index of a channel within a capture row's source or destination.
enum class Node_Render_Channel_Type : int64_t { R = 0, G = 1, B = 2, A = 3 };
enum class Node_Render_Channel_Mode : int64_t { R = 0, RG = 1, RGB = 2, RGBA = 3 };

// Bit n stands for the capture type of ordinal n.
using Capture_Type_Set = Bit_Set<flamelux_simulator::Capture_Type, uint64_t>;

const graph::Type_Info* describe_type(graph::Type_Tag<Volume_Particle_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Position_Offset_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Rotation_Offset_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Sampler_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Camera_Sensor_Fit>);
const graph::Type_Info* describe_type(graph::Type_Tag<Camera_Coordinate_Space>);
const graph::Type_Info* describe_type(graph::Type_Tag<Spot_Light_Definition_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Dir_Light_Definition_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Export_Image_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Exported_Image_File_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<EXR_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Projection_Quality>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Render_Channel_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Render_Channel_Mode>);

}  // namespace nodes
