/*
 * Hands out indices to worker threads while the calling thread delivers the finished results in
 * index order. Both sides meet in one OrderedWork, guarded by its mutex and signalled by one
 * condition variable; tasks and deliveries run with the lock released. A worker marks its slot
 * done, and the caller delivers and frees that slot, which lets a further index start. A failure
 * stops the handing out, and the caller rethrows it after joining the threads.
 */
#include "cli/parallel_frames.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cli/progress_bar.h"
#include "cli/temporary_files.h"

namespace facefit::cli {
namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};

// What the workers and the delivering thread share, under `mutex`.
struct OrderedWork {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;       // the next index to hand out
  std::size_t delivered = 0;  // indices below this are delivered
  std::vector<bool> done;     // per slot: its task finished
  bool stopping = false;
  std::size_t failed_index = 0;
  std::exception_ptr failure;  // of the lowest failing index
  int running = 0;

  // Called with `mutex` held. If task 5 fails and then task 3, the error of 3 is kept, so
  // deliveries 0 to 2 still go ahead and end there.
  void fail(std::size_t index, std::exception_ptr error) {
    if (!failure || index < failed_index) {
      failure = std::move(error);
      failed_index = index;
    }
    stopping = true;
  }
};

}  // namespace

void for_each_in_order(std::size_t count, int workers, std::size_t window, const std::string& label,
                       const std::function<void(int worker, std::size_t index)>& task,
                       const std::function<void(std::size_t index)>& deliver) {
  // A window of 0, as for_each_in_parallel passes for no items, would make the slot modulo divide
  // by zero.
  window = std::max<std::size_t>(window, 1);
  OrderedWork work;
  work.done.assign(window, false);
  work.running = workers;

  const auto run_worker = [&](int worker) {
    const EndingSignalsHeld held;  // the main thread takes Ctrl-C, between two deliveries
    std::unique_lock<std::mutex> lock(work.mutex);
    while (true) {
      work.changed.wait(lock, [&] {
        // With window 4 and 3 delivered, indices up to 6 may start; index 7 would share slot 3
        // with the undelivered index 3.
        return work.stopping || work.next >= count || work.next < work.delivered + window;
      });
      if (work.stopping || work.next >= count) {
        break;
      }
      const std::size_t index = work.next++;
      lock.unlock();
      std::exception_ptr error;
      try {
        task(worker, index);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error) {
        work.fail(index, error);
      } else {
        work.done[index % window] = true;
      }
      work.changed.notify_all();
    }
    --work.running;
    work.changed.notify_all();
  };

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  for (int worker = 0; worker < workers; ++worker) {
    threads.emplace_back(run_worker, worker);
  }
  ProgressBar bar(label, count);
  {
    std::unique_lock<std::mutex> lock(work.mutex);
    while (work.delivered < count) {
      const std::size_t slot = work.delivered % window;
      work.changed.wait_for(lock, kRedrawInterval, [&] {
        return work.done[slot] || (work.stopping && work.failed_index <= work.delivered) ||
               work.running == 0;
      });
      bar.draw(work.delivered);
      // Woken by the timeout or another slot: wait again, unless this index can no longer finish.
      if (!work.done[slot]) {
        if ((work.stopping && work.failed_index <= work.delivered) || work.running == 0) {
          break;
        }
        continue;
      }
      const std::size_t index = work.delivered;
      lock.unlock();
      std::exception_ptr error;
      try {
        deliver(index);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error) {
        work.fail(index, error);
        break;
      }
      // Cleared before the window moves on, or index + window would find its slot already marked
      // done.
      work.done[slot] = false;
      ++work.delivered;
      work.changed.notify_all();
    }
    work.stopping = true;
    work.changed.notify_all();
  }
  // The threads use this function's locals by reference, so they must end before it returns or
  // rethrows.
  for (std::thread& thread : threads) {
    thread.join();
  }
  bar.draw(work.delivered);
  bar.finish();
  if (work.failure) {
    std::rethrow_exception(work.failure);
  }
}

void for_each_in_parallel(std::size_t count, int workers, const std::string& label,
                          const std::function<void(int worker, std::size_t index)>& task) {
  for_each_in_order(count, workers, count, label, task, [](std::size_t) {});
}

int fit_thread_count(int requested, std::size_t frame_count, unsigned cores) {
  const std::size_t available = std::max(1u, cores);
  const std::size_t wanted = requested <= 0 ? available : static_cast<std::size_t>(requested);
  // For 16 requested, 100 frames and 4 cores this is min(16, 100, 8) = 8; no frames gives 0,
  // raised to 1 below.
  const std::size_t limit =
      std::min({wanted, frame_count, available * static_cast<std::size_t>(kThreadsPerCore)});
  return static_cast<int>(std::max<std::size_t>(limit, 1));
}

}  // namespace facefit::cli
