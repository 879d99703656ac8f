#version 440 core
// The 26-neighbour smoother run after the V-cycles, on level 0 only.
#define SOLUTION_R32F 1
#include "shaders/Common/multigrid.glinc"

// The column's 3 x 3 neighbourhood in one plane: the four texels at its
// corners (x fastest), the four beside its centre ((0, -1), (-1, 0),
// (1, 0), (0, 1)) and the centre, zero beyond the far faces and for a plane
// beyond the last.
struct Plane {
  vec4 corners, sides;
  float centre;
};

Plane plane(Column c, int z) {
  int zc = clamp(z, 0, size.z - 1);
  vec4 sides = vec4(x_at(ivec2(c.mid.x, c.lo.y), zc), x_at(ivec2(c.lo.x, c.mid.y), zc),
                    x_at(ivec2(c.hi.x, c.mid.y), zc), x_at(ivec2(c.mid.x, c.hi.y), zc));
  if (!c.x_inside) sides.z = 0.0;
  if (!c.y_inside) sides.w = 0.0;
  Plane q = Plane(corners(c, z), sides, x_at(c.mid, zc));
  return z < size.z ? q : Plane(vec4(0.0), vec4(0.0), 0.0);
}

void main() {
  Column c = column();
  Plane below = plane(c, c.z0 - 1), here = plane(c, c.z0);
  for (int j = 0; j < COLUMN; ++j) {
    int z = c.z0 + j;
    Plane above = plane(c, z + 1);
    float b = own_b(c, z);
    // Both stencils from the same 27 texels, each summed in its own fixed
    // order; layer 1 over a blocking ground takes the reduced one.
    float corners = add4(add4(0.0, below.corners), above.corners);
    float edges = add4(add4(add4(0.0, below.sides), here.corners), above.sides);
    float faces = add4(0.0 + below.centre, here.sides) + above.centre;
    float x2 = (4.0 * b + 3.0 * corners + 2.0 * edges - 4.0 * faces) / 24.0;
    float corners_above = add4(0.0, above.corners.xzyw), diagonals = add4(0.0, here.corners.xzyw);
    float edges_above = (0.0 + (above.sides.y + above.sides.x)) + (above.sides.z + above.sides.w);
    float faces_here = (0.0 + (here.sides.y + here.sides.x)) + (here.sides.z + here.sides.w);
    float x2_floor =
        (4.0 * b + 3.0 * corners_above + diagonals + 2.0 * edges_above - 2.0 * faces_here - 4.0 * above.centre) /
        12.0;
    if (blocking_ground && z == 1) x2 = x2_floor;
    float result = mix(here.centre, x2, 0.65);
    imageStore(x_out, ivec3(c.p, z), vec4(on_zero_face(c, z) ? 0.0 : result));
    below = here;
    here = above;
  }
}
