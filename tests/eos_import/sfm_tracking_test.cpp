// The tracking fitter with the Surrey Face Model (its localised expressions, as the default model
// has them) on synthesised talking heads whose jaw opens and closes (talking_head.h): as on the
// synthetic model, it follows the truth more closely than independent fits.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "eos_import/sfm_fixture.h"
#include "support/talking_head_runs.h"

namespace facefit::testing {
namespace {

TEST(SfmTrackingTest, FollowsATalkingHeadCloserToTheTruthThanIndependentFits) {
  const std::vector<std::string>& names = imported_sfm().expression_names;
  const auto jaw_open = std::find(names.begin(), names.end(), "jawOpen");
  ASSERT_NE(jaw_open, names.end());
  tools::TalkingHeadSettings head;
  head.units_per_cm = 10.0;  // millimetres
  head.moving_expression = static_cast<int>(jaw_open - names.begin());
  const TalkingHeadRun run = fit_talking_heads(sfm_model(), head, {3.0, 1.0}, 6, 60, 20);
  const SequenceErrors& single = run.single_frame;
  const SequenceErrors& tracking = run.tracking;
  print_errors(run, "mm");
  EXPECT_EQ(single.refused, 0);
  EXPECT_EQ(tracking.refused, 0);
  EXPECT_LT(tracking.rotation_degrees, single.rotation_degrees);
  EXPECT_LT(tracking.translation, single.translation);
  EXPECT_LT(tracking.expression_rms, single.expression_rms);
  EXPECT_LT(tracking.identity_rms, single.identity_rms);
}

}  // namespace
}  // namespace facefit::testing
