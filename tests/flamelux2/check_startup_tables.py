#!/usr/bin/env python3
"""Checks the start-up tables dump against the numbers the program must have,
written out here independently of the C++, and checks that the dump depends on
nothing but the program: two runs differ only in their random line, also with
an empty environment and from a working directory the process cannot read.

usage: check_startup_tables.py <startup_tables_dump executable> <output dir>
"""
import os
import subprocess
import sys
import tempfile

DUMP, OUT_DIR = os.path.abspath(sys.argv[1]), sys.argv[2]

PARAMETER_COUNTS = {
    "Node_Camera": 25, "Node_Color_Gradient": 1, "Node_Color_Selector": 1, "Node_Light_Point": 5,
    "Node_Light_Directional": 10, "Node_Light_Ambient": 7, "Node_Light_Spot": 12, "Node_Simulation": 115,
    "Node_Shading": 88, "Node_Ground": 7, "Node_Skybox": 9, "Node_Volume": 104, "Node_Scene": 55,
    "Node_Emitter": 39, "Node_Particles_Emitter": 102, "Node_Shape_Primitive": 40, "Node_Shape_Burst": 33,
    "Node_Shape_Noise": 9, "Node_Shape_Blend": 7, "Node_Shape_Particles": 64, "Node_Shape_Modifier": 6,
    "Node_Shape_Transform": 8, "Node_Import": 58, "Node_Collider": 20, "Node_Oscillator": 8, "Node_Adsr": 8,
    "Node_Midi": 15, "Node_Cycle": 5, "Node_Constant": 1, "Node_Combine": 2, "Node_Math": 6,
    "Node_Time_Shift": 2, "Node_Color": 1, "Node_Force_Point": 40, "Node_Force_Vorticles": 55,
    "Node_Force_Line": 46, "Node_Force_Toroidal": 42, "Node_Force_Vector_Field": 40, "Node_Force_Noise": 39,
    "Node_Render": 59, "Node_Export_VDB": 30, "Node_Export_Particles": 13, "Node_Camera_Utility_Look_At": 6,
}
MODULATOR_AND_COLOR = ["Node_Color_Gradient", "Node_Color_Selector", "Node_Oscillator", "Node_Adsr", "Node_Midi",
                       "Node_Cycle", "Node_Constant", "Node_Combine", "Node_Math", "Node_Time_Shift", "Node_Color"]
TRANSFORM_TARGETS = ["Node_Collider", "Node_Emitter", "Node_Particles_Emitter", "Node_Force_Line", "Node_Force_Noise",
                     "Node_Force_Point", "Node_Force_Toroidal", "Node_Force_Vector_Field", "Node_Force_Vorticles",
                     "Node_Shape_Burst", "Node_Shape_Primitive", "Node_Shape_Particles", "Node_Shape_Transform",
                     "Node_Export_VDB"]
BUILTINS = {
    0: {"rand", "norm_rand"},
    1: {"pass", "abs", "sqrt", "cbrt", "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh",
        "floor", "ceil", "round", "trunc", "ln", "log", "loge", "log2", "log10", "exp", "exp2", "exp10", "sign",
        "saturate", "inversesqrt"},
    2: {"step", "min", "max", "pow", "atan2", "rand_range", "norm_rand_args"},
    3: {"clamp", "lerp", "min3", "max3"},
}
MAP_SIZES = {"multi_line_only_actions": 5, "parameter_component_labels": 10, "capture_type_parameters": 11,
             "sdl_mouse_button_map": 3, "sdl_key_map": 96}
CORNER_LISTS = {
    "cube_triangle_vertices": [2, 1, 0, 2, 3, 1, 7, 2, 6, 3, 2, 7, 5, 3, 7, 1, 3, 5,
                               4, 1, 5, 0, 1, 4, 6, 0, 4, 2, 0, 6, 5, 6, 4, 7, 6, 5],
    "cube_line_vertices": [0, 1, 0, 2, 1, 3, 2, 3, 4, 5, 4, 6, 5, 7, 6, 7, 0, 4, 1, 5, 2, 6, 3, 7],
    "plane_triangle_vertices": [2, 1, 0, 2, 3, 1],
    "plane_flipped_triangle_vertices": [0, 1, 2, 1, 3, 2],
}
# The gizmo geometry's cube, written face by face as it was before the lists
# existed; the triangle list must equal it row by row.
GIZMO_CUBE = [
    (-1, 1, -1), (1, -1, -1), (-1, -1, -1), (-1, 1, -1), (1, 1, -1), (1, -1, -1),
    (1, 1, 1), (-1, 1, -1), (-1, 1, 1), (1, 1, -1), (-1, 1, -1), (1, 1, 1),
    (1, -1, 1), (1, 1, -1), (1, 1, 1), (1, -1, -1), (1, 1, -1), (1, -1, 1),
    (-1, -1, 1), (1, -1, -1), (1, -1, 1), (-1, -1, -1), (1, -1, -1), (-1, -1, 1),
    (-1, 1, 1), (-1, -1, -1), (-1, -1, 1), (-1, 1, -1), (-1, -1, -1), (-1, 1, 1),
    (1, -1, 1), (-1, 1, 1), (-1, -1, 1), (1, 1, 1), (-1, 1, 1), (1, -1, 1),
]
INITIAL_PREFERENCES = {  # section "Viewport Render Quality" and "Camera"
    "lighting_quality": "1", "checkerboard_rendering": "true", "disable_checkerboard_part": "true",
    "raymarch_tricubic": "false", "raymarch_tricubic_smoke": "false", "raymarch_tricubic_shadows": "false",
    "raymarch_tricubic_ambient": "false", "raymarch_HQgradients": "false", "raymarch_dithering": "true",
    "raymarch_tricubic_intensity": 1.0, "raymarch_step_len": 1.5, "raymarch_dithering_intensity": 1.0,
    "SDF_aa": "FXAA", "SOIT_quality": "Low", "control_kind": "Default", "zoom_axis": "Vertical",
    "orbit_sensitivity_degrees": 0.4, "pan_sensitivity": 10.0,
    "zoom_invert_direction_mouse": "false", "zoom_invert_direction_wheel": "false",
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def sections(text):
    out, name = {}, None
    for line in text.splitlines():
        if line.startswith("## "):
            name = line[3:]
            out[name] = []
        elif name is not None:
            out[name].append(line)
    return out


def corner(i):
    return (1 if i & 1 else -1, 1 if i & 2 else -1, 1 if i & 4 else -1)


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def check_dump(text):
    s = sections(text)
    steps = [l.split("\t") for l in s["steps"]]
    check([int(x[0]) for x in steps] == list(range(1, 27)), "26 steps numbered 1 to 26 in order")
    check("seed" in steps[-1][3], "the random seed is the last step")
    for number in (2, 13):
        check(steps[number - 1][1] == "not yet", f"step {number} (a tutorial) is marked not yet")

    descriptors = {}
    import_lists = {}
    for l in s["descriptors"]:
        f = l.split("\t")
        if f[0].startswith("import."):
            import_lists[f[0]] = (int(f[1]), f[2].split(",") if f[2] else [])
        else:
            check(f[1] != "MISSING", f"descriptor {f[0]} built")
            if f[1] != "MISSING":
                descriptors[f[0]] = (int(f[2]), f[3].split(",") if f[3] else [])
    check(len(descriptors) == 43, f"43 descriptors, got {len(descriptors)}")
    check(sum(c for c, _ in descriptors.values()) == 1243, "1,243 parameter infos")
    for name, expected in PARAMETER_COUNTS.items():
        got = descriptors.get(name, (None, []))
        check(got[0] == expected and len(got[1]) == expected, f"{name}: {expected} parameters, got {got[0]}")
    check(sum(PARAMETER_COUNTS[n] for n in MODULATOR_AND_COLOR) == 50, "modulator and colour kinds: 50 parameters")
    check(import_lists.get("import.master_scale", (0,))[0] == 9, "Import: 9 master-scale names")
    transform = import_lists.get("import.transform", (0, []))
    check(transform[0] == 14 and [t.split("(")[0] for t in transform[1]] == TRANSFORM_TARGETS,
          f"Import's Transform output takes the 13 targets and Node_Export_VDB, got {transform}")

    groups = [l.split("\t") for l in s["menu_groups"]]
    check(len(groups) == 16, f"16 menu groups, got {len(groups)}")
    covered = {t for g in groups for t in g[2].split(",") if t}
    check(covered == set(PARAMETER_COUNTS), f"the groups cover the 43 types, missing {set(PARAMETER_COUNTS) - covered}")

    programs = s["programs"]
    check(programs[0] == "slots\t249", "249 program slots")
    rows = [p.split("\t") for p in programs[1:]]
    check(rows[0][1] == "empty", "slot 0 is empty")
    check(sum(1 for r in rows if r[1] == "program") == 248, "248 programs")

    builtins = {int(l.split("\t")[0]): set(filter(None, l.split("\t")[1].split(","))) for l in s["builtins"]}
    check(builtins == BUILTINS, f"builtins by arity: {builtins}")

    for l in s["maps"]:
        f = l.split("\t")
        check(int(f[1]) == MAP_SIZES[f[0]], f"map {f[0]}: {MAP_SIZES[f[0]]} entries, got {f[1]}")
    check(len(s["maps"]) == 5, "five maps")

    lists, lines, name = {}, s["vertex_lists"], None
    for l in lines:
        if "\t" in l:
            name = l.split("\t")[0]
            lists[name] = []
        else:
            lists[name].append(tuple(float(x) for x in l.split()))
    for name, corners in CORNER_LISTS.items():
        got = lists.get(name, [])
        check(len(got) == len(corners), f"{name}: {len(corners)} vertices")
        check(all(v[3] == 1.0 and all(abs(c) == 1.0 for c in v[:3]) for v in got), f"{name}: w 1 and coordinates ±1")
        check([v[:3] for v in got] == [corner(c) for c in corners], f"{name}: corners in their order")
    tri = [v[:3] for v in lists["cube_triangle_vertices"]]
    check(tri == [tuple(float(c) for c in v) for v in GIZMO_CUBE], "the triangle list equals the gizmo cube")
    faces = {}
    for t in range(12):
        a, b, c = tri[3 * t: 3 * t + 3]
        n = cross(sub(b, a), sub(c, a))
        centre = tuple((x + y + z) / 3 for x, y, z in zip(a, b, c))
        check(sum(x * y for x, y in zip(n, centre)) > 0, f"cube triangle {t} faces outward")
        axis = [i for i in range(3) if a[i] == b[i] == c[i]]
        check(len(axis) == 1, f"cube triangle {t} lies in one face")
        faces.setdefault((axis[0], a[axis[0]]), []).append({a, b, c})
    check(len(faces) == 6, "six faces")
    for key, (t1, t2) in faces.items():
        check(len(t1 & t2) == 2, f"face {key}: its two triangles share the diagonal")
    edges = {frozenset(lists["cube_line_vertices"][i][:3] for i in (k, k + 1))
             for k in range(0, len(lists["cube_line_vertices"]), 2)}
    check(len(edges) == 12, "12 distinct edges")
    check(all(sum(1 for x, y in zip(*sorted(e)) if x != y) == 1 for e in edges), "each edge runs along one axis")
    for name, nz in (("plane_triangle_vertices", -4), ("plane_flipped_triangle_vertices", 4)):
        p = [v[:3] for v in lists[name]]
        for t in range(2):
            check(cross(sub(p[3 * t + 1], p[3 * t]), sub(p[3 * t + 2], p[3 * t])) == (0, 0, nz),
                  f"{name} triangle {t}: normal (0, 0, {nz})")

    prefs = {}
    for l in s["preferences"]:
        if "=" in l:
            k, v = (x.strip() for x in l.split("=", 1))
            prefs[k.lower()] = v  # keys are case-folded in the file
    for k, v in INITIAL_PREFERENCES.items():
        got = prefs.get(k.lower(), "")
        if isinstance(v, float):
            check(got != "" and float(got) == v, f"initial preference {k} = {v}, got {got!r}")
        else:
            check(got == v, f"initial preference {k} = {v}, got {got!r}")

    check(s["providers"] == ["null", "posix"], f"providers null and posix, got {s['providers']}")
    check(len(s["random"]) == 1 and s["random"][0].isdigit(), "one random line")


def without_random(text):
    lines = text.splitlines()
    return "\n".join(lines[:-1]), lines[-1]


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    path = os.path.join(OUT_DIR, "startup_tables.txt")
    subprocess.run([DUMP, path], check=True)
    with open(path, encoding="utf-8") as f:
        first = f.read()
    check_dump(first)

    runs = [subprocess.run([DUMP], check=True, capture_output=True, text=True).stdout]
    runs.append(subprocess.run([DUMP], check=True, capture_output=True, text=True, env={}).stdout)
    with tempfile.TemporaryDirectory() as d:
        locked = os.path.join(d, "locked")
        os.mkdir(locked)
        try:
            runs.append(subprocess.run(["/bin/sh", "-c", 'cd "$1" && chmod 000 . && exec "$2"', "sh", locked, DUMP],
                                       check=True, capture_output=True, text=True).stdout)
        finally:
            os.chmod(locked, 0o700)
    body, random_line = without_random(first)
    for i, run in enumerate(runs):
        other_body, other_random = without_random(run)
        check(other_body == body, f"run {i + 2} prints the same tables")
        check(other_random != random_line, f"run {i + 2} draws a different first random value")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


sys.exit(main())
