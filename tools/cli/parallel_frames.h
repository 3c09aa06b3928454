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

}  // namespace facefit::cli
