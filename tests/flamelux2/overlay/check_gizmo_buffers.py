#!/usr/bin/env python3
"""Independent check of the two gizmo buffers as the GPU holds them.

Reads vertices.bin ("Vertices": x, y, z as f32 and a flag word) and
line_points.bin ("Line_Vertices": x, y, z as f32 and an RGBA8 colour, red in
the low byte) from the folder given, and checks them against this script's own
copy of the slot layout: the ranges, that every line quad's six vertices
share one point index inside its slot's point range and start at a multiple
of 6, that each slot's polylines use every one of its points, and the colour
bytes each slot may use.
"""
import sys
from pathlib import Path

import numpy as np

# slot, name, first vertex, vertex count, first line point, last line point,
# vertices before the first line quad, allowed colours (R, G, B, A)
RED, GREEN, BLUE, WHITE = (255, 45, 70, 255), (28, 170, 2, 255), (0, 137, 255, 255), (255, 255, 255, 255)
YELLOW, GROUND = (255, 211, 112, 255), (120, 120, 120, 255)
FORCE = (115, 192, 254, 255)
EDGE, EDGE_MIDDLE = (226, 113, 194, 255), (125, 125, 125, 25)
SLOTS = [
    (22, "Plane", 0, 6, None, None, 6, []),
    (5, "Arrow_Normals", 6, 456, None, None, 456, []),
    (28, "Move", 462, 1368, 0, 11, 1332, [RED, WHITE, GREEN, BLUE]),
    (29, "Rotate", 1830, 4488, 12, 711, 330, [(0, 0, 0, 102), BLUE, WHITE, GREEN, RED]),
    (30, "Scale", 6318, 1098, 712, 723, 1062, [RED, WHITE, GREEN, BLUE]),
    (31, "Point_Light", 7416, 2394, 724, 1129, 0, [YELLOW, GROUND]),
    (32, "Dir_Light", 9810, 624, 1130, 1239, 0, [YELLOW]),
    (33, "Ambient_Light", 10434, 1818, 1240, 1539, 36, [YELLOW]),
    (34, "Spot_Light", 12252, 624, 1540, 1649, 0, [YELLOW]),
    (35, "Point_Force", 12876, 1818, 1650, 1949, 36, [FORCE]),
    (36, "Line_Force", 14694, 2010, 1950, 2253, 216, [FORCE]),
    (37, "Torus_Force", 16704, 5586, 2254, 2885, 1926, [FORCE]),
    (38, "Vector_Force", 22290, 102, 2886, 2915, 12, [FORCE]),
    (39, "Vector_Force_Line", 22392, 18, 2916, 2920, 0, [FORCE]),
    (26, "Bbox", 22410, 216, 2921, 2992, 0, [EDGE, EDGE_MIDDLE]),
    (27, "Shape", 22626, 5016, 2993, 3835, 72, [FORCE]),
]
VERTEX_COUNT, POINT_COUNT = 27642, 3836
QUAD_XY = [(-1, 1), (1, -1), (-1, -1), (-1, 1), (1, 1), (1, -1)]


def fail(message):
    print("check_gizmo_buffers: " + message)
    sys.exit(1)


def main():
    folder = Path(sys.argv[1])
    vertices = np.fromfile(folder / "vertices.bin", dtype="<u4")
    points = np.fromfile(folder / "line_points.bin", dtype="<u4")
    if vertices.size != VERTEX_COUNT * 4:
        fail(f"vertices.bin holds {vertices.size // 4} vertices, expected {VERTEX_COUNT}")
    if points.size != POINT_COUNT * 4:
        fail(f"line_points.bin holds {points.size // 4} points, expected {POINT_COUNT}")
    vertices = vertices.reshape(-1, 4)
    points = points.reshape(-1, 4)
    vertex_xy = vertices[:, :2].view("<f4")

    next_vertex = 0
    next_point = 0
    for slot, name, start, count, first_point, last_point, triangles, colours in SLOTS:
        where = f"slot {slot} ({name})"
        if start != next_vertex or start % 6 or count % 6:
            fail(f"{where}: range {start}+{count} is not contiguous or not whole quads")
        next_vertex = start + count
        if first_point is None:
            if triangles != count:
                fail(f"{where}: table error")
            continue
        if first_point != next_point:
            fail(f"{where}: line points start at {first_point}, expected {next_point}")
        next_point = last_point + 1

        quads = vertices[start + triangles:start + count]
        if len(quads) % 6:
            fail(f"{where}: {len(quads)} line-quad vertices")
        used = np.zeros(last_point - first_point + 1, dtype=bool)
        previous = -1
        for q in range(0, len(quads), 6):
            absolute = start + triangles + q
            group = quads[q:q + 6]
            index = int(group[0, 2])
            if absolute % 6:
                fail(f"{where}: quad at vertex {absolute} is off a multiple of 6")
            if np.any(group[:, 2] != index):
                fail(f"{where}: quad at vertex {absolute} mixes point indices")
            if np.any(group[:, 3] != group[0, 3]):
                fail(f"{where}: quad at vertex {absolute} mixes flag words")
            if not (first_point <= index < last_point):
                fail(f"{where}: quad at vertex {absolute} points at {index}, outside {first_point}..{last_point}")
            if index <= previous:
                fail(f"{where}: quad at vertex {absolute} goes back to point {index}")
            previous = index
            if [tuple(v) for v in vertex_xy[absolute:absolute + 6]] != QUAD_XY:
                fail(f"{where}: quad at vertex {absolute} is not the template square")
            used[index - first_point] = used[index + 1 - first_point] = True
        if not used.all():
            fail(f"{where}: line point {first_point + int(np.argmin(used))} belongs to no segment")

        for i in range(first_point, last_point + 1):
            word = int(points[i, 3])
            rgba = (word & 0xFF, word >> 8 & 0xFF, word >> 16 & 0xFF, word >> 24)
            if rgba not in colours:
                fail(f"{where}: line point {i} has colour {rgba}")

    if next_vertex != VERTEX_COUNT or next_point != POINT_COUNT:
        fail("the slots do not cover the buffers")
    print(f"check_gizmo_buffers: {VERTEX_COUNT} vertices and {POINT_COUNT} line points are consistent")


if __name__ == "__main__":
    main()
