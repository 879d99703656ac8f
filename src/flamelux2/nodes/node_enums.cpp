/*
 * Pairs the enumerators of the scene node enumerations with their names, one table per type,
 * behind the describe_type functions that the header declares. The pairs are written by hand, so
 * an enumerator added to the header needs an entry here as well to have a name.
 */
#include "flamelux2/nodes/node_enums.h"

namespace nodes {

// The strings are what project files hold, so they are part of the file format: changing one would
// leave values saved under the old name without a match, even if the enumerator kept its number.
// Names need to be unique within one table only. "Full", "Position_Only", "Angles" and "R" each
// occur in two tables and stand for separate types there. The first argument of each pair must
// match the second by hand; a swapped pair would still compile and load a different setting than
// the one named.
GRAPH_DESCRIBE_ENUM(Volume_Particle_Mode, "nodes", {"Volume_And_Particles", Volume_Particle_Mode::Volume_And_Particles},
                    {"Volume", Volume_Particle_Mode::Volume}, {"Particles", Volume_Particle_Mode::Particles})
GRAPH_DESCRIBE_ENUM(Position_Offset_Mode, "nodes", {"Full", Position_Offset_Mode::Full},
                    {"Scaleless", Position_Offset_Mode::Scaleless}, {"Position_Only", Position_Offset_Mode::Position_Only})
GRAPH_DESCRIBE_ENUM(Rotation_Offset_Mode, "nodes", {"Full", Rotation_Offset_Mode::Full},
                    {"Position_Only", Rotation_Offset_Mode::Position_Only})
GRAPH_DESCRIBE_ENUM(Sampler_Mode, "nodes", {"None", Sampler_Mode::None}, {"Wrap_Nearest", Sampler_Mode::Wrap_Nearest},
                    {"Wrap_Linear", Sampler_Mode::Wrap_Linear}, {"Mirrored_Nearest", Sampler_Mode::Mirrored_Nearest},
                    {"Mirrored_Linear", Sampler_Mode::Mirrored_Linear}, {"Clamp_Nearest", Sampler_Mode::Clamp_Nearest},
                    {"Clamp_Linear", Sampler_Mode::Clamp_Linear}, {"Border_Nearest", Sampler_Mode::Border_Nearest},
                    {"Border_Linear", Sampler_Mode::Border_Linear})
GRAPH_DESCRIBE_ENUM(Camera_Sensor_Fit, "nodes", {"Horizontal", Camera_Sensor_Fit::Horizontal},
                    {"Vertical", Camera_Sensor_Fit::Vertical})
GRAPH_DESCRIBE_ENUM(Camera_Coordinate_Space, "nodes", {"Fixed_Position", Camera_Coordinate_Space::Fixed_Position},
                    {"Fixed_Orientation", Camera_Coordinate_Space::Fixed_Orientation})
GRAPH_DESCRIBE_ENUM(Spot_Light_Definition_Type, "nodes", {"Angles", Spot_Light_Definition_Type::Angles},
                    {"Positions", Spot_Light_Definition_Type::Positions})
GRAPH_DESCRIBE_ENUM(Dir_Light_Definition_Type, "nodes", {"Angles", Dir_Light_Definition_Type::Angles},
                    {"Positions", Dir_Light_Definition_Type::Positions})
GRAPH_DESCRIBE_ENUM(Export_Image_Mode, "nodes", {"Flipbook", Export_Image_Mode::Flipbook},
                    {"Sequence", Export_Image_Mode::Sequence})
GRAPH_DESCRIBE_ENUM(Exported_Image_File_Type, "nodes", {"Png", Exported_Image_File_Type::Png},
                    {"Tga", Exported_Image_File_Type::Tga}, {"Exr", Exported_Image_File_Type::Exr})
GRAPH_DESCRIBE_ENUM(EXR_Type, "nodes", {"Single_Layer", EXR_Type::Single_Layer}, {"Multi_Layer", EXR_Type::Multi_Layer},
                    {"Multi_Part", EXR_Type::Multi_Part})
GRAPH_DESCRIBE_ENUM(Projection_Quality, "nodes", {"Minimal", Projection_Quality::Minimal},
                    {"Standard", Projection_Quality::Standard}, {"High", Projection_Quality::High},
                    {"Ultra", Projection_Quality::Ultra})
GRAPH_DESCRIBE_ENUM(Node_Render_Channel_Type, "nodes", {"R", Node_Render_Channel_Type::R},
                    {"G", Node_Render_Channel_Type::G}, {"B", Node_Render_Channel_Type::B},
                    {"A", Node_Render_Channel_Type::A})
GRAPH_DESCRIBE_ENUM(Node_Render_Channel_Mode, "nodes", {"R", Node_Render_Channel_Mode::R},
                    {"RG", Node_Render_Channel_Mode::RG}, {"RGB", Node_Render_Channel_Mode::RGB},
                    {"RGBA", Node_Render_Channel_Mode::RGBA})

}  // namespace nodes
