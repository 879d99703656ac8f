// The two built-in tutorials: "First Steps" over the main window's panels,
// and "Image Export" through a Render node's export settings.
#include <fmt/format.h>

#include "qui/app_hooks.h"
#include "qui/home_screen/endpoints/endpoints.h"
#include "qui/onboarding/onboarding.h"

namespace qui_onboarding {

// Returns a fragment to be spliced into an Item's text, which tutorial_overlay draws with
// markup_text. Both results show the same word, so the sentence around it reads the same with and
// without a host.
std::string documentation_link(std::string_view host) {
  if (host.empty()) return "documentation";
  // In a fmt format string doubled braces stand for literal ones, so the single pair after the
  // scheme is the only placeholder, and the doubled pair ends up as the markup's braces around the
  // link text. The host is inserted as it is, so it has to come without a scheme or a trailing
  // slash.
  return fmt::format("$link=https://{}/flamelux/pages/getting_started.html{{documentation}}", host);
}

namespace {

// Builds 22 steps: 21 Items and one Click, which step_counter leaves out, so the box goes from
// "15/21" straight to "16/21" across it. The area names must match, character for character, the
// names the panels register. A name that stays missing does not skip its step: get_rect gives up
// after more than FAILURE_LIMIT misses and ends the whole tutorial. The first and last Items pass
// an empty name and therefore appear as a centred window without rings.
std::vector<Entry> build_basic_overview(std::string_view documentation_host) {
  // Order matters here. The click on the Ground node follows the Item that explains selecting, and
  // comes before the Items about node details, because those point at controls such as
  // ground_scale that belong to the selected node. Moving them ahead of the click would leave
  // their names unregistered unless the user had selected that node already. The click is queued
  // at the end of one frame and delivered at the start of the next, and the lookup's tolerance for
  // misses gives the panel time to draw the new selection.
  return {
      item_step("", "Basic Overview",
                "Welcome to Flamelux! This tutorial aims to give you a brief introduction to the user interface. "
                "Press $b{Start} to continue or $b{Skip Tutorial} at any point to skip the tutorial."),
      item_step("viewport", "Viewport",
                "This is the $b{Viewport} — it's where you can view your simulations, shapes, forces or anything "
                "that's in the scene."),
      item_step("viewport", "Camera Control",
                "You can move the camera around by holding down left mouse button in the viewport and holding "
                "$b{Alt} to pan, $b{Ctrl} to zoom and $b{Shift} to tilt.\n\n"
                "If you are used to another control scheme, in the top menu bar go to $b{Settings > Preferences} "
                "then in the $b{Camera} section you can change the $b{Control Mapping} to your liking."),
      item_step("viewport/tabs", "Viewport Tabs",
                "On the top of the viewport, you will find some tabs and dropdown menus:\n\n"
                "$b{Scene} is the default tab where you can view and manipulate everything.\n\n"
                "$b{Render} is the tab where you can preview what will be exported.\n\n"
                "$b{Export} is the tab where the exported images can be viewed."),
      item_step("viewport/dropdown_menus", "Viewport Menus",
                "Right next to the export tab is a dropdown menu to select the $b{camera} you want to look "
                "through.\n\n"
                "The $b{View} dropdown menu will give you a list of things to show or hide in the viewport — if "
                "you are missing or annoyed by something in the viewport this is the first place to look!"),
      item_step("timeline", "Timeline", "The $b{Timeline} is where time is visualized from left to right."),
      item_step("timeline/play_pause", "Play / Pause",
                "You can $b{play} or $b{pause} the simulation using the play button or by pressing $b{Space}"),
      item_step("timeline/reset", "Reset",
                "You can $b{reset} the simulation (revert to the beginning of the timeline) using the reset "
                "button or $b{R.}"),
      item_step("timeline/transport_controls", "Transport Shortcuts",
                "If you forget a shortcut you can hover your mouse over a button to see its shortcut key. Or go "
                "to the Shortcuts section in $b{Settings > Preferences.}"),
      item_step("timeline/play_position", "Current Time",
                "The numbers next to the buttons show the current time in frames and seconds. When clicking on "
                "the left one of these, the timeline will toggle from showing frames or showing seconds."),
      item_step("timeline", "Timeline Overview",
                "When playing from the start you can see a blue line moving. This indicates what the current "
                "time on the timeline is.\n\n"
                "Note that a simulation always calculates from one frame to the next. This means you can't play "
                "it backward or scrub through it."),
      item_step("graph", "Node Graph",
                "The $b{Node Graph} is where the building blocks to create the simulation are managed."),
      item_step("graph/nodes/Simulation", "Nodes",
                "The separate modules you see are called nodes. You can think of these as little machines with "
                "their own unique tasks. The machines combined are the factory that produces the end product.\n\n"
                "The nodes are connected with wires passing data from one node to another."),
      item_step("graph", "Navigating The Node Graph",
                "To navigate around the Node Graph hold $b{the middle mouse button} and drag. You can use the "
                "$b{scroll wheel} to zoom in and out."),
      item_step("graph/nodes/Ground", "Selecting A Node",
                "A node can be selected by clicking on it. When a single node is selected it becomes the "
                "$b{active node} and its parameters are displayed in the $b{Node Details} panel.\n\n"
                "You can perform additional operations on the node through it's $b{right click} menu."),
      click_step("graph/nodes/Ground"),
      item_step("parameters", "Node Details",
                "The $b{Node Details} panel is where the settings are for the selected node. (Or multiple nodes "
                "when selecting nodes of the same type.)"),
      item_step("node_details/parameters/ground_scale", "Node Parameter",
                "You can change a parameter by either using left mouse button on the value, typing in a new "
                "value, and pressing Enter or clicking and dragging the value slider.\n\n"
                "You can also apply math within these text boxes. For example, typing $b{2+2} and pressing enter "
                "will set the parameter's value to $b{4.}"),
      item_step("node_details/first_parameter_name", "Parameter Descriptions",
                "Hovering over a parameter's name will display additional information about that parameter."),
      item_step("node_details/first_reset_icon", "Reset To Default",
                "A parameter's value can be reset to its default by clicking the $b{Reset} button to the right"),
      item_step("node_details/first_cycle_button", "Parameter Override",
                "You can enable the parameter override by clicking the $b{cycle} button to the left of the "
                "parameter's name. The parameter can be exposed to the timeline or the node graph — When exposed "
                "to the node graph it can be controlled by modulator nodes such as the $b{Oscillator.}"),
      item_step("", "Conclusion",
                "This concludes the $b{First Steps} tutorial. Be sure to check out the " +
                    documentation_link(documentation_host) + " for more information on how to use Flamelux!"),
  };
}

// Builds 19 steps: 14 Items, four Callbacks and one Click, so the counter ends at "14/14". The
// Callbacks prepare the application for the Items after them, without a box and without waiting
// for the user. They are created without udata, so each function is called with a null pointer.
// Each one takes a frame of its own, and the next Item is looked up in the following frame at the
// earliest, after the panels have had a chance to register their controls again.
std::vector<Entry> build_export_image(std::string_view documentation_host) {
  // A Callback has to stay directly ahead of the Items that depend on it: the node_details names
  // can be found only while the panel shows the matching controls. The expand_collapse control is
  // used twice in a row, first clicked and then explained, so the box appears beside a button that
  // has just been pressed. The closing text is joined into a temporary std::string; item_step
  // takes a view of it and copies it into the Entry before the temporary is destroyed.
  return {
      item_step("", "Image Export", "This tutorial will run you through the steps required to export from Flamelux."),
      callback_step(qui::tutorial_select_render_node),
      item_step("graph/nodes/Render", "Render Node",
                "This is the $b{Render Node}. This node is used for exporting flipbooks and image sequences from "
                "Flamelux"),
      item_step("node_details/parameters/#capture_types", "Capture Types",
                "You can select capture types you want to export from inside the render node. A single render "
                "node can export to multiple files (or multiple layers in the case of EXR). The nodes on the left "
                "are capture types 'sources', the nodes on the right are 'destination' files (or layers in the "
                "case of EXR)."),
      item_step("node_details/parameters/#add_capture", "Adding Capture Types",
                "New capture types can be added using by using the ${Add Capture} button"),
      item_step("node_details/parameters/#first_source", "Source Node",
                "Source nodes are on the left of the mapping — this defines the capture type used for this "
                "mapping (HDR can also be toggled here)"),
      item_step("node_details/parameters/#first_destination", "Destination Node",
                "Destination nodes are on the right of the mapping — this defines an editable name used by the "
                "filepath/layer (the background color can also be changed here)"),
      click_step("node_details/parameters/#expand_collapse"),
      item_step("node_details/parameters/#expand_collapse", "Custom Routing",
                "The source/destination rows can be expanded by pressing this button allowing you to reroute the "
                "capture components to arbitrary channels. Destination nodes with no components connected will "
                "result in no file being outputted."),
      callback_step(qui::tutorial_select_render_node),
      item_step("node_details/parameters/export_mode", "Export Mode",
                "The export mode should be set depending on whether you want to export a ${Flipbook} or "
                "${Image Sequence.}"),
      callback_step(qui::tutorial_select_render_node_first_frame),
      item_step("node_details/parameters/first_frame", "First Frame",
                "The $b{First Frame} can used to specify on which frame of the simulation the image export should "
                "start."),
      item_step("node_details/parameters/unbounded_num_frames", "Number of Frames",
                "The $b{Number of Frames} specifies the total number of frames that should be exported."),
      item_step("timeline/first_export_image_region", "Export Region",
                "The blue $b{Export Region} on the timeline can also be used to set the first frame and number of "
                "frames."),
      callback_step(qui::tutorial_select_render_node_flipbook_size),
      item_step("node_details/parameters/#export_now", "Exporting",
                "To finally export your file, select a filepath and click the $b{Export Now} button!"),
      item_step("graph/nodes/Render", "Export All",
                "If you want to export multiple nodes at a time you can highlight them, right click and select "
                "$b{Export All.}"),
      item_step("", "Conclusion",
                "This concludes the $b{Image Export} tutorial. Check out the " +
                    documentation_link(documentation_host) + " for more information on how to use Flamelux!"),
  };
}

}  // namespace

// Returns a reference to a list that lives until the program ends, so callers may keep it. It can
// be passed to start_tutorial as it is, which copies the steps; running, skipping or restarting
// the tutorial leaves this list unchanged.
const std::vector<Entry>& basic_overview_steps() {
  // A local static is initialised once, on the first call, and C++ makes other threads wait for
  // that. The documentation host is read at that moment and becomes part of the last step's text,
  // so the endpoints have to be set up before the first call; a later change of host does not
  // reach the link.
  static const std::vector<Entry> steps = build_basic_overview(qui_home_screen::endpoints().documentation_host);
  return steps;
}

const std::vector<Entry>& export_image_steps() {
  // Initialised separately from the basic overview: asking for one list does not build the other,
  // and each reads the documentation host at its own first use. If the host changed between the
  // two first calls, the two closing links would differ.
  static const std::vector<Entry> steps = build_export_image(qui_home_screen::endpoints().documentation_host);
  return steps;
}

}  // namespace qui_onboarding
