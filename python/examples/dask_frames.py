"""Fits a bag of frames on a dask.distributed cluster, one Fitter per worker process.

    python3 dask_frames.py --model face_model.bin --workers 8 frames.npz fits.npz

frames.npz holds `points` (N, 122, 2) and `intrinsics` (N, 4: fx, fy, cx, cy), pixels; fits.npz
receives the stacked results of Fitter.fit_many (pose, identity, expression, accepted, yaw,
pitch, roll, reprojection_rms_px), in the frames' order and identical to a fit in one process.

The Fitter is sent once to every worker (Client.scatter with broadcast): it pickles as its
model's path (or, made with Fitter.from_bytes, as the model's bytes) and each worker opens its own
copy. Each partition of the bag is fitted in one fit_many call. The same code runs on a real
cluster: give the scheduler's address instead of starting a LocalCluster (--scheduler
tcp://host:8786), with facefit installed on the workers and the model at the same path there, or
made with Fitter.from_bytes so that the workers need no file.
"""

from __future__ import annotations

import argparse
from typing import Any, Optional, Sequence

import dask.bag as db
import numpy as np
from distributed import Client, LocalCluster

import facefit

Frame = tuple[np.ndarray, np.ndarray]  # (122, 2) points, (4,) intrinsics


def fit_partition(frames: Sequence[Frame], fitter: facefit.Fitter) -> list[facefit.BatchFit]:
    """One fit_many call for a partition's frames (on a worker)."""
    points = np.stack([frame[0] for frame in frames])
    intrinsics = np.stack([frame[1] for frame in frames])
    return [fitter.fit_many(points, intrinsics)]


def concatenated(batches: Sequence[facefit.BatchFit]) -> dict[str, np.ndarray]:
    """The partitions' results as one set of stacked arrays, in the frames' order."""
    fields = ("pose", "identity", "expression", "accepted", "yaw", "pitch", "roll",
              "reprojection_rms_px")
    return {name: np.concatenate([getattr(batch, name) for batch in batches]) for name in fields}


def fit_on_cluster(client: Client, fitter: facefit.Fitter, points: np.ndarray,
                   intrinsics: np.ndarray, partition_size: int = 500) -> dict[str, np.ndarray]:
    """Fits every frame on the client's workers; the results as concatenated() gives them."""
    frames = list(zip(points, intrinsics))
    bag = db.from_sequence(frames, partition_size=partition_size)
    fitter_on_workers = client.scatter(fitter, broadcast=True)
    batches = bag.map_partitions(fit_partition, fitter_on_workers).compute()
    return concatenated(batches)


def local_client(workers: int) -> Client:
    """Worker processes with one thread each: a Fitter serves one thread at a time."""
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=":0")
    return Client(cluster)


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--model", required=True, help="the face model file")
    parser.add_argument("--workers", type=int, default=4, help="worker processes to start")
    parser.add_argument("--scheduler", help="a running cluster's scheduler address instead")
    parser.add_argument("--partition-size", type=int, default=500, help="frames per task")
    parser.add_argument("frames", help="npz file with points and intrinsics")
    parser.add_argument("output", help="npz file for the results")
    arguments = parser.parse_args(argv)

    with np.load(arguments.frames) as frames:
        points, intrinsics = frames["points"], frames["intrinsics"]
    client: Any = Client(arguments.scheduler) if arguments.scheduler else \
        local_client(arguments.workers)
    with client, facefit.Fitter(arguments.model) as fitter:
        results = fit_on_cluster(client, fitter, points, intrinsics, arguments.partition_size)
    np.savez(arguments.output, **results)
    print(f"{len(points)} frames, {int(results['accepted'].sum())} fitted")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
