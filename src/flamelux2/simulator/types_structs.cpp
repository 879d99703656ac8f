// Descriptions of the simulator's records and enumerations, through which
// the input hash walks them.
#include "flamelux2/simulator/types_structs.h"

#include <source_location>

namespace flamelux_simulator {

// Builds the run-time type descriptions that let generic code read the simulator's values without
// knowing their C++ types. Enumerations are given as pairs of printed name and value, and records
// as lists of their fields, so a walk over a record sees just the fields listed for it: a member
// added to a struct stays invisible here until it is added to its list too. The light union cannot
// be covered by a plain field list, because which member is live depends on its tag, so its
// description is written by hand at the end and refers to the four light records described before
// it. The descriptions hold no simulation state; they say how to read an object that the caller
// supplies.
GRAPH_DESCRIBE_ENUM(Draw_Mode, "flamelux_simulator", {"Raytracer", Draw_Mode::Raytracer},
                    {"Preview", Draw_Mode::Preview}, {"Debug", Draw_Mode::Debug},
                    {"No_Render", Draw_Mode::No_Render})
GRAPH_DESCRIBE_ENUM(Sim_Request, "flamelux_simulator", {"None", Sim_Request::None}, {"Reset", Sim_Request::Reset},
                    {"Hard_Reset", Sim_Request::Hard_Reset}, {"Step_Once", Sim_Request::Step_Once})
GRAPH_DESCRIBE_ENUM(SDF_Aa_Mode, "flamelux_simulator", {"None", SDF_Aa_Mode::None}, {"FXAA", SDF_Aa_Mode::FXAA})
GRAPH_DESCRIBE_ENUM(SOIT_Quality, "flamelux_simulator", {"Low", SOIT_Quality::Low}, {"High", SOIT_Quality::High})
GRAPH_DESCRIBE_ENUM(Main_Rendering_Mode, "flamelux_simulator", {"Volumetric", Main_Rendering_Mode::Volumetric},
                    {"Volumetric_Inject", Main_Rendering_Mode::Volumetric_Inject},
                    {"Particles_Experimental", Main_Rendering_Mode::Particles_Experimental},
                    {"Hybrid_Experimental", Main_Rendering_Mode::Hybrid_Experimental})
GRAPH_DESCRIBE_ENUM(Render_Layer, "flamelux_simulator", {"Render_Combined", Render_Layer::Render_Combined}, {"Render_Key", Render_Layer::Render_Key}, {"Render_Ambient", Render_Layer::Render_Ambient}, {"Render_Emissive", Render_Layer::Render_Emissive}, {"Render_Scattering", Render_Layer::Render_Scattering}, {"Render_Emissive_Scattering", Render_Layer::Render_Emissive_Scattering}, {"Render_Alpha", Render_Layer::Render_Alpha}, {"Shapes_Combined", Render_Layer::Shapes_Combined}, {"Shapes_Key", Render_Layer::Shapes_Key}, {"Shapes_Ambient", Render_Layer::Shapes_Ambient}, {"Shapes_Emissive", Render_Layer::Shapes_Emissive}, {"Shapes_Scattering", Render_Layer::Shapes_Scattering}, {"Shapes_Emissive_Scattering", Render_Layer::Shapes_Emissive_Scattering}, {"Shapes_Shadow", Render_Layer::Shapes_Shadow}, {"Shapes_Alpha", Render_Layer::Shapes_Alpha}, {"Motion_Vector", Render_Layer::Motion_Vector}, {"Albedo", Render_Layer::Albedo}, {"Depth", Render_Layer::Depth}, {"Smoke_mask", Render_Layer::Smoke_mask}, {"Temperature", Render_Layer::Temperature}, {"Flames_mask", Render_Layer::Flames_mask}, {"Normal", Render_Layer::Normal}, {"Derivative_Normal", Render_Layer::Derivative_Normal}, {"SixPoints1", Render_Layer::SixPoints1}, {"SixPoints2", Render_Layer::SixPoints2}, {"Shapes_Shadow_RGB", Render_Layer::Shapes_Shadow_RGB})
GRAPH_DESCRIBE_ENUM(Advect_Simulation_Flags, "flamelux_simulator", {"_ADVECT_BFECC_VELOCITY_DEPRECATED", Advect_Simulation_Flags::_ADVECT_BFECC_VELOCITY_DEPRECATED}, {"SMOKE_DIFFUSION_BY_TEMP", Advect_Simulation_Flags::SMOKE_DIFFUSION_BY_TEMP}, {"DISABLE_STICKY_COLLIDERS", Advect_Simulation_Flags::DISABLE_STICKY_COLLIDERS})
GRAPH_DESCRIBE_ENUM(Advect_Emitter_Flags, "flamelux_simulator", {"SHOW_EMITTER", Advect_Emitter_Flags::SHOW_EMITTER}, {"SHADOW_CASTER", Advect_Emitter_Flags::SHADOW_CASTER})
GRAPH_DESCRIBE_ENUM(Advect_Collider_Flags, "flamelux_simulator", {"SHOW_COLLIDER", Advect_Collider_Flags::SHOW_COLLIDER}, {"SHADOW_CASTER", Advect_Collider_Flags::SHADOW_CASTER}, {"COLLIDER_EMIT_LIGHT", Advect_Collider_Flags::COLLIDER_EMIT_LIGHT}, {"DO_COLLISIONS", Advect_Collider_Flags::DO_COLLISIONS}, {"VOLUME_COLLIDER", Advect_Collider_Flags::VOLUME_COLLIDER}, {"PARTICLE_COLLIDER", Advect_Collider_Flags::PARTICLE_COLLIDER})
GRAPH_DESCRIBE_ENUM(Uniforms_Gradients_Flags, "flamelux_simulator", {"SMOKE", Uniforms_Gradients_Flags::SMOKE}, {"FIRE", Uniforms_Gradients_Flags::FIRE})

GRAPH_DESCRIBE_RECORD(Distance_Op, "flamelux_simulator", GRAPH_FIELD(rot), GRAPH_FIELD(pos), GRAPH_FIELD(scale), GRAPH_FIELD(previous_rot), GRAPH_FIELD(previous_pos), GRAPH_FIELD(previous_scale), GRAPH_FIELD(type), GRAPH_FIELD(params), GRAPH_FIELD(reserved0), GRAPH_FIELD(particles_info), GRAPH_FIELD(reserved1))
GRAPH_DESCRIBE_RECORD(Force, "flamelux_simulator", GRAPH_FIELD(rot), GRAPH_FIELD(pos), GRAPH_FIELD(scale), GRAPH_FIELD(type), GRAPH_FIELD(params), GRAPH_FIELD(chaos_params), GRAPH_FIELD(weighting_params), GRAPH_FIELD(start_shapes), GRAPH_FIELD(num_shapes), GRAPH_FIELD(curl_noise), GRAPH_FIELD(should_display))
GRAPH_DESCRIBE_RECORD(Particle_GPU, "flamelux_simulator", GRAPH_FIELD(position), GRAPH_FIELD(size), GRAPH_FIELD(velocity), GRAPH_FIELD(current_life), GRAPH_FIELD(rotational_speed), GRAPH_FIELD(impact_position), GRAPH_FIELD(impact_size))
GRAPH_DESCRIBE_RECORD(GPU_Particle_Emitter, "flamelux_simulator", GRAPH_FIELD(fading_rate), GRAPH_FIELD(velocity_scale), GRAPH_FIELD(alpha_att), GRAPH_FIELD(particles_occlusion), GRAPH_FIELD(roundness), GRAPH_FIELD(blur_type), GRAPH_FIELD(velocity_limit), GRAPH_FIELD(sharpness), GRAPH_FIELD(tightness_att), GRAPH_FIELD(fixed_size), GRAPH_FIELD(particles_color_filter_type), GRAPH_FIELD(part_smoke_fading_rate), GRAPH_FIELD(particles_filter_min), GRAPH_FIELD(particles_filter_max), GRAPH_FIELD(part_flames_fading_rate), GRAPH_FIELD(part_temperature_fading_rate), GRAPH_FIELD(part_fuel_fading_rate), GRAPH_FIELD(part_velocity_fading_rate), GRAPH_FIELD(part_bounce_randomization), GRAPH_FIELD(part_tightness), GRAPH_FIELD(particles_modulation_color), GRAPH_FIELD(part_display_scale), GRAPH_FIELD(part_gravity_intensity), GRAPH_FIELD(part_velocity_damping), GRAPH_FIELD(color_att), GRAPH_FIELD(part_colliders_repulsion_distance), GRAPH_FIELD(part_colliders_repulsion_intensity), GRAPH_FIELD(part_blend_type), GRAPH_FIELD(flags), GRAPH_FIELD(part_bound_type), GRAPH_FIELD(part_ground_type), GRAPH_FIELD(particles_color_boost), GRAPH_FIELD(curve_fade_id), GRAPH_FIELD(size_curve), GRAPH_FIELD(start_shape), GRAPH_FIELD(num_shapes), GRAPH_FIELD(seed), GRAPH_FIELD(part_unfreeze_min_simulation_force), GRAPH_FIELD(part_unfreeze_min_particles_force), GRAPH_FIELD(dummy2), GRAPH_FIELD(dummy3))
GRAPH_DESCRIBE_RECORD(Color_Gradient_Data, "flamelux_simulator", GRAPH_FIELD(colors))
GRAPH_DESCRIBE_RECORD(Point_Light_Data, "flamelux_simulator", GRAPH_FIELD(position), GRAPH_FIELD(intensity), GRAPH_FIELD(bulb_size), GRAPH_FIELD(color))
GRAPH_DESCRIBE_RECORD(Directional_Light_Data, "flamelux_simulator", GRAPH_FIELD(azimuth), GRAPH_FIELD(elevation), GRAPH_FIELD(intensity), GRAPH_FIELD(color), GRAPH_FIELD(inherit_sun))
GRAPH_DESCRIBE_RECORD(Ambient_Light_Data, "flamelux_simulator", GRAPH_FIELD(light_intensity), GRAPH_FIELD(color), GRAPH_FIELD(shadowing), GRAPH_FIELD(occlusion_color), GRAPH_FIELD(inherit_sky))
GRAPH_DESCRIBE_RECORD(Spot_Light_Data, "flamelux_simulator", GRAPH_FIELD(position), GRAPH_FIELD(azimuth), GRAPH_FIELD(elevation), GRAPH_FIELD(cone_angle), GRAPH_FIELD(penumbra_ramp), GRAPH_FIELD(penumbra_angle), GRAPH_FIELD(intensity), GRAPH_FIELD(bulb_size), GRAPH_FIELD(color))
GRAPH_DESCRIBE_RECORD(Skybox_Data, "flamelux_simulator", GRAPH_FIELD(has_sun), GRAPH_FIELD(sun_light_data), GRAPH_FIELD(background_style), GRAPH_FIELD(background_color), GRAPH_FIELD(background_secondary_color), GRAPH_FIELD(background_intensity), GRAPH_FIELD(background_atm_MIE), GRAPH_FIELD(background_atm_RAYLEIGH), GRAPH_FIELD(background_atm_color), GRAPH_FIELD(background_shade_min), GRAPH_FIELD(background_shade_max))
GRAPH_DESCRIBE_RECORD(Ground_Data, "flamelux_simulator", GRAPH_FIELD(ground_style), GRAPH_FIELD(ground_distance), GRAPH_FIELD(ground_scale), GRAPH_FIELD(ground_lit_radius), GRAPH_FIELD(ground_shadow), GRAPH_FIELD(ground_grid_color), GRAPH_FIELD(ground_primary), GRAPH_FIELD(ground_secondary), GRAPH_FIELD(ground_major_grid), GRAPH_FIELD(ground_minor_grid), GRAPH_FIELD(ground_axis_x), GRAPH_FIELD(ground_axis_y), GRAPH_FIELD(ground_axis_thickness), GRAPH_FIELD(ground_major_thickness), GRAPH_FIELD(ground_minor_thickness), GRAPH_FIELD(ground_grid_smoothing))
// Stand-ins their own work fills: no fields yet.
GRAPH_DESCRIBE_RECORD(Particles_Emitter_Data, "flamelux_simulator", GRAPH_FIELD(part_injection))
GRAPH_DESCRIBE_RECORD(Capture_Data, "flamelux_simulator", )
GRAPH_DESCRIBE_RECORD(Particles_Data, "flamelux_simulator", GRAPH_FIELD(main_rendering_mode), GRAPH_FIELD(has_particles), GRAPH_FIELD(part_particle_pool_M), GRAPH_FIELD(part_HQ_rendering), GRAPH_FIELD(part_display_scale), GRAPH_FIELD(part_simulation_connected), GRAPH_FIELD(part_trail_group), GRAPH_FIELD(part_trail_folding), GRAPH_FIELD(part_trail_color_attenuation), GRAPH_FIELD(part_trail_sphere_radius), GRAPH_FIELD(part_trail_sphere_stretch), GRAPH_FIELD(part_trail_inertia), GRAPH_FIELD(part_trail_inverted_ramp), GRAPH_FIELD(part_trail_type))
GRAPH_DESCRIBE_RECORD(Backplate, "flamelux_simulator", GRAPH_FIELD(active), GRAPH_FIELD(animated), GRAPH_FIELD(frame_rate), GRAPH_FIELD(first_frame), GRAPH_FIELD(current_frame), GRAPH_FIELD(blend_mode), GRAPH_FIELD(filename), GRAPH_FIELD(last_filepath))
GRAPH_DESCRIBE_RECORD(Vector_Field_Data, "flamelux_simulator", GRAPH_FIELD(vectors_hash), GRAPH_FIELD(filename_hash))
GRAPH_DESCRIBE_RECORD(Scene_Data, "flamelux_simulator", GRAPH_FIELD(rendering_style))
GRAPH_DESCRIBE_RECORD(Debug_Data, "flamelux_simulator", GRAPH_FIELD(show_vorticles), GRAPH_FIELD(show_masking), GRAPH_FIELD(in_debugger))
GRAPH_DESCRIBE_RECORD(Diffusion_State, "flamelux_simulator", GRAPH_FIELD(cumulative_smoke_variance), GRAPH_FIELD(cumulative_temperature_variance), GRAPH_FIELD(cumulative_fuel_variance), GRAPH_FIELD(cumulative_flames_variance), GRAPH_FIELD(cumulative_color_variance), GRAPH_FIELD(cumulative_viscosity_variance))


const graph::Type_Info* describe_type(graph::Type_Tag<Light_Data>) {
  using graph::type_of;
  // A tagged union needs more than a record does: the byte offset of the tag, the set of types the
  // payload may hold, and a function that picks the live one for a given object. The tag offset
  // comes from offsetof, so it follows the struct if members are moved. The listed types and the
  // cases of the function below have to agree: a new kind of light needs its record described, an
  // entry in this list and a case in the switch, or the description and the objects no longer
  // match. The function captures nothing, so its answer depends on the object passed in and on no
  // state kept here.
  return graph::detail::union_info<Light_Data>(
      "Light_Data", "flamelux_simulator", offsetof(Light_Data, tag),
      {type_of<Point_Light_Data>(), type_of<Directional_Light_Data>(), type_of<Ambient_Light_Data>(),
       type_of<Spot_Light_Data>()},
      [](const void* v) -> graph::Type_Id {
        // The pointer arrives without a type and the cast is unchecked, so it must point to a
        // whole Light_Data, not to the light record inside it. Just the tag is read, never the
        // payload, so the answer is right only if whoever fills the union sets the tag together
        // with the matching member. For example, a tag of Directional gives the description of
        // Directional_Light_Data, and a walk then reads azimuth, elevation, intensity, color and
        // inherit_sun from the payload; with a stale tag the same bytes would be read under the
        // wrong layout. There is no default case, which lets a compiler that checks switches over
        // enumerations point out a kind that was added but not handled.
        switch (static_cast<const Light_Data*>(v)->tag) {
          case Light_Kind::Point:
            return type_of<Point_Light_Data>();
          case Light_Kind::Directional:
            return type_of<Directional_Light_Data>();
          case Light_Kind::Ambient:
            return type_of<Ambient_Light_Data>();
          case Light_Kind::Spot:
            return type_of<Spot_Light_Data>();
          case Light_Kind::None:
            break;
        }
        // Reached for Light_Kind::None, whose case breaks out of the switch, and also for a tag
        // value that matches no enumerator, since such a value skips the cases altogether. Null
        // therefore means that no alternative is live and the payload has no type to be read as,
        // so code that asks for the live type has to test for it before following the result. The
        // two situations look the same to the caller: an empty light and a corrupt tag both give
        // null.
        return nullptr;
      },
      std::source_location::current());
}

}  // namespace flamelux_simulator
