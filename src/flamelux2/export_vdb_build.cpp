// The VDB export's CPU side: the leaf jobs, the tree build that queues and
// links them, and the grid transforms. No GL here, so that the build can be
// tested and run under ThreadSanitizer on its own.
#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "flamelux2/export_timings.h"
#include "flamelux2/export_vdb.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/simulation_context.h"
#include "qam/volume.h"
#include "qts/runtime.h"

namespace flamelux2 {

namespace {

float half_float(uint16_t bits) {
  Imath::half h;
  h.setBits(bits);
  return float(h);
}

uint16_t half_bits(float value) { return Imath::half(value).bits(); }

// The frame every job shares: one leaf of `grid`, the voxels of the item's
// block that lie in the texture, `accept` deciding per voxel whether it is
// active (writing its value when so).
template <typename Accept>
void fill_leaf(Work_Item* item, qam::Grid* grid, const std::array<int32_t, 3>& size, Accept accept) {
  Tree_Build_Context* c = item->context;
  qam::Leaf_Node* leaf = grid != nullptr ? qam::leaf_new(grid) : nullptr;
  item->leaf = leaf;
  if (leaf != nullptr) {
    int32_t extent[3];
    for (size_t a = 0; a < 3; a++) extent[a] = std::clamp(size[a] - item->origin[a], 0, 8);
    const size_t element = qam::grid_format_size(grid->format);
    const size_t sx = size_t(size[0]), sy = size_t(size[1]);
    for (int32_t k = 0; k < extent[2]; k++)
      for (int32_t j = 0; j < extent[1]; j++) {
        size_t y = size_t(item->origin[1] + j);
        if (c->flip) y = sy - 1 - y;
        const size_t row = (size_t(item->origin[2] + k) * sy + y) * sx + size_t(item->origin[0]);
        for (int32_t i = 0; i < extent[0]; i++) {
          const int32_t l[3] = {i, j, k};
          const int32_t a = l[c->axes[0]], b = l[c->axes[1]], cc = l[c->axes[2]];
          const int n = a * 64 + b * 8 + cc;
          if (!accept(row + size_t(i), leaf->values + size_t(n) * element)) continue;
          qam::mask_set(leaf->value_mask, n);
          const int32_t local[3] = {a, b, cc};
          for (size_t d = 0; d < 3; d++) {
            leaf->bbox_min[d] = std::min(leaf->bbox_min[d], local[d]);
            leaf->bbox_max[d] = std::max(leaf->bbox_max[d], local[d]);
          }
          leaf->voxel_count++;
        }
      }
  }
  qts::event_counter_done(&c->done);
}

}  // namespace

void work_add(Tree_Build_Context* context, std::vector<Work_Item>* list, uint32_t x, uint32_t y, uint32_t z,
              int32_t component) {
  list->push_back(Work_Item{context, {int32_t(x), int32_t(y), int32_t(z)}, component, nullptr});
}

void fill_scalar_leaves_job(void* data, int) {
  auto* item = static_cast<Work_Item*>(data);
  const Tree_Build_Context* c = item->context;
  const size_t channel = size_t(item->component);
  const float threshold = half_float(c->thresholds[channel]);
  const float scale = half_float(c->scales[channel]);
  fill_leaf(item, c->grids[channel], c->size, [&](size_t texel, uint8_t* out) {
    const float v = half_float(c->voxels[texel][channel]);
    if (!(v > threshold)) return false;  // NaN stays inactive
    const uint16_t h = half_bits(half_float(half_bits(v - threshold)) * scale);
    std::memcpy(out, &h, 2);
    return true;
  });
}

void fill_vector_leaves_job(void* data, int) {
  auto* item = static_cast<Work_Item*>(data);
  const Tree_Build_Context* c = item->context;
  fill_leaf(item, c->grids[4], c->velocity_size, [&](size_t texel, uint8_t* out) {
    std::memcpy(out, c->velocities[texel].data(), 6);
    return true;
  });
}

void fill_component_leaves_job(void* data, int) {
  auto* item = static_cast<Work_Item*>(data);
  const Tree_Build_Context* c = item->context;
  const size_t component = size_t(item->component);
  fill_leaf(item, c->grids[5 + component], c->velocity_size, [&](size_t texel, uint8_t* out) {
    std::memcpy(out, &c->velocities[texel][component], 2);
    return true;
  });
}

namespace {

int64_t product(const std::array<int32_t, 3>& v) { return int64_t(v[0]) * v[1] * v[2]; }

constexpr size_t VDB_JOB_BATCH = 1024;

// Links one finished leaf into `grid` at the index-space origin of its item.
// False when a tree node cannot be had; an occupied slot keeps its leaf and
// the new one is released.
bool insert_leaf(const Tree_Build_Context& c, Work_Item& item, qam::Grid* grid) {
  qam::Leaf_Node* leaf = item.leaf;
  item.leaf = nullptr;
  const int32_t p[3] = {item.origin[c.axes[0]], item.origin[c.axes[1]], item.origin[c.axes[2]]};
  qam::Upper_Node* upper = qam::grid_find_node(grid, heap_allocator(), p);
  const int upper_slot = ((p[0] >> 7) & 31) * 1024 + ((p[1] >> 7) & 31) * 32 + ((p[2] >> 7) & 31);
  qam::Lower_Node* lower = upper != nullptr ? qam::node_find_child(upper, upper_slot, heap_allocator()) : nullptr;
  const int slot = ((p[0] >> 3) & 15) * 256 + ((p[1] >> 3) & 15) * 16 + ((p[2] >> 3) & 15);
  if (lower == nullptr || qam::mask_test(lower->child_mask, slot)) {
    leaf->~Leaf_Node();
    context().allocator.free(leaf, sizeof(qam::Leaf_Node));  // its values stay with the arena
    return lower != nullptr;
  }
  qam::mask_set(lower->child_mask, slot);
  lower->children[slot] = leaf;
  bool empty = false;
  for (size_t a = 0; a < 3; a++) empty |= leaf->bbox_min[a] > leaf->bbox_max[a];
  if (!empty)
    for (size_t a = 0; a < 3; a++) {
      grid->bbox_min[a] = std::min(grid->bbox_min[a], p[a] + leaf->bbox_min[a]);
      grid->bbox_max[a] = std::max(grid->bbox_max[a], p[a] + leaf->bbox_max[a]);
    }
  grid->voxel_count += leaf->voxel_count;
  return true;
}

}  // namespace

bool build_trees(Tree_Build_Context* c, const Tree_Build_Input& in, qts::Context* tasks, Timings* timings) {
  const std::array<int32_t, 3>& db = in.blocks;
  const std::array<int32_t, 3>& vb = in.velocity_blocks;
  const int32_t u = std::max(in.upscale, 1);
  const bool any_scalar = c->grids[0] || c->grids[1] || c->grids[2] || c->grids[3];
  const bool velocity = in.export_velocity && (in.single_velocity_grid ? c->grids[4] != nullptr
                                                                        : c->grids[5] && c->grids[6] && c->grids[7]);

  // The masks and texels must cover what the items will read.
  if ((any_scalar && (int64_t(in.mask.size()) < product(db) || int64_t(c->voxels.size()) < product(c->size))) ||
      (velocity &&
       (int64_t(in.velocity_mask.size()) < product(vb) || int64_t(c->velocities.size()) < product(c->velocity_size)))) {
    qlog::error("VDB export: the read-back arrays are smaller than the textures");
    return false;
  }

  std::vector<Work_Item> scalar, vectors;
  for (int32_t bz = 0; bz < vb[2]; bz++)
    for (int32_t by = 0; by < vb[1]; by++)
      for (int32_t bx = 0; bx < vb[0]; bx++) {
        if (velocity) {
          const int32_t y = c->flip ? vb[1] - 1 - by : by;
          if (in.velocity_mask[size_t((int64_t(bz) * vb[1] + y) * vb[0] + bx)] != 0) {
            work_add(c, &vectors, uint32_t(8 * bx), uint32_t(8 * by), uint32_t(8 * bz), 0);
            if (!in.single_velocity_grid) {
              work_add(c, &vectors, uint32_t(8 * bx), uint32_t(8 * by), uint32_t(8 * bz), 1);
              work_add(c, &vectors, uint32_t(8 * bx), uint32_t(8 * by), uint32_t(8 * bz), 2);
            }
          }
        }
        if (!any_scalar) continue;
        for (int32_t sz = 0; sz < u; sz++)
          for (int32_t sy = 0; sy < u; sy++)
            for (int32_t sx = 0; sx < u; sx++) {
              const int32_t x = u * bx + sx, y = u * by + sy, z = u * bz + sz;
              if (x >= db[0] || y >= db[1] || z >= db[2]) continue;
              const int32_t my = c->flip ? db[1] - 1 - y : y;
              const uint8_t m = in.mask[size_t((int64_t(z) * db[1] + my) * db[0] + x)];
              const uint32_t ox = uint32_t(8 * x), oy = uint32_t(8 * y), oz = uint32_t(8 * z);
              const bool visible = (m & 9) != 0;  // smoke or flames
              if ((m & 1) && c->grids[0]) work_add(c, &scalar, ox, oy, oz, 0);
              if ((m & 2) && visible && c->grids[1]) work_add(c, &scalar, ox, oy, oz, 1);
              if ((m & 4) && visible && c->grids[2]) work_add(c, &scalar, ox, oy, oz, 2);
              if ((m & 8) && c->grids[3]) work_add(c, &scalar, ox, oy, oz, 3);
            }
      }

  // Every item exists before the first job runs: the jobs hold pointers
  // into the lists. The jobs go to the queue a batch at a time, since the
  // task queue shifts its whole array on every job it hands out and a
  // frame may have over a hundred thousand.
  const size_t total = scalar.size() + vectors.size();
  for (size_t first = 0; first < total; first += VDB_JOB_BATCH) {
    const size_t last = std::min(total, first + VDB_JOB_BATCH);
    c->done.event.ctx = tasks;
    c->done.count = int64_t(last - first);
    for (size_t i = first; i < last; i++) {
      if (i < scalar.size())
        qts::queue(tasks, fill_scalar_leaves_job, &scalar[i]);
      else
        qts::queue(tasks, in.single_velocity_grid ? fill_vector_leaves_job : fill_component_leaves_job,
                   &vectors[i - scalar.size()]);
    }
    qts::event_wait_counter(&c->done);
  }
  if (timings != nullptr) timings_lap(timings, "Tree Build - Fill");

  bool ok = true;
  for (Work_Item& item : scalar) {
    if (item.leaf == nullptr) {
      ok = false;
      continue;
    }
    ok &= insert_leaf(*c, item, c->grids[size_t(item.component)]);
  }
  for (Work_Item& item : vectors) {
    if (item.leaf == nullptr) {
      ok = false;
      continue;
    }
    ok &= insert_leaf(*c, item, in.single_velocity_grid ? c->grids[4] : c->grids[5 + size_t(item.component)]);
  }
  if (timings != nullptr) timings_lap(timings, "Tree Build - Insert");
  if (!ok) qlog::error("VDB export: out of memory while building the grids");
  return ok;
}

// ---------------------------------------------------------------- transforms

Vdb_Axes vdb_coordinate_axes(flamelux_simulator::CoordinateSystem system) {
  using C = flamelux_simulator::CoordinateSystem;
  switch (system) {
    case C::Y_Up_Left_Handed: return {{0, 2, 1}, false};
    case C::Y_Up_Right_Handed: return {{0, 2, 1}, true};
    case C::Z_Up_Left_Handed: return {{0, 1, 2}, true};
    case C::Z_Up_Right_Handed: return {{0, 1, 2}, false};
  }
  return {{0, 1, 2}, false};
}

double vdb_length_unit_factor(flamelux_simulator::Length_Units units) {
  using L = flamelux_simulator::Length_Units;
  switch (units) {
    case L::Millimeters: return 1000.0;
    case L::Centimeters: return 100.0;
    case L::Inches: return 39.3701;
    case L::Feet: return 3.28084;
    case L::Meters: return 1.0;
  }
  return 1.0;
}

namespace {

// Determinant of the 3 × 3 left when row r and column c are struck out.
double minor3(const Vdb_Matrix& m, int r, int c) {
  double e[3][3];
  for (int i = 0, ii = 0; i < 4; i++) {
    if (i == r) continue;
    for (int j = 0, jj = 0; j < 4; j++) {
      if (j == c) continue;
      e[ii][jj++] = m[size_t(i)][size_t(j)];
    }
    ii++;
  }
  return e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) - e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
         e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
}

Vdb_Matrix multiply(const Vdb_Matrix& a, const Vdb_Matrix& b) {
  Vdb_Matrix r{};
  for (size_t i = 0; i < 4; i++)
    for (size_t j = 0; j < 4; j++)
      for (size_t k = 0; k < 4; k++) r[i][j] += a[i][k] * b[k][j];
  return r;
}

Vdb_Matrix diagonal(double x, double y, double z) {
  Vdb_Matrix r{};
  r[0][0] = x;
  r[1][1] = y;
  r[2][2] = z;
  r[3][3] = 1;
  return r;
}

bool finite(const Vdb_Matrix& m) {
  for (const auto& row : m)
    for (double v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

bool volume_transform_matrix(const Vdb_Matrix& m, Vdb_Matrix* out) {
  Vdb_Matrix cofactor{};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) cofactor[size_t(r)][size_t(c)] = ((r + c) % 2 ? -1.0 : 1.0) * minor3(m, r, c);
  double det = 0;
  for (size_t c = 0; c < 4; c++) det += m[0][c] * cofactor[0][c];
  if (det == 0 || !std::isfinite(det)) return false;
  Vdb_Matrix inverse{};
  for (size_t r = 0; r < 4; r++)
    for (size_t c = 0; c < 4; c++) inverse[r][c] = cofactor[c][r] / det;  // the adjugate is the transpose
  if (!finite(inverse)) return false;
  *out = inverse;
  return true;
}

bool vdb_grid_transform(double voxel, const flamelux_simulator::Simulation_Context& sim, const Vdb_Axes& axes,
                        double unit_factor, const Vdb_Matrix* import_matrix, Vdb_Matrix* out) {
  const auto& a = axes.axes;
  // Column vectors here; transposed into the grid's rows at the end. Readers
  // of the file take index point i for the centre of voxel i, and the
  // simulation's voxel i spans i·d − zero to (i + 1)·d − zero: the map
  // carries index i to (i + ½)·d − zero, so that the volume sits where the
  // simulation's particles and meshes are. The mirrored axis counts its
  // voxels from the far side, whose centres lie ½·d inside it as well.
  Vdb_Matrix f = diagonal(voxel, voxel, voxel);
  for (size_t j = 0; j < 3; j++) f[a[j]][3] = -double(sim.zero_position_in_units[j]) * unit_factor + 0.5 * voxel;
  if (axes.mirror)
    f[a[1]][3] = (double(sim.zero_position_in_units[1]) - double(sim.voxel_size) * double(sim.num_voxels[1])) *
                     unit_factor +
                 0.5 * voxel;

  if (import_matrix != nullptr) {
    // N(q) = A(u · M⁻¹(A⁻¹(q) / u)), A the change to the exported axes.
    Vdb_Matrix change{};
    for (size_t i = 0; i < 3; i++) change[i][a[i]] = (axes.mirror && a[i] == 1) ? -1.0 : 1.0;
    change[3][3] = 1;
    Vdb_Matrix change_inverse, import_inverse;
    if (!volume_transform_matrix(change, &change_inverse) || !volume_transform_matrix(*import_matrix, &import_inverse))
      return false;
    const double u = unit_factor;
    const Vdb_Matrix n = multiply(
        multiply(multiply(change, diagonal(u, u, u)), import_inverse),
        multiply(diagonal(1 / u, 1 / u, 1 / u), change_inverse));
    f = multiply(n, f);
  }
  if (!finite(f)) return false;
  for (size_t r = 0; r < 4; r++)
    for (size_t c = 0; c < 4; c++) (*out)[r][c] = f[c][r];
  return true;
}

Vdb_Channel_Remap vdb_channel_remap(const nodes::Node_Export_VDB& node) {
  Vdb_Channel_Remap r;
  const graph::Min_Max_Float ranges[4] = {node.density_range, node.temperature_range, node.fuel_range,
                                          node.flames_range};
  for (size_t c = 0; c < 4; c++) {
    if (!node.remap_values) {
      r.thresholds[c] = half_bits(float(node.threshold));
      r.scales[c] = half_bits(1.0f);
      continue;
    }
    r.thresholds[c] = half_bits(float(ranges[c].min));
    const Imath::half scale(float(1.0 / (ranges[c].max - ranges[c].min)));
    if (scale.isFinite()) {
      r.scales[c] = scale.bits();
    } else {
      r.scales[c] = half_bits(1.0f);
      r.unscaled |= 1u << c;
    }
  }
  return r;
}

}  // namespace flamelux2
