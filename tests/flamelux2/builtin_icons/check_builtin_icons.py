#!/usr/bin/python3
"""Checks the built-in icon pictures the generator draws.

usage: check_builtin_icons.py <draw_builtin_images> <output folder>

Runs the generator twice (<output folder> and <output folder>-again) and
checks, with its own copy of the table's sizes and shared pictures: every
size (x250 is 2.5 times, rounded half up, but for the listed exceptions),
the PNG kinds pngcheck reports, white wherever a pixel is covered, a visible
shape in all but "blank", shared pictures byte-identical and no other two
pictures alike (but a name and its "_active"/"_selected" form), the x250
picture box-reduced to x100 close to it, and the same bytes on both runs.
"""
import hashlib
import os
import shutil
import subprocess
import sys

from PIL import Image, ImageChops, ImageStat

# Runs of (x100 width, height) and names, in table order.
SIZES = [
    ((16, 16), "blank key_to_linear2 key_to_bezier2 ease_out2 ease_in2 ease2 folder_small folder_not_editable_small system_disk_small disk_small file_small file_logo_small file_logo_small2 scroll_up scroll_down viewport_attention home_drop btn_field_drop btn_field_eternal_link btn_field_search card_date card_time home_screen_cut home_screen_date_created home_screen_delete home_screen_last_viewed home_screen_list home_screen_name home_screen_rename home_screen_thumbnails_big home_screen_thumbnails_medium"),
    ((18, 18), "profiler_cpu profiler_gpu home_my_projects home_presets home_tutorials home_discord home_forums home_quick_help_chat home_search home_arrow home_screen_all home_screen_favorites home_screen_fire_smoke home_screen_fire home_screen_magic home_screen_recent home_screen_particles home_screen_smoke home_screen_explosion home_screen_8gb home_screen_24gb"),
    ((12, 12), "minimize maximize restore close edit_comment close_comment viewport_camera_menu viewport_view_menu step_minus step_plus align_top align_right align_left align_bottom fitview_horizontally fitview_vertically fitview_both animation_curve_mode value_random"),
    ((62, 62), "folder_large system_disk_large disk_large file file_logo_large file_logo_large2"),
    ((10, 10), "subtract add_static scroll_left scroll_right close_comment_small"),
    ((14, 14), "keyframe_minus checkbox_uncheck btn_field_check home_screen_check"),
    ((63, 62), "folder_not_editable_large"),
    ((22, 22), "node_header_random"),
    ((13, 12), "value_reset"),
    ((18, 18), "burst_node_small shape_node_small cone_node_small cylinder_node_small ellipsoid_node_small tube_node_small hemisphere_node_small spiral_node_small capsule_node_small cube_node_small modifier_node_small transform_node_small noise_node_small particles_node_small sphere_node_small torus_node_small particle_node_small blend_node_small exclude_node_small intersect_node_small subtract_node_small union_node_small blend_add_node_small blend_morph_node_small collider_node_small2 renderer_scene_node_small2 renderer_node_small2 scene_node_small2 export_node_small2 export_image_node_small2 particles_manager_node_small"),
    ((22, 22), "cone_node_large cylinder_node_large ellipsoid_node_large tube_node_large hemisphere_node_large spiral_node_large capsule_node_large cube_node_large noise_node_large particles_node_large sphere_node_large torus_node_large particle_node_large transform_node_large blend_node_large exclude_node_large intersect_node_large subtract_node_large union_node_large blend_add_node_large blend_morph_node_large collider_node_large2 burst_node_large renderer_node_large2 scene_node_large2 export_image_node_large2 particles_manager_node_large"),
    ((22, 25), "primitive_node_large mesh_node_large"),
    ((18, 20), "primitive_node_small mesh_node_small"),
    ((23, 22), "modifier_node_large"),
    ((16, 16), "info back_to_start move_back move_forward go_to_end reset_timeline loop_timeline curves_mode reset param_update delete add_to_node open_finder attention_small timeline_prev_key timeline_next_key timeline_start timeline_end timeline_forward timeline_backward timeline_skip_frames follow_playhead sync_sim links_disabled"),
    ((12, 12), "random star_filled loop_mode_play_once loop_mode_loop loop_mode_ping_pong loop_mode_offset loop_mode_continue bounds_override curve_align_down curve_align_up curve_flip_horizontal curve_flip_vertical curve_grow_left curve_grow_right curve_middle_down curve_middle_up"),
    ((14, 14), "color_picker timeline_disabled timeline_enabled timeline_visible timeline_hidden"),
    ((8, 12), "range_handle_left range_handle_right"),
    ((10, 10), "add_button"),
    ((22, 22), "sky_node_large2 sky_atmosphere_node_large sky_atmosphere_node_large2 sky_shades_node_large2 sky_color_node_large2 ground_checkboard_node_large2 ground_noise_node_large2 ground_color_node_large2 light_point_viewport_active light_ambient_viewport_active light_dir_viewport_active light_spot_viewport_active light_spot_viewport_active_mirror tutorial_basic_overview tutorial_export_image"),
    ((18, 18), "sky_node_small2 sky_atmosphere_node_small sky_atmosphere_node_small2 sky_shades_node_small2 sky_color_node_small2 ground_checkboard_node_small2 ground_noise_node_small2 ground_color_node_small2"),
    ((68, 68), "release_notes_logo popup_error2 popup_file_warning"),
    ((9, 9), "light_dir_target_viewport_active light_spot_target_viewport_active"),
    ((4, 10), "region_handle_left region_handle_right"),
    ((12, 12), "close_white"),
    ((20, 20), "software_cursor"),
    ((42, 42), "tutorial"),
    ((48, 48), "home_screen_play_layer2"),
    ((8, 10), "region_handle_loop"),
    ((16, 16), "pause_timeline play_timeline loop_timeline_active curves_mode_active viewport_settings_active keyframe_linear_selected keyframe_auto_bezier_selected keyframe_easy_ease_in_selected keyframe_easy_ease_out_selected keyframe_easy_ease_selected timeline_skip_frames_active follow_playhead_active sync_sim_active links_enabled"),
    ((24, 24), "nav_tab_files nav_tab_home nav_tab_learn nav_tab_presets profile_default"),
    ((12, 12), "filter_solid keyframe_solid animation_curve_mode_active graph_tree_active"),
    ((14, 14), "checkbox_true keyframe_multi"),
    ((124, 124), "empty_difference2 empty_node_details"),
    ((6, 6), "selected_dot_active"),
    ((8, 8), "pin_active"),
    ((9, 13), "timeline_handle"),
    ((9, 10), "scrubber"),
    ((12, 12), "section_drag crosshair free_move zoom rotate search randomize star_outlined fitview timecontrol enter_fullscreen exit_fullscreen default_zoom center_view center_view_selection graph_tree"),
    ((14, 14), "notes camera_view_off camera_view_on visibility_on visibility_off node_on node_off"),
    ((16, 16), "viewport_settings sort_arrow_big_ascending sort_arrow_big_descending"),
    ((6, 6), "selected_dot"),
    ((13, 12), "more"),
    ((12, 12), "delete_comment check_comment select_downstream select_upstream select_multiple export_all"),
    ((16, 16), "step_left step_right fit_curves fit_selection home_plus"),
    ((20, 20), "move_tool rotate_tool crop_tool camera_crop"),
    ((10, 10), "arrow_button_left arrow_button_right check_button"),
    ((18, 18), "viewport_move viewport_rotate viewport_scale"),
    ((24, 27), "logo"),
    ((37, 34), "logo_christmas"),
    ((32, 32), "logo_halloween"),
    ((22, 22), "play"),
    ((42, 42), "home_youtube_play2"),
    ((22, 22), "node_header_random2 mesh_node_large2 cycle_node_large oscillator_node_large combine_node_large math_node_large constant_node_large time_shift_node_large volume_node_large2 modulator_constant_node_large modulator_combinator_node_large modulator_oscillator_node_large"),
    ((18, 18), "oscillator_node_small cycle_node_small combine_node_small math_node_small constant_node_small time_shift_node_small mesh_node_small2 volume_node_small2 modulator_constant_node_small modulator_combinator_node_small modulator_oscillator_node_small"),
    ((22, 22), "shading_node_large light_node_large light_directional_node_large light_spot_node_large light_point_node_large light_point_node_large2 light_ambient_node_large light_ambient_node_large2"),
    ((18, 18), "shading_node_small light_node_small light_directional_node_small light_spot_node_small light_point_node_small light_point_node_small2"),
    ((16, 16), "light_ambient_node_small light_ambient_node_small2"),
    ((18, 18), "toroidal_node_small force_node_small vector_field_node_small point_node_small line_node_small force_noise_node_small vorticles_node_small wind_node_small"),
    ((22, 22), "vector_field_node_large point_node_large line_node_large force_noise_node_large vorticles_node_large wind_node_large toroidal_node_large"),
    ((12, 12), "settings_interface settings_performance settings_viewport settings_node_graph settings_general settings_timeline settings_renderer settings_node_details settings_notes settings_thumbnail settings_camera settings_shortcuts"),
    ((12, 13), "settings_variables"),
    ((18, 18), "render_node_small2 import_node_small2 export_node_group2 export_vdb_node_small2 export_particles_node_small2"),
    ((22, 22), "render_node_large2 import_node_large2 export_vdb_node_large2 export_particles_node_large2"),
    ((14, 14), "gradient_handle gradient_handle_border"),
    ((16, 16), "btn_field_plus"),
    ((18, 18), "render_node_small export_node_group export_node_small capture_node_small export_image_node_small export_vdb_node_small export_particles_node_small"),
    ((22, 22), "render_node_large capture_node_large export_vdb_node_large export_image_node_large export_particles_node_large"),
    ((16, 16), "keyframe_linear keyframe_bezier keyframe_easy_ease_in keyframe_easy_ease_out keyframe_easy_ease"),
    ((14, 14), "param_random keyframe_active node_graph"),
    ((8, 8), "keyframe_tiny"),
    ((9, 9), "animation_curve_point"),
    ((12, 12), "expand_cell minimize_cell"),
    ((124, 124), "no_search_results empty_capture_view"),
    ((125, 124), "empty_export_view poor_robot"),
    ((6, 6), "pin"),
    ((16, 16), "home_external_link"),
    ((10, 10), "external_link_small"),
    ((18, 18), "ground_node_small ground_checkboard_node_small ground_noise_node_small ground_color_node_small"),
    ((22, 22), "ground_node_large ground_checkboard_node_large ground_noise_node_large ground_color_node_large"),
    ((18, 18), "color color_gradient_node_small color_selector_node_small color_node_small"),
    ((22, 22), "color_gradient_node_large color_selector_node_large color_node_large light_point_viewport light_ambient_viewport light_dir_viewport light_spot_viewport light_spot_viewport_mirror"),
    ((9, 9), "light_dir_target_viewport light_spot_target_viewport"),
    ((24, 24), "computer presets favorites recent"),
    ((12, 12), "back"),
    ((14, 14), "home"),
    ((22, 22), "midi_knob_node_large midi_keyboard_node_large adsr_node_large"),
    ((18, 18), "midi_knob_node_small midi_keyboard_node_small adsr_node_small sky_node_small sky_shades_node_small sky_color_node_small"),
    ((22, 22), "sky_node_large sky_shades_node_large sky_color_node_large"),
    ((16, 16), "key_to_linear key_to_bezier ease_out ease_in ease"),
    ((18, 18), "renderer_scene_node_small renderer_node_small scene_node_small"),
    ((22, 22), "renderer_node_large scene_node_large"),
    ((124, 124), "empty_difference empty_favorites empty_keyframes empty_node_details2"),
    ((292, 122), "empty_random"),
    ((62, 62), "system_disk_large2 disk_large2"),
    ((16, 16), "system_disk_small2 disk_small2"),
    ((22, 22), "collider_node_large collider_node_red_large"),
    ((18, 18), "collider_node_small collider_node_red_small"),
    ((22, 22), "collider_node_blue_large particles_manager_node_large2"),
    ((18, 18), "collider_node_green_small particles_manager_node_small2"),
    ((16, 16), "autokey_on autokey_off"),
    ((18, 18), "animation_node_small"),
    ((22, 22), "animation_node_large light_point_viewport2 light_point_viewport_active2 light_ambient_viewport2 light_ambient_viewport_active2"),
    ((16, 16), "facebook"),
    ((21, 20), "home_facebook"),
    ((20, 20), "socials_facebook home_twitter socials_twitter"),
    ((16, 16), "twitter"),
    ((12, 12), "arrow_left arrow_right arrow_up"),
    ((20, 18), "emitter_node_group emitter_node_small"),
    ((22, 22), "emitter_node_large"),
    ((18, 18), "volume_node_small debug_node_small"),
    ((22, 22), "volume_node_large"),
    ((14, 14), "circle info_small gallery_switcher list_switcher"),
    ((12, 12), "filter_outline keyframe_outline"),
    ((8, 8), "pin_error"),
    ((68, 68), "popup_error"),
    ((22, 22), "camera_node_large"),
    ((18, 18), "camera_node_small"),
    ((22, 22), "collider_node_green_large"),
    ((18, 18), "collider_node_blue_small import_node_small"),
    ((22, 22), "import_node_large simulation_node_large"),
    ((18, 18), "simulation_node_small"),
    ((20, 18), "particles_emitter_node_small"),
    ((22, 22), "particles_emitter_node_large star"),
    ((68, 68), "popup_warning"),
    ((42, 42), "home_youtube_play"),
    ((48, 48), "home_screen_play"),
    ((20, 20), "home_youtube socials_youtube home_linkedin socials_linkedin"),
    ((24, 24), "nav_tab_discord_community nav_tab_forums"),
    ((8, 13), "range_handle_left2 range_handle_right2"),
    ((16, 16), "attention_color users"),
    ((14, 14), "checkbox_false"),
    ((22, 22), "keyframed"),
    ((96, 96), "popup_success"),
]
# Shared pictures: names, and whether the x250 pictures are shared too.
SHARED = [
    ("system_disk_large2 disk_large2", True),
    ("file file_logo_large", True),
    ("loop_timeline loop_timeline_active", True),
    ("curves_mode curves_mode_active", True),
    ("viewport_settings viewport_settings_active", True),
    ("random value_random", True),
    ("attention_small attention_color viewport_attention", True),
    ("system_disk_small2 disk_small2", True),
    ("selected_dot selected_dot_active pin", True),
    ("close close_white", True),
    ("add_button add_static", True),
    ("viewport_view_menu settings_viewport", True),
    ("noise_node_large force_noise_node_large", True),
    ("particles_node_large particle_node_large", True),
    ("collider_node_red_large collider_node_blue_large collider_node_green_large", True),
    ("render_node_small2 export_node_group2 export_vdb_node_small2 export_particles_node_small2", True),
    ("combine_node_small modulator_combinator_node_small", False),
    ("combine_node_large modulator_combinator_node_large", True),
    ("constant_node_small modulator_constant_node_small", False),
    ("constant_node_large modulator_constant_node_large", True),
    ("export_vdb_node_large2 export_particles_node_large2", True),
    ("noise_node_small force_noise_node_small", True),
    ("particles_node_small particle_node_small", True),
    ("collider_node_red_small collider_node_green_small collider_node_blue_small", True),
    ("renderer_scene_node_small renderer_node_small", True),
    ("sky_atmosphere_node_small sky_atmosphere_node_small2", True),
    ("ground_checkboard_node_small ground_noise_node_small", False),
    ("ground_noise_node_small2 ground_color_node_small2", True),
    ("sky_atmosphere_node_large sky_atmosphere_node_large2", True),
    ("ground_checkboard_node_large ground_noise_node_large", True),
    ("ground_noise_node_large2 ground_color_node_large2", True),
    ("light_node_large light_directional_node_large", True),
    ("light_point_viewport light_point_viewport_active", True),
    ("light_point_viewport2 light_point_viewport_active2", True),
    ("light_ambient_viewport light_ambient_viewport_active", True),
    ("light_ambient_viewport2 light_ambient_viewport_active2", True),
    ("light_dir_viewport light_dir_viewport_active", True),
    ("light_dir_target_viewport light_dir_target_viewport_active light_spot_target_viewport light_spot_target_viewport_active", True),
    ("light_spot_viewport light_spot_viewport_active", True),
    ("light_spot_viewport_mirror light_spot_viewport_active_mirror", True),
    ("fitview_both fitview", True),
    ("timeline_skip_frames timeline_skip_frames_active", True),
    ("animation_curve_mode animation_curve_mode_active", True),
    ("graph_tree graph_tree_active", True),
    ("follow_playhead follow_playhead_active", True),
    ("sync_sim sync_sim_active", True),
    ("links_disabled links_enabled", True),
    ("btn_field_check home_screen_check", False),
]
X250_EXCEPTIONS = {
    "blank": (16, 16),
    "emitter_node_group": (46, 46),
    "emitter_node_small": (46, 46),
    "particles_emitter_node_small": (46, 46),
    "light_ambient_node_small": (45, 45),
    "light_ambient_node_small2": (45, 45),
    "modifier_node_large": (55, 55),
}
PNG_KIND = {"blank": "1-bit palette", "region_handle_right": "4-bit palette"}

failures = []


def fail(message):
    failures.append(message)


def round_half_up(v):
    return int(v + 0.5)


def identity(name):
    return name.replace("_active", "").replace("_selected", "")


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(generator, folder):
    shutil.rmtree(folder, ignore_errors=True)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    subprocess.run([generator, "--icons", folder], check=True, env=env)


def main():
    generator, folder = sys.argv[1], sys.argv[2]
    again = folder + "-again"
    run(generator, folder)
    run(generator, again)

    entries = [(n, w, h) for (w, h), names in SIZES for n in names.split()]
    if len(entries) != 555 or len({n for n, _, _ in entries}) != 555:
        fail("the size table does not hold 555 names")
    for scale in ("x100", "x250"):
        found = sorted(os.listdir(os.path.join(folder, scale)))
        if found != sorted(n + ".png" for n, _, _ in entries):
            fail(f"{scale}: the files are not the 555 names")

    digests = {}
    for scale in ("x100", "x250"):
        for name, w, h in entries:
            path = os.path.join(folder, scale, name + ".png")
            digest = sha(path)
            digests[(scale, name)] = digest
            if digest != sha(os.path.join(again, scale, name + ".png")):
                fail(f"{scale}/{name}: another run drew other bytes")
            image = Image.open(path)
            if scale == "x100":
                want = (w, h)
            else:
                want = X250_EXCEPTIONS.get(name, (round_half_up(2.5 * w), round_half_up(2.5 * h)))
            if image.size != want:
                fail(f"{scale}/{name}: size {image.size}, expected {want}")
            rgba = image.convert("RGBA")
            a = rgba.split()[3]
            if any(px[3] > 0 and px[:3] != (255, 255, 255) for px in rgba.getdata()):
                fail(f"{scale}/{name}: a covered pixel is not white")
            if name != "blank" and a.getextrema()[1] < 128:
                fail(f"{scale}/{name}: nothing visible (alpha below 128 everywhere)")
            if name == "blank" and a.getextrema()[1] != 0:
                fail(f"{scale}/blank: not fully transparent")

        # The PNG kinds, as pngcheck reads them.
        paths = [os.path.join(folder, scale, n + ".png") for n, _, _ in entries]
        for i in range(0, len(paths), 100):
            out = subprocess.run(["pngcheck", "-v"] + paths[i:i + 100], capture_output=True, text=True).stdout
            for path in paths[i:i + 100]:
                name = os.path.basename(path)[:-4]
                start = out.find("File: " + path)
                block = out[start:out.find("File: ", start + 1)] if start >= 0 else ""
                kind = PNG_KIND.get(name, "32-bit RGB+alpha")
                if kind not in block or "No errors detected" not in block:
                    fail(f"{scale}/{name}: pngcheck does not say {kind} without errors")

    # Shared groups: one picture; any other two pictures differ.
    allowed = {}
    for names, both in SHARED:
        for scale in ("x100", "x250") if both else ("x100",):
            group = names.split()
            if len({digests[(scale, n)] for n in group}) != 1:
                fail(f"{scale}: the shared pictures {group} differ")
            for n in group:
                allowed[(scale, n)] = group[0]
    for scale in ("x100", "x250"):
        seen = {}
        for name, _, _ in entries:
            key = allowed.get((scale, name), identity(name))
            digest = digests[(scale, name)]
            if digest in seen and seen[digest][0] != key and identity(seen[digest][1]) != identity(name):
                fail(f"{scale}: {name} is the same picture as {seen[digest][1]}")
            seen.setdefault(digest, (key, name))

    # x250 drawn again at 2.5 times looks like x100 when reduced.
    for name, w, h in entries:
        if name in X250_EXCEPTIONS:
            continue
        small = Image.open(os.path.join(folder, "x100", name + ".png")).convert("RGBA").split()[3]
        large = Image.open(os.path.join(folder, "x250", name + ".png")).convert("RGBA").split()[3]
        reduced = large.resize(small.size, Image.BOX)
        diff = ImageStat.Stat(ImageChops.difference(small, reduced)).mean[0]
        if diff > 48:
            fail(f"{name}: x250 reduced differs from x100 by {diff:.1f} in mean alpha")

    shutil.rmtree(again, ignore_errors=True)
    for f in failures:
        print(f)
    print(f"{len(failures)} failures over {2 * len(entries)} pictures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
