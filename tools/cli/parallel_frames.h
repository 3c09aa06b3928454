#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace facefit::cli {

// Runs task(worker, index) once for every index in 0..count-1 on `workers` threads. Worker w runs
// on one thread only, so state kept per worker (a fitter handle) is never shared. The indices are
// handed out in increasing order as workers become free; tasks write their results by index, so
// the output order is the input order whatever the timing.
//
// While the work runs, a progress bar labelled `label` is drawn on stderr when stderr is a
// terminal and the work is long (more than 100 items, or still running after a second).
// The first exception a task throws stops the handing out of further indices and is rethrown
// here once every thread has finished.
void for_each_in_parallel(std::size_t count, int workers, const std::string& label,
                          const std::function<void(int worker, std::size_t index)>& task);

// As for_each_in_parallel, and deliver(index) runs on the calling thread for every index in
// increasing order, as soon as task(index) and every earlier delivery have finished. Task `index`
// starts only once delivery `index - window` has finished, so at most `window` results exist at
// once: the caller can keep them in `window` slots, slot index % window. The first exception
// from a task or a delivery stops the work; the results before it are all delivered.
void for_each_in_order(std::size_t count, int workers, std::size_t window, const std::string& label,
                       const std::function<void(int worker, std::size_t index)>& task,
                       const std::function<void(std::size_t index)>& deliver);

// The number of threads to fit `frame_count` frames with when `requested` were asked for (0: one
// per core): never more than the frames, nor than kThreadsPerCore per core (each thread holds a
// fitter, a copy of the model, and more threads than cores only share them), and at least one.
constexpr int kThreadsPerCore = 2;
int fit_thread_count(int requested, std::size_t frame_count, unsigned cores);

}  // namespace facefit::cli
