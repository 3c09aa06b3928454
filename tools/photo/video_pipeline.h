#pragma once

#include <functional>

#include "photo/face_follower.h"
#include "photo/video_frames.h"

// A video through a face follower, on one thread or as a pipeline of stages on several, with the
// same result either way: the follower is sequential by nature (each frame starts from the one
// before), but reading, the searches it makes in any case and the output are not.
//
// With more than one thread: one thread reads and decodes the frames and finds the cuts; a pool
// of `threads - 2` workers (at least one) searches ahead the frames the follower searches
// whatever came before (detection_is_scheduled), each worker with its own detector over the
// shared predictor, and prepares each followed frame's output (an overlay, say); the follower
// takes the frames in order on the calling thread; one more thread writes the outputs in order.
// Queues between the stages hold a few frames each, so memory does not grow with the video. A
// failure in any stage stops all of them and is thrown on the calling thread.
namespace facefit::photo {

// What becomes of each followed frame. `prepare` may run on any thread, for several frames at
// once (drawing, say); `write` runs on one thread, in frame order, after the frame's prepare.
struct FollowedFrameSink {
  std::function<void(VideoFrame& frame, FollowedFrame& followed)> prepare;
  std::function<void(VideoFrame& frame, FollowedFrame& followed)> write;
};

void follow_video(VideoFrames& frames, FaceFollower& follower, int threads,
                  const FollowedFrameSink& sink);

}  // namespace facefit::photo
