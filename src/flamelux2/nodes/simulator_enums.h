/*
 * Defines the choices that node records store as one-byte fields, and declares for each
 * enumeration a describe_type overload picked by its Type_Tag. Several enumerations share member
 * names but number them differently, so a value must be converted by name and not by a cast. Since
 * project files hold the member spellings, renaming a member, even an oddly spelled one, changes
 * what those files match. Many values are plain positions in a list, and where a number can be
 * computed from one, the rule is noted at the type.
 */
#pragma once
// The simulator's one-byte enumerations that node records use as field types.
// Members keep the spelling under which project files store them.
#include <cstdint>

#include "graph/type_info.h"

namespace flamelux_simulator {

// The value is not the order itself: the order is 1 << value, so Fourth_Order (2) gives 4.
enum class Advection_Accuracy : uint8_t {
  First_Order = 0,
  Second_Order = 1,
  Fourth_Order = 2,
};
enum class Advection_Mode : uint8_t {
  Linear = 0,
  Cubic = 1,
};
enum class Background_Style : uint8_t {
  None = 0,
  Uniform_Color = 1,
  Atmosphere = 2,
  Shade = 3,
};
// With premultiplied alpha the colour is already scaled by alpha: pure red at half alpha is (0.5,
// 0, 0, 0.5), against (1, 0, 0, 0.5) for straight alpha. Mixing them up darkens or brightens soft
// edges.
enum class Blend_Mode : uint8_t {
  Premultiplied_Alpha = 0,
  Straight_Alpha = 1,
};
// Up to Intersection, each smooth variant is its plain operation plus one (Subtraction 2,
// Smooth_Subtraction 3). Add and Morph have no such pair. Subtraction depends on the order of its
// operands, unlike union and intersection.
enum class Blend_Type : uint8_t {
  Union = 0,
  Smooth_Union = 1,
  Subtraction = 2,
  Smooth_Subtraction = 3,
  Intersection = 4,
  Smooth_Intersection = 5,
  Add = 6,
  Morph = 7,
};
// Shares Linear, Quadratic and Cubic with Falloff_Type, but under other numbers: Cubic is 4 here
// and 3 there.
enum class Blending_Curve : uint8_t {
  Linear = 0,
  Smoothstep = 1,
  Quadratic_Smoothstep = 2,
  Quadratic = 3,
  Cubic = 4,
  Quintic = 5,
};
enum class Blending_Mode : uint8_t {
  First_Interval = 0,
  Second_Interval = 1,
  Static_Blend = 2,
  Dynamic_Blend = 3,
};
enum class Burst_Distribution_Shape : uint8_t {
  Box_Random = 0,
  Box_Evenly_distributed_on_X = 1,
  Box_Evenly_distributed_on_Y = 2,
  Box_Evenly_distributed_on_Z = 3,
  Ellipsoid_Random = 4,
  Ellipsoid_Evenly_Distributed = 5,
};
enum class Burst_Emission_Type : uint8_t {
  Single_Burst = 0,
  Repeated_Bursts = 1,
};
enum class Burst_Shape_Type : uint8_t {
  Sphere = 0,
  Cylinder = 1,
  Ring = 2,
  Hollow_Sphere = 3,
  Spike = 4,
};
// From 4 on, the axes come in upward and downward pairs: 4 + 2 * axis, plus 1 for downward, so Y
// downward is 4 + 2 + 1 = 7.
enum class Burst_Size_Distribution_Type : uint8_t {
  Evenly_distributed = 0,
  Random = 1,
  Center_To_Outside = 2,
  Outside_To_Center = 3,
  X_Axis_Upward = 4,
  X_Axis_Downward = 5,
  Y_Axis_Upward = 6,
  Y_Axis_Downward = 7,
  Z_Axis_Upward = 8,
  Z_Axis_Downward = 9,
};
// Values 0 to 9 match Burst_Size_Distribution_Type name for name. Simultaneous (10) has no
// counterpart there, so a conversion in that direction must handle it separately.
enum class Burst_Trigger_Order : uint8_t {
  Evenly_distributed = 0,
  Random = 1,
  Center_To_Outside = 2,
  Outside_To_Center = 3,
  X_Axis_Upward = 4,
  X_Axis_Downward = 5,
  Y_Axis_Upward = 6,
  Y_Axis_Downward = 7,
  Z_Axis_Upward = 8,
  Z_Axis_Downward = 9,
  Simultaneous = 10,
};
enum class Camera_Projection : uint8_t {
  Perspective = 0,
  Orthographic = 1,
};
// Selects the extra Render parameter keys through capture_type_parameters. The Shapes_ members
// fill 19 to 26, but not at a constant distance from their plain namesakes: Direct_Light goes from
// 6 to 20, Emissive from 4 to 22. Pair them by name, not by adding an offset.
enum class Capture_Type : uint8_t {
  Render_Viewport = 0,
  Render_All = 1,
  Smoke = 2,
  Emissive_Scattering = 3,
  Emissive = 4,
  Scattering = 5,
  Direct_Light = 6,
  Ambient_Light = 7,
  Alpha = 8,
  Depth = 9,
  Motion_Vector = 10,
  Sixpoint_TLR = 11,
  Sixpoint_BBF = 12,
  Sixpoint_Normal_Map = 13,
  Gradient_Normal_Map = 14,
  Albedo = 15,
  Smoke_Mask = 16,
  Flames_Mask = 17,
  Temperature = 18,
  Shapes_All = 19,
  Shapes_Direct_Light = 20,
  Shapes_Ambient_Light = 21,
  Shapes_Emissive = 22,
  Shapes_Scattering = 23,
  Shapes_Emissive_Scattering = 24,
  Shapes_Shadow_RGB = 25,
  Shapes_Alpha = 26,
};
// Has None at 0, so the Bayer members sit one higher than in Dither_Mode: Bayer_4x4 is 2 here and
// 1 there.
enum class Color_Remap_Dither_type : uint8_t {
  None = 0,
  Bayer_2x2 = 1,
  Bayer_4x4 = 2,
  Horizontal = 3,
  Vertical = 4,
  Diagonal = 5,
  Second_Diagonal = 6,
  Cross_Hatch = 7,
  Dots = 8,
};
enum class Color_Remap_Style : uint8_t {
  None = 0,
  Greyscale_to_colorramp = 1,
  Use_as_palette = 2,
};
enum class Component_Emission_Type : uint8_t {
  No_Emission = 0,
  Add = 1,
  Add_Clamped = 2,
  Replace = 3,
};
// Bit 1 selects the up axis (set for Z) and bit 0 the handedness (set for right-handed):
// Z_Up_Right_Handed is 2 + 1 = 3.
enum class CoordinateSystem : uint8_t {
  Y_Up_Left_Handed = 0,
  Y_Up_Right_Handed = 1,
  Z_Up_Left_Handed = 2,
  Z_Up_Right_Handed = 3,
};
enum class Dither_Mode : uint8_t {
  Bayer_2x2 = 0,
  Bayer_4x4 = 1,
};
// Bit 1 selects the filter (set for Frei_Chen) and bit 0 the input (set for alpha).
enum class Edge_Detect_Style : uint8_t {
  Sobel_Color = 0,
  Sobel_Alpha = 1,
  Frei_Chen_Color = 2,
  Frei_Chen_Alpha = 3,
};
enum class Emissive_Alpha_Mode : uint8_t {
  None = 0,
  Black_To_Alpha = 1,
  Luminance = 2,
};
// From Linear to Cubic the value equals the degree of the falloff; Custom (4) breaks that rule and
// must not be taken for a fourth power.
enum class Falloff_Type : uint8_t {
  None = 0,
  Linear = 1,
  Quadratic = 2,
  Cubic = 3,
  Custom = 4,
};
// Agrees with Smoke_Coloring_Type on values 1 and 2; only 0 differs, Blackbody here and
// Single_Color there.
enum class Flames_Coloring_Type : uint8_t {
  Blackbody = 0,
  Color_Ramp = 1,
  Exposed_Color_Gradient = 2,
};
enum class Ground_Style : uint8_t {
  None = 0,
  Grid = 1,
  Checkerboard = 2,
  Noise = 3,
  Uniform_Color = 4,
};
// Ordered by growing length, but in uneven steps: an inch is 2.54 cm, a foot 30.48 cm. Conversion
// therefore needs a factor per member, not a formula on the value.
enum class Length_Units : uint8_t {
  Millimeters = 0,
  Centimeters = 1,
  Inches = 2,
  Feet = 3,
  Meters = 4,
};
enum class Mask_Shape : uint8_t {
  Sphere = 0,
  Box = 1,
  Cylinder = 2,
};
// From Smoke to Noise each member is one higher than its namesake in
// Modulation_Source_Elements_Combustion, because None takes 0. The value 17 means Noise here but
// Constant there, so comparing raw numbers across the two gives wrong matches.
enum class Masking_Source_Elements_Combustion : uint8_t {
  None = 0,
  Smoke = 1,
  Temperature = 2,
  Fuel = 3,
  Flames = 4,
  Velocity = 5,
  Vorticity = 6,
  Height = 7,
  Post_processed_smoke = 8,
  Post_processed_temperature = 9,
  Post_processed_fuel = 10,
  Post_processed_flames = 11,
  Pre_processed_smoke = 12,
  Pre_processed_temperature = 13,
  Pre_processed_fuel = 14,
  Pre_processed_flames = 15,
  Masking_shapes_SDF = 16,
  Noise = 17,
};
// Going by the spelled factors, the scale is 10 to the power (value - 4): X_0_01 (2) is 10^-2 and
// X_1 (4) is 1. Inserting a member in the middle would break this.
enum class Master_Scale : uint8_t {
  X_0_0001 = 0,
  X_0_001 = 1,
  X_0_01 = 2,
  X_0_1 = 3,
  X_1 = 4,
  X_10 = 5,
  X_100 = 6,
  X_1000 = 7,
  X_10000 = 8,
};
enum class Model_Mask_Mode : uint8_t {
  Meshes = 0,
  Bones = 1,
};
enum class Modifier_Type : uint8_t {
  Rounding = 0,
  Golf_Ball = 1,
  Invert = 2,
};
enum class Modulation_Operator_Combustion : uint8_t {
  Replace = 0,
  Add_Sub = 1,
  Min = 2,
  Max = 3,
  Multiply = 4,
};
// Has no None, unlike the masking sources: the first member, Smoke, is 0, so a zeroed value
// already names a real source. Constant exists only here, and append_modulation shows
// constant_amplitude for it.
enum class Modulation_Source_Elements_Combustion : uint8_t {
  Smoke = 0,
  Temperature = 1,
  Fuel = 2,
  Flames = 3,
  Velocity = 4,
  Vorticity = 5,
  Height = 6,
  Post_processed_smoke = 7,
  Post_processed_temperature = 8,
  Post_processed_fuel = 9,
  Post_processed_flames = 10,
  Pre_processed_smoke = 11,
  Pre_processed_temperature = 12,
  Pre_processed_fuel = 13,
  Pre_processed_flames = 14,
  Masking_shapes_SDF = 15,
  Noise = 16,
  Constant = 17,
};
// Flames (2) and Fuel (3) are swapped relative to the modulation sources, where Fuel is 2 and
// Flames 3. Smoke and Temperature agree, so a cast between the two would look right for half of
// the basic channels.
enum class Modulation_Target_Elements_Combustion : uint8_t {
  Smoke = 0,
  Temperature = 1,
  Flames = 2,
  Fuel = 3,
  Smoke_and_flames = 4,
  All_Components = 5,
};
enum class MotionBlur_Style : uint8_t {
  None = 0,
  Box = 1,
  Gaussian = 2,
  Maximum = 3,
};
enum class Particle_Blend_Type : uint8_t {
  Translucent = 0,
  Additive = 1,
  Translucent_Additive = 2,
};
enum class Particle_Blur_Type : uint8_t {
  Uniform = 0,
  Symmetric = 1,
  Assymmetric = 2,
  Reverse_Assymmetric = 3,
};
enum class Particle_Color_Filter_Type : uint8_t {
  Uniform_Color_Modulation = 0,
  Modulation_Over_Life = 1,
  Modulation_Over_Size = 2,
  Modulation_Over_Speed = 3,
};
enum class Particle_Emission_Condition : uint8_t {
  Always = 0,
  Velocity_Higher_Than = 1,
  Velocity_Lower_Than = 2,
  Inside_Masking_Shape = 3,
  Outside_Masking_Shape = 4,
};
enum class Particle_Emission_Style : uint8_t {
  Regular = 0,
  Entangled = 1,
  Clumped = 2,
};
// Covers every shape of Primitive_Emit_Type, plus Point, From_Polygons and Not_Allowed, but
// numbers them differently. Box (1) and Cylinder (5) happen to agree, while Sphere is 2 here and 0
// there, so a cast fails for most shapes and not for those two.
enum class Particle_Emission_Type : uint8_t {
  Point = 0,
  Box = 1,
  Sphere = 2,
  Ellipsoid = 3,
  Hemisphere = 4,
  Cylinder = 5,
  Spiral = 6,
  Torus = 7,
  From_Polygons = 8,
  Not_Allowed = 9,
  Rounded_Box = 10,
  Tube = 11,
  Capsule = 12,
  Rounded_Cylinder = 13,
  Cone = 14,
  Rounded_Cone = 15,
};
enum class Particle_Initial_Color_Type : uint8_t {
  Uniform_Color = 0,
  Random_Per_Particle = 1,
  Per_Particle_Matching_Size = 2,
  Per_Particle_Matching_Lifetime = 3,
  Position_Based = 4,
  Cycle_With_Time = 5,
  Ping_Pong_With_Time = 6,
  Velocity_Based = 7,
};
// Lines up with Particle_Initial_Color_Type: 1 to 7 carry the same names, and 0 is the uniform
// choice in both. A new member has to be added to both to keep them parallel.
enum class Particle_Initial_Temperature_Type : uint8_t {
  Uniform_Temperature = 0,
  Random_Per_Particle = 1,
  Per_Particle_Matching_Size = 2,
  Per_Particle_Matching_Lifetime = 3,
  Position_Based = 4,
  Cycle_With_Time = 5,
  Ping_Pong_With_Time = 6,
  Velocity_Based = 7,
};
enum class Particle_OOB_Type : uint8_t {
  Ignore = 0,
  Kill = 1,
  Stop = 2,
  Bounce = 3,
};
// Bit 0 means fixed size and bit 1 velocity alignment, so Velocity_Aligned_Fixed_Size is 2 + 1 =
// 3.
enum class Particle_Render_Type : uint8_t {
  Camera_Aligned = 0,
  Camera_Aligned_Fixed_Size = 1,
  Velocity_Aligned = 2,
  Velocity_Aligned_Fixed_Size = 3,
};
enum class Particle_Type : uint8_t {
  Lit = 0,
  Emissive = 1,
};
// The impact-generating variants directly follow their plain forms: Kill 1 and 2, Collide 3 and 4.
// Particle_OOB_Type also has Ignore 0 and Kill 1, but its 2 is Stop.
enum class Particles_Collision_Type : uint8_t {
  Ignore = 0,
  Kill = 1,
  Kill_and_Generate_Impacts = 2,
  Collide = 3,
  Collide_and_Generate_Impacts = 4,
};
enum class Particles_Initial_Position_Type : uint8_t {
  Center_Position = 0,
  Range = 1,
  Sphere = 2,
};
enum class Particles_Initial_Speed_Type : uint8_t {
  Velocity_Range = 0,
  Velocity_Cone = 1,
  Velocity_From_Position = 2,
};
// The same three choices as Particles_Initial_Speed_Type, shifted up by one to make room for
// Velocity_None: Velocity_Cone is 2 here and 1 there.
enum class Particles_Initial_Velocity_Type : uint8_t {
  Velocity_None = 0,
  Velocity_Range = 1,
  Velocity_Cone = 2,
  Velocity_From_Position = 3,
};
enum class Particles_Spawn_Type : uint8_t {
  Single_Burst = 0,
  Multi_Burst = 1,
  Continuous = 2,
};
// The names start with an underscore because an identifier cannot start with a digit. The number
// in the name is 1 << value: _8 (3) gives 8.
enum class Particles_Trail_Folding : uint8_t {
  _1 = 0,
  _2 = 1,
  _4 = 2,
  _8 = 3,
  _16 = 4,
  _32 = 5,
};
// There is no _2, so the rule of Particles_Trail_Folding does not carry over: from _4 on the
// number is 1 << (value + 1), as in _64 (5), 1 << 6. _1 (0) is the exception, since the formula
// would give 2.
enum class Particles_Trail_Size : uint8_t {
  _1 = 0,
  _4 = 1,
  _8 = 2,
  _16 = 3,
  _32 = 4,
  _64 = 5,
  _128 = 6,
  _256 = 7,
  _512 = 8,
  _1024 = 9,
};
enum class Particles_Trail_Type : uint8_t {
  Follow = 0,
  Sphere = 1,
};
// Sphere is 0 here, not 2 as in Particle_Emission_Type; go from one to the other with a mapping by
// name.
enum class Primitive_Emit_Type : uint8_t {
  Sphere = 0,
  Box = 1,
  Rounded_Box = 2,
  Capsule = 3,
  Torus = 4,
  Cylinder = 5,
  Rounded_Cylinder = 6,
  Tube = 7,
  Cone = 8,
  Rounded_Cone = 9,
  Ellipsoid = 10,
  Hemisphere = 11,
  Spiral = 12,
};
enum class Rendering_Style : uint8_t {
  Realistic = 0,
  Pixelized = 1,
  Edge_detect_filter = 2,
  Chromatic_abberation = 3,
  Kuwahara = 4,
  Anisotropic_Kuwahara = 5,
  Colored_thin_strokes = 6,
  Thick_strokes = 7,
  High_contrast_strokes = 8,
  Colored_thick_strokes = 9,
};
enum class Shape_Masking_Mode : uint8_t {
  No_masking = 0,
  Mask_RGB = 1,
  Mask_RGBA = 2,
};
enum class Shape_Rendering_Mode : uint8_t {
  Ignore = 0,
  Regular_lit = 1,
  Regular_unlit = 2,
  Regular_black = 3,
  Holdout = 4,
};
enum class Simulation_Looping_Mode : uint8_t {
  No_Looping = 0,
  Loop_Simulation = 1,
  Repeat_Simulation = 2,
};
// Decides which channels the Volume Processing panel offers: Colored_Smoke replaces the
// temperature, flames and fuel keys by a coloured-smoke one.
enum class Simulation_Mode : uint8_t {
  Combustion = 0,
  Colored_Smoke = 1,
};
enum class Smoke_Coloring_Type : uint8_t {
  Single_Color = 0,
  Color_Ramp = 1,
  Exposed_Color_Gradient = 2,
};
// All six orders of three channels. value / 2 gives the leading channel (0 R, 1 G, 2 B). GBR and
// BRG undo each other; the other four undo themselves, which matters when a swizzle has to be
// reversed.
enum class Swizzle_Components : uint8_t {
  RGB = 0,
  RBG = 1,
  GRB = 2,
  GBR = 3,
  BRG = 4,
  BGR = 5,
};
enum class Tonemapping_Mode : uint8_t {
  Linear = 0,
  ACES = 1,
  Hable = 2,
  Reinhard = 3,
  Reinhard2 = 4,
  Reinhard_Jodie = 5,
  Hejl = 6,
  Uchimura = 7,
  Lottes = 8,
  ACES_fitted = 9,
};
// The factor is value + 1: X3 (2) scales by 3, and None (0) by 1.
enum class Upscaler_Setting : uint8_t {
  None = 0,
  X2 = 1,
  X3 = 2,
  X4 = 3,
};
// Follows the order of OpenVDB's own grid classes. A level set holds signed distances, a fog
// volume densities, and a staggered grid vectors whose components sit on voxel faces.
enum class VDB_Grid_Class : uint8_t {
  Unknown = 0,
  Level_Set = 1,
  Fog_Volume = 2,
  Staggered = 3,
};
enum class Vector_Grid_Vis_Arrow_Color : uint8_t {
  Mono = 0,
  RGB = 1,
  Heatmap = 2,
};
enum class Vector_Grid_Vis_Arrow_Type : uint8_t {
  Arrow = 0,
  Line = 1,
};
enum class Vector_Grid_Vis_Axis : uint8_t {
  X = 0,
  Y = 1,
  Z = 2,
};
enum class Vector_Grid_Vis_Mode : uint8_t {
  _3D_Grid = 0,
  _2D_Grid = 1,
};
// Each member has a case in the post_process switch of the Volume Processing node. A member added
// without one would show the selector and no settings.
enum class Volume_Post_Process_Type : uint8_t {
  None = 0,
  Motion_Blur = 1,
  Sharpen = 2,
  Dilate = 3,
};
enum class Vorticles_Min_Max_Use : uint8_t {
  Random = 0,
  RampUp = 1,
  RampDown = 2,
  RampUpDown = 3,
  RampDownUp = 4,
};
enum class Vorticles_Orientation_Axis : uint8_t {
  Primary = 0,
  Secondary = 1,
  Tertiary = 2,
};
enum class Vorticles_Orientation_Type : uint8_t {
  Constant = 0,
  ShapeAligned = 1,
  PointToCenter = 2,
  Random = 3,
};
enum class Vorticles_Position_Type : uint8_t {
  FillVolume = 0,
  Box = 1,
  Sphere = 2,
  Line = 3,
  Spiral = 4,
};
enum class Zero_Positioning : uint8_t {
  Min = 0,
  Center = 1,
  Max = 2,
};

// One overload per enumeration above; the tag carries only the type. Declaring them in the
// enumerations' own namespace lets an unqualified call find them by argument-dependent lookup, as
// the namespace of a template argument counts. A new enumeration needs its own line here.
const graph::Type_Info* describe_type(graph::Type_Tag<Advection_Accuracy>);
const graph::Type_Info* describe_type(graph::Type_Tag<Advection_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Background_Style>);
const graph::Type_Info* describe_type(graph::Type_Tag<Blend_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Blend_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Blending_Curve>);
const graph::Type_Info* describe_type(graph::Type_Tag<Blending_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Burst_Distribution_Shape>);
const graph::Type_Info* describe_type(graph::Type_Tag<Burst_Emission_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Burst_Shape_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Burst_Size_Distribution_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Burst_Trigger_Order>);
const graph::Type_Info* describe_type(graph::Type_Tag<Camera_Projection>);
const graph::Type_Info* describe_type(graph::Type_Tag<Capture_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Color_Remap_Dither_type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Color_Remap_Style>);
const graph::Type_Info* describe_type(graph::Type_Tag<Component_Emission_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<CoordinateSystem>);
const graph::Type_Info* describe_type(graph::Type_Tag<Dither_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Edge_Detect_Style>);
const graph::Type_Info* describe_type(graph::Type_Tag<Emissive_Alpha_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Falloff_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Flames_Coloring_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Ground_Style>);
const graph::Type_Info* describe_type(graph::Type_Tag<Length_Units>);
const graph::Type_Info* describe_type(graph::Type_Tag<Mask_Shape>);
const graph::Type_Info* describe_type(graph::Type_Tag<Masking_Source_Elements_Combustion>);
const graph::Type_Info* describe_type(graph::Type_Tag<Master_Scale>);
const graph::Type_Info* describe_type(graph::Type_Tag<Model_Mask_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Modifier_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Modulation_Operator_Combustion>);
const graph::Type_Info* describe_type(graph::Type_Tag<Modulation_Source_Elements_Combustion>);
const graph::Type_Info* describe_type(graph::Type_Tag<Modulation_Target_Elements_Combustion>);
const graph::Type_Info* describe_type(graph::Type_Tag<MotionBlur_Style>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particle_Blend_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particle_Blur_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particle_Color_Filter_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particle_Emission_Condition>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particle_Emission_Style>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particle_Emission_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particle_Initial_Color_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particle_Initial_Temperature_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particle_OOB_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particle_Render_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particle_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particles_Collision_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particles_Initial_Position_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particles_Initial_Speed_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particles_Initial_Velocity_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particles_Spawn_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particles_Trail_Folding>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particles_Trail_Size>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particles_Trail_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Primitive_Emit_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Rendering_Style>);
const graph::Type_Info* describe_type(graph::Type_Tag<Shape_Masking_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Shape_Rendering_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Simulation_Looping_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Simulation_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Smoke_Coloring_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Swizzle_Components>);
const graph::Type_Info* describe_type(graph::Type_Tag<Tonemapping_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Upscaler_Setting>);
const graph::Type_Info* describe_type(graph::Type_Tag<VDB_Grid_Class>);
const graph::Type_Info* describe_type(graph::Type_Tag<Vector_Grid_Vis_Arrow_Color>);
const graph::Type_Info* describe_type(graph::Type_Tag<Vector_Grid_Vis_Arrow_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Vector_Grid_Vis_Axis>);
const graph::Type_Info* describe_type(graph::Type_Tag<Vector_Grid_Vis_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Volume_Post_Process_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Vorticles_Min_Max_Use>);
const graph::Type_Info* describe_type(graph::Type_Tag<Vorticles_Orientation_Axis>);
const graph::Type_Info* describe_type(graph::Type_Tag<Vorticles_Orientation_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Vorticles_Position_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Zero_Positioning>);

}  // namespace flamelux_simulator
