#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "photo/subject_tracker.h"

namespace facefit::photo {
namespace {

struct Detections {
  std::vector<cv::Rect2d> boxes;
  std::vector<double> scores;
};

struct Expected {
  std::optional<int> face;
  bool new_track;
};

struct TrackCase {
  const char* name;
  std::vector<Detections> frames;
  std::vector<Expected> expected;  // one per frame
};

const cv::Rect2d kSubject(100, 100, 80, 80);
const cv::Rect2d kSubjectMoved(110, 104, 80, 80);  // a frame later: overlap 0.7
const cv::Rect2d kOther(400, 120, 90, 90);

class SubjectTrackerTest : public ::testing::TestWithParam<TrackCase> {};

TEST_P(SubjectTrackerTest, FollowsTheSubject) {
  const TrackCase& c = GetParam();
  TrackSettings settings;
  settings.max_missed_frames = 2;
  SubjectTracker tracker(settings);
  for (std::size_t frame = 0; frame < c.frames.size(); ++frame) {
    const TrackStep step = tracker.step(c.frames[frame].boxes, c.frames[frame].scores);
    EXPECT_EQ(step.face, c.expected[frame].face) << "frame " << frame;
    EXPECT_EQ(step.new_track, c.expected[frame].new_track) << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubjectTrackerTest,
    ::testing::Values(
        // The first frame takes the surest face; later frames the one overlapping it, even when
        // another face scores higher.
        TrackCase{"OverlapBeatsScore",
                  {{{kOther, kSubject}, {0.5, 2.0}}, {{kOther, kSubjectMoved}, {3.0, 0.2}}},
                  {{1, true}, {1, false}}},
        // A frame without the subject keeps the track; the other face is not taken while the
        // subject may come back, and the subject is found again by its last box.
        TrackCase{"ShortMissKeepsTheTrack",
                  {{{kSubject}, {1.0}}, {{kOther}, {2.0}}, {{kOther, kSubjectMoved}, {2.0, 0.1}}},
                  {{0, true}, {std::nullopt, false}, {1, false}}},
        // Missed for longer than allowed (a shot change), the surest face starts a new track.
        TrackCase{"LongMissStartsANewTrack",
                  {{{kSubject}, {1.0}}, {{kOther}, {2.0}}, {{kOther}, {2.0}}, {{kOther}, {2.0}}},
                  {{0, true}, {std::nullopt, false}, {std::nullopt, false}, {0, true}}},
        // Nothing detected: nothing followed, and the first face afterwards starts the track.
        TrackCase{"NoFaceYet",
                  {{{}, {}}, {{kOther, kSubject}, {0.3, 0.9}}},
                  {{std::nullopt, false}, {1, true}}}),
    [](const ::testing::TestParamInfo<TrackCase>& info) { return info.param.name; });

TEST(BoxOverlapTest, IsIntersectionOverUnion) {
  EXPECT_DOUBLE_EQ(box_overlap(kSubject, kSubject), 1.0);
  EXPECT_DOUBLE_EQ(box_overlap(kSubject, kOther), 0.0);
  // Half of each box shared: 0.5 / (2 - 0.5).
  EXPECT_DOUBLE_EQ(box_overlap(cv::Rect2d(0, 0, 10, 10), cv::Rect2d(5, 0, 10, 10)), 1.0 / 3.0);
}

TEST(SubjectTrackerTest, RejectsScoresThatDoNotMatchTheBoxes) {
  SubjectTracker tracker;
  EXPECT_THROW(tracker.step({kSubject}, {}), std::invalid_argument);
}

}  // namespace
}  // namespace facefit::photo
