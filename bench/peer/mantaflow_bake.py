"""Bakes a burning sphere with Blender's Mantaflow gas solver and prints the
wall and CPU time per frame, for the side-by-side comparison with the
project's solver step (bench/peer/compare.sh).

Run by hand, not in CI:
  blender -b -t N --factory-startup --python mantaflow_bake.py -- --res 64 --frames 48

The scene matches BM_SolverStep's: a 2 x 2 x 2 gas domain of `res`
divisions, a sphere flow source of smoke and fire (fuel) as inflow, noise
off, one time step per frame, REPLAY cache (each frame is simulated when the
scene reaches it). The first frame (the solver's set-up) is left out of the
figures.
"""

import argparse
import os
import sys
import tempfile
import time

import bpy


def arguments():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    p = argparse.ArgumentParser(prog="mantaflow_bake.py")
    p.add_argument("--res", type=int, default=64, help="domain divisions along its longest side")
    p.add_argument("--frames", type=int, default=48, help="frames to simulate")
    return p.parse_args(argv)


def build_scene(res, frames, cache_dir):
    bpy.ops.object.select_all(action="SELECT")
    bpy.ops.object.delete()
    scene = bpy.context.scene
    scene.frame_start = 1
    scene.frame_end = frames

    bpy.ops.mesh.primitive_cube_add(size=2.0, location=(0.0, 0.0, 0.0))
    domain = bpy.context.active_object
    domain.name = "Domain"
    mod = domain.modifiers.new("Fluid", "FLUID")
    mod.fluid_type = "DOMAIN"
    d = mod.domain_settings
    d.domain_type = "GAS"
    d.resolution_max = res
    d.use_adaptive_timesteps = False
    d.timesteps_min = 1
    d.timesteps_max = 1
    d.use_noise = False
    d.use_adaptive_domain = False
    d.cache_type = "REPLAY"
    d.cache_directory = cache_dir
    d.cache_frame_start = 1
    d.cache_frame_end = frames

    bpy.ops.mesh.primitive_uv_sphere_add(radius=0.25, location=(0.0, 0.0, -0.6))
    flow = bpy.context.active_object
    flow.name = "Emitter"
    mod = flow.modifiers.new("Fluid", "FLUID")
    mod.fluid_type = "FLOW"
    f = mod.flow_settings
    f.flow_type = "BOTH"
    f.flow_behavior = "INFLOW"
    f.fuel_amount = 1.0
    return scene


def main():
    args = arguments()
    with tempfile.TemporaryDirectory(prefix="mantaflow_bake_") as cache_dir:
        scene = build_scene(args.res, args.frames, cache_dir)
        walls, cpus = [], []
        for frame in range(1, args.frames + 1):
            w0, c0 = time.perf_counter(), time.process_time()
            scene.frame_set(frame)
            walls.append(time.perf_counter() - w0)
            cpus.append(time.process_time() - c0)
        timed = slice(1, None) if args.frames > 1 else slice(None)
        wall_ms = 1000.0 * sum(walls[timed]) / len(walls[timed])
        cpu_ms = 1000.0 * sum(cpus[timed]) / len(cpus[timed])
        cached = sum(len(files) for _, _, files in os.walk(cache_dir))
        print(f"mantaflow res={args.res} frames={args.frames} wall_ms_per_frame={wall_ms:.1f} cpu_ms_per_frame={cpu_ms:.1f} cache_files={cached}", flush=True)
        # A bake that simulated nothing would time only the scene update.
        if cached == 0:
            print("mantaflow: the bake wrote no cache files; the figures above time nothing", file=sys.stderr)
            sys.exit(1)


main()
