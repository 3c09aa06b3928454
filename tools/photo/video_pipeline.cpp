/*
 * Runs each video frame through the face follower and on to the sink, either in a plain loop or
 * across threads. In the threaded form a reader queues one future per frame in reading order, the
 * calling thread takes them in that order and follows them, and a writer takes the followed frames
 * in the same order. Workers may finish searches and prepares in any order, since order is kept by
 * the queues of futures and not by the workers. The first error closes the queues and is rethrown
 * once the threads are joined.
 */
#include "photo/video_pipeline.h"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "photo/bounded_queue.h"

namespace facefit::photo {
namespace {

struct Followed {
  VideoFrame frame;
  FollowedFrame followed;
};

// A task for any worker; it is told which worker runs it, for the worker's own detector.
using Task = std::function<void(int worker)>;

void follow_on_one_thread(VideoFrames& frames, FaceFollower& follower,
                          const FollowedFrameSink& sink) {
  while (std::optional<VideoFrame> frame = frames.next()) {
    FollowedFrame followed = follower.follow(*frame);
    if (sink.prepare) {
      sink.prepare(*frame, followed);
    }
    sink.write(*frame, followed);
  }
}

// The first failure of any stage; it closes every queue, so every stage ends.
class PipelineFailure {
 public:
  // Keeps only the first error, because closing the queues can make other stages fail in turn and
  // those errors would hide the cause.
  template <typename... Queues>
  void record(std::exception_ptr error, Queues&... queues) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) {
        error_ = std::move(error);
      }
    }
    (queues.close(), ...);
  }
  // Reads the error without the lock, so it may be called only after the threads that record
  // failures have been joined.
  void rethrow() const {
    if (error_) {
      std::rethrow_exception(error_);
    }
  }

 private:
  std::mutex mutex_;
  std::exception_ptr error_;
};

// Runs `work` on a worker; its result (or its exception) arrives through the future. None when
// the pool has been closed.
template <typename Result, typename Work>
std::optional<std::future<Result>> submit(BoundedQueue<Task>& tasks, Work work) {
  // std::function needs a copyable target and a packaged_task can only be moved, so it is held
  // through a shared_ptr. The packaged_task also stores what the work throws in the future, which
  // keeps exceptions out of the worker's loop.
  auto task = std::make_shared<std::packaged_task<Result(int)>>(std::move(work));
  std::future<Result> result = task->get_future();
  if (!tasks.push([task](int worker) { (*task)(worker); })) {
    return std::nullopt;
  }
  return result;
}

// A future that already holds its value, so frames that need no worker pass through the same
// queues as those that do.
template <typename Result>
std::future<Result> ready(Result value) {
  std::promise<Result> promise;
  promise.set_value(std::move(value));
  return promise.get_future();
}

}  // namespace

void follow_video(VideoFrames& frames, FaceFollower& follower, int threads,
                  const FollowedFrameSink& sink) {
  if (threads <= 1) {
    follow_on_one_thread(frames, follower, sink);
    return;
  }
  // With 6 threads there are 4 workers, 10 futures at most in each ordered queue and room for 20
  // tasks; with 2 threads there is still one worker.
  const int worker_count = std::max(1, threads - 2);
  // Enough frames in flight to keep every worker busy while the follower waits for the oldest.
  const std::size_t in_flight = 2 * static_cast<std::size_t>(worker_count) + 2;
  BoundedQueue<Task> tasks(2 * in_flight);
  BoundedQueue<std::future<VideoFrame>> in_order(in_flight);
  BoundedQueue<std::future<Followed>> results(in_flight);
  PipelineFailure failure;
  const auto fail = [&] { failure.record(std::current_exception(), tasks, in_order, results); };

  std::vector<std::unique_ptr<DlibFaceDetector>> detectors;
  for (int worker = 0; worker < worker_count; ++worker) {
    detectors.push_back(std::make_unique<DlibFaceDetector>(follower.predictor()));
  }
  std::vector<std::thread> workers;
  for (int worker = 0; worker < worker_count; ++worker) {
    workers.emplace_back([&tasks, worker] {
      while (std::optional<Task> task = tasks.pop()) {
        (*task)(worker);
      }
    });
  }
  const auto search = [&](VideoFrame frame) {
    return [&, frame = std::move(frame)](int worker) mutable {
      const auto start = std::chrono::steady_clock::now();
      frame.detections = detectors[static_cast<std::size_t>(worker)]->detect(
          frame.grey, follower.settings().detection);
      frame.detection_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      // A captured variable is not moved implicitly on return, so without std::move the whole
      // frame would be copied.
      return std::move(frame);
    };
  };
  std::thread reader([&] {
    try {
      for (int count = 0;; ++count) {
        std::optional<VideoFrame> frame = frames.next();
        if (!frame) {
          break;
        }
        std::optional<std::future<VideoFrame>> next;
        // The schedule goes by the count of frames read here, not by the frame's index: a video
        // opened at frame 100 starts with count 0.
        if (detection_is_scheduled(follower.settings(), count, frame->cut)) {
          next = submit<VideoFrame>(tasks, search(std::move(*frame)));
        } else {
          next = ready(std::move(*frame));
        }
        if (!next || !in_order.push(std::move(*next))) {
          break;
        }
      }
    } catch (...) {
      fail();
    }
    in_order.finish();
  });
  std::thread writer([&] {
    try {
      while (std::optional<std::future<Followed>> next = results.pop()) {
        Followed result = next->get();
        sink.write(result.frame, result.followed);
      }
    } catch (...) {
      fail();
    }
  });

  try {
    while (std::optional<std::future<VideoFrame>> next = in_order.pop()) {
      // An exception from the search surfaces at this get(), on the calling thread; one from
      // prepare surfaces at the writer's get().
      Followed result{next->get(), {}};
      result.followed = follower.follow(result.frame);
      std::optional<std::future<Followed>> output;
      if (sink.prepare) {
        output = submit<Followed>(tasks, [&sink, result = std::move(result)](int) mutable {
          sink.prepare(result.frame, result.followed);
          return std::move(result);
        });
      } else {
        output = ready(std::move(result));
      }
      if (!output || !results.push(std::move(*output))) {
        break;
      }
    }
  } catch (...) {
    fail();
  }
  // The order matters: the writer ends only after results is finished, and tasks is finished last
  // because the reader and this thread submit to it and the writer waits for its work.
  results.finish();
  reader.join();
  writer.join();
  tasks.finish();
  for (std::thread& worker : workers) {
    worker.join();
  }
  failure.rethrow();
}

}  // namespace facefit::photo
