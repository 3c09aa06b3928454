"""Times the Python package's batch routes on synthesised frames of a model: Fitter.fit in a loop
against one Fitter.fit_many call, and the Dask example (python/examples/dask_frames.py) on
LocalClusters of the given worker counts.

    PYTHONPATH=python FACEFIT_LIBRARY=build/release/libfacefit.so \\
        python3 bench/python_batch_fits.py --model sfm.bin --frames 20000 --workers 1 8

The frames are the model's landmarks for random heads (identity and expression) and poses
(yaw, pitch and roll within 20 degrees, 1280 x 720 pixels, fx = 1000) with half a pixel of
noise. Each figure is the best of --repeats runs; the Dask figures exclude starting the cluster,
which is printed apart.
"""

from __future__ import annotations

import argparse
import os
import sys
import threading
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python" / "tests"))
sys.path.insert(0, str(HERE.parent / "python" / "examples"))

import dask_frames  # noqa: E402
import facefit  # noqa: E402
import synthetic  # noqa: E402

CAMERA = (1000.0, 1000.0, 640.0, 360.0)
# A frontal face of a model with y up and z out of the face (the public model, the built-in one).
FRONTAL = np.diag([1.0, -1.0, -1.0])


def synthesised_frames(model: facefit.FaceModel, count: int, depth: float,
                       seed: int) -> tuple[np.ndarray, np.ndarray]:
    rng = np.random.default_rng(seed)
    identity_columns = int(np.count_nonzero(np.abs(model.identity_basis).sum(axis=0)))
    expression_columns = int(np.count_nonzero(np.abs(model.expression_basis).sum(axis=0)))
    points = np.empty((count, 122, 2), dtype=np.float32)
    for index in range(count):
        identity = np.zeros(100)
        identity[:identity_columns] = rng.normal(size=identity_columns) * 0.7
        expression = np.zeros(48)
        expression[:expression_columns] = rng.uniform(0.0, 0.5, size=expression_columns)
        rotation = FRONTAL @ synthetic.rotation(*np.radians(rng.uniform(-20, 20, size=3)))
        translation = np.array([0.0, 0.0, depth]) + rng.uniform(-0.1, 0.1, size=3) * depth
        frame = synthetic.frame_points(model, rotation, translation, CAMERA, identity,
                                       expression)
        points[index] = frame + rng.normal(scale=0.5, size=frame.shape)
    return points, np.tile(np.float32(CAMERA), (count, 1))


def best_of(repeats: int, run) -> float:
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--model", required=True)
    parser.add_argument("--frames", type=int, default=20000)
    parser.add_argument("--loop-frames", type=int, default=2000,
                        help="frames for the fit-against-fit_many comparison")
    parser.add_argument("--depth", type=float, default=600.0, help="model units to the face")
    parser.add_argument("--workers", type=int, nargs="*", default=[1, 8])
    parser.add_argument("--threads", type=int, nargs="*", default=[],
                        help="also fit the loop frames on this many threads, a Fitter each")
    parser.add_argument("--partition-size", type=int, default=500)
    parser.add_argument("--repeats", type=int, default=3)
    arguments = parser.parse_args()

    print(f"load average before: {os.getloadavg()}, {os.cpu_count()} processors")
    model = facefit.read_model(arguments.model)
    start = time.perf_counter()
    points, intrinsics = synthesised_frames(model, arguments.frames, arguments.depth, seed=1)
    print(f"{arguments.frames} frames synthesised in {time.perf_counter() - start:.1f} s")

    with facefit.Fitter(arguments.model) as fitter:
        count = min(arguments.loop_frames, arguments.frames)
        # Alternated, so a change in the machine's load falls on both alike.
        loops, batches = [], []
        for _ in range(arguments.repeats):
            loops.append(best_of(1, lambda: [
                fitter.fit(points[i], *intrinsics[i]) for i in range(count)]))
            batches.append(best_of(1, lambda: fitter.fit_many(points[:count],
                                                              intrinsics[:count])))
        loop, batch = min(loops), min(batches)
        print(f"fit in a loop: {1e3 * loop / count:.3f} ms per frame; fit_many: "
              f"{1e3 * batch / count:.3f} ms per frame ({count} frames)")
        one_process = best_of(1, lambda: fitter.fit_many(points, intrinsics))
        accepted = int(fitter.fit_many(points[:count], intrinsics[:count]).accepted.sum())
        print(f"fit_many, one process: {one_process:.2f} s for {arguments.frames} frames "
              f"({accepted} of the first {count} fitted)")

        for threads in arguments.threads:
            fitters = [facefit.Fitter(arguments.model) for _ in range(threads)]
            shares = np.array_split(np.arange(count), threads)

            def run_threads() -> None:
                running = [threading.Thread(target=f.fit_many,
                                            args=(points[share], intrinsics[share]))
                           for f, share in zip(fitters, shares)]
                for thread in running:
                    thread.start()
                for thread in running:
                    thread.join()
            threaded = best_of(arguments.repeats, run_threads)
            print(f"fit_many on {threads} threads, a Fitter each: {threaded:.2f} s for {count} "
                  f"frames ({1e3 * threaded / count:.3f} ms per frame)")
            for opened in fitters:
                opened.close()

        for workers in arguments.workers:
            start = time.perf_counter()
            with dask_frames.local_client(workers) as client:
                started = time.perf_counter() - start
                run = best_of(arguments.repeats, lambda: dask_frames.fit_on_cluster(
                    client, fitter, points, intrinsics, arguments.partition_size))
            print(f"Dask, {workers} worker processes: {run:.2f} s for {arguments.frames} frames "
                  f"({1e3 * run / arguments.frames:.3f} ms per frame; cluster start "
                  f"{started:.1f} s)")
    print(f"load average after: {os.getloadavg()}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
