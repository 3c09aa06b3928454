#include "cli/parallel_frames.h"

#include "cli/progress_bar.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace facefit::cli {
namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};

}  // namespace

void for_each_in_parallel(std::size_t count, int workers, const std::string& label,
                          const std::function<void(int worker, std::size_t index)>& task) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> failed{false};
  // Per worker: the index it failed on and why; the lowest index is reported, as one thread would.
  std::vector<std::pair<std::size_t, std::exception_ptr>> errors(static_cast<std::size_t>(workers));
  std::mutex mutex;
  std::condition_variable finished;
  int running = workers;

  const auto work = [&](int worker) {
    std::size_t index = next++;
    try {
      for (; index < count && !failed; index = next++) {
        task(worker, index);
        ++done;
      }
    } catch (...) {
      errors[static_cast<std::size_t>(worker)] = {index, std::current_exception()};
      failed = true;
    }
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    finished.notify_one();
  };

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  for (int worker = 0; worker < workers; ++worker) {
    threads.emplace_back(work, worker);
  }
  ProgressBar bar(label, count);
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, kRedrawInterval, [&] { return running == 0; })) {
      bar.draw(done);
    }
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  bar.finish();
  const std::pair<std::size_t, std::exception_ptr>* first = nullptr;
  for (const auto& error : errors) {
    if (error.second && (first == nullptr || error.first < first->first)) {
      first = &error;
    }
  }
  if (first != nullptr) {
    std::rethrow_exception(first->second);
  }
}

}  // namespace facefit::cli
