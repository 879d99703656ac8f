/*
 * Checks the hand-listed record descriptions against struct layouts taken from debug information.
 * Type descriptors give the names, one helper call fetches the layouts for all of them, and each
 * layout is then compared as text with the dump of its description.
 */
#include <gtest/gtest.h>

#include "flamelux2/nodes/node_records.h"
#include "support/pahole.h"

namespace {

using graph::Type_Id;
using graph::type_of;

// Every scene record and sub-record description must agree with the layout
// the compiler chose, as the debug information of this program tells it.
TEST(Records, DescriptionsEqualTheDebugInformation) {
  // A non-empty string is the reason the tool cannot be used. The test then skips instead of
  // failing, so a skipped run says nothing about the layouts.
  if (const std::string why = test_support::pahole_missing(); !why.empty()) GTEST_SKIP() << why;
  using namespace nodes;
  // The comparison covers just what is listed here: a new node kind or nested struct needs its own
  // entry to be checked.
  const Type_Id records[] = {
      type_of<Node_Camera>(),           type_of<Node_Light_Point>(),        type_of<Node_Light_Directional>(),
      type_of<Node_Light_Ambient>(),    type_of<Node_Light_Spot>(),         type_of<Node_Simulation>(),
      type_of<Node_Shading>(),          type_of<Node_Ground>(),             type_of<Node_Skybox>(),
      type_of<Node_Volume>(),           type_of<Node_Scene>(),              type_of<Node_Emitter>(),
      type_of<Node_Particles_Emitter>(), type_of<Node_Shape_Primitive>(),   type_of<Node_Shape_Burst>(),
      type_of<Node_Shape_Noise>(),      type_of<Node_Shape_Blend>(),        type_of<Node_Shape_Particles>(),
      type_of<Node_Shape_Modifier>(),   type_of<Node_Shape_Transform>(),    type_of<Node_Import>(),
      type_of<Node_Collider>(),         type_of<Node_Force_Point>(),        type_of<Node_Force_Vorticles>(),
      type_of<Node_Force_Line>(),       type_of<Node_Force_Toroidal>(),     type_of<Node_Force_Vector_Field>(),
      type_of<Node_Force_Noise>(),      type_of<Node_Render>(),             type_of<Node_Export_VDB>(),
      type_of<Node_Export_Particles>(), type_of<Node_Camera_Utility_Look_At>(),
      // Sub-records.
      type_of<Node_Transform>(), type_of<Node_Simulation_adv_parameters>(), type_of<Projection_Controls>(),
      type_of<Node_Import_Transform>(), type_of<Node_Camera_Exposed>(), type_of<Node_Export2_Image_Sizes>(),
      type_of<Node_Render_common>(), type_of<Node_Render_motion_vector>(), type_of<Node_Render_temperature>(),
      type_of<Node_Render_smoke>(), type_of<Node_Render_flames>(), type_of<Node_Render_normal>(),
      type_of<Node_Render_derivative_normal>(), type_of<Node_Render_depth>(), type_of<Node_Render_shapes_shadow>(),
      type_of<Node_Render_shapes_scattering>(), type_of<Node_Render_six_point>(), type_of<Node_Render_Settings>(),
      type_of<Node_Shading_adv_parameters>(), type_of<Particle_CPU>(), type_of<Node_Volume_Modulation>(),
      type_of<Node_Render_Row>(), type_of<Node_Render_Source>(), type_of<Node_Render_Destination>(),
      type_of<Node_Render_Channel>(),
  };
  std::vector<std::string> names;
  for (Type_Id t : records) names.emplace_back(t->name);
  auto layouts = test_support::pahole_layouts(names, "node");
  for (Type_Id t : records) {
    std::string name(t->name);
    // Stops at a name without a layout, because the subscript below would otherwise insert an
    // empty text and report it as a layout difference.
    ASSERT_TRUE(layouts.count(name)) << name;
    // Does not stop the loop, so one run shows all the records that differ.
    EXPECT_EQ(layouts[name], graph::dump_record_layout(t)) << name;
  }
}

}  // namespace
