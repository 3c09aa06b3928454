#include "cli/parallel_frames.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace facefit::cli {
namespace {

// Below either bound the work ends before a bar would tell anyone anything.
constexpr std::size_t kLongWorkItems = 100;
constexpr std::chrono::milliseconds kLongWorkTime{1000};
constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr int kBarWidth = 40;

class ProgressBar {
 public:
  ProgressBar(std::string label, std::size_t total)
      : label_(std::move(label)),
        total_(total),
        enabled_(::isatty(STDERR_FILENO) == 1),
        start_(std::chrono::steady_clock::now()),
        last_draw_(start_) {}

  // Redraws at most every kRedrawInterval.
  void draw(std::size_t done) {
    const auto now = std::chrono::steady_clock::now();
    if (!enabled_ || !(total_ > kLongWorkItems || now - start_ > kLongWorkTime) ||
        (drawn_ && now - last_draw_ < kRedrawInterval && done < total_)) {
      return;
    }
    const auto filled = static_cast<int>(kBarWidth * done / (total_ == 0 ? 1 : total_));
    std::fprintf(stderr, "\r%s [%-*s] %zu/%zu", label_.c_str(), kBarWidth,
                 std::string(static_cast<std::size_t>(filled), '#').c_str(), done, total_);
    std::fflush(stderr);
    drawn_ = true;
    last_draw_ = now;
  }

  // Clears the bar's line so that what follows on stderr starts on a clean line.
  void finish() {
    if (drawn_) {
      std::fprintf(stderr, "\r\033[K");
      std::fflush(stderr);
    }
  }

 private:
  std::string label_;
  std::size_t total_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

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
  window = std::max<std::size_t>(window, 1);
  OrderedWork work;
  work.done.assign(window, false);
  work.running = workers;

  const auto run_worker = [&](int worker) {
    std::unique_lock<std::mutex> lock(work.mutex);
    while (true) {
      work.changed.wait(lock, [&] {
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
      work.done[slot] = false;
      ++work.delivered;
      work.changed.notify_all();
    }
    work.stopping = true;
    work.changed.notify_all();
  }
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
  const std::size_t limit =
      std::min({wanted, frame_count, available * static_cast<std::size_t>(kThreadsPerCore)});
  return static_cast<int>(std::max<std::size_t>(limit, 1));
}

}  // namespace facefit::cli
