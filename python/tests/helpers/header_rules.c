/*
 * Prints what the public header states, for checking the Python binding's own copies against it.
 *
 *   header_rules
 *
 * One line per fact: "version MAJOR.MINOR.PATCH", "size NAME VALUE" for the record's named sizes, then "status CODE NAME" for
 * the codes -1..8, with the name FIT_StatusName gives (FIT_UNKNOWN_STATUS for codes the header
 * does not define), then "orthographic FX FY CX CY RESULT" for a few cameras, then
 * "fitted CASE RESULT" for FIT_FrameWasFitted on the unfitted answer changed in one place (the
 * test in python/tests names the same cases).
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "facefit.h"

/* The unfitted answer with output float `index` (pose, identity, expression in record order; -1
 * for none) set to `value`. */
static void print_fitted(const char* name, int index, float value) {
  FitFrame frame;
  float* outputs = frame.pose;
  int i;
  memset(&frame, 0, sizeof frame);
  for (i = 0; i < 4; ++i) {
    frame.pose[5 * i] = 1.0f;
  }
  if (index >= 0) {
    outputs[index] = value;
  }
  printf("fitted %s %d\n", name, FIT_FrameWasFitted(&frame));
}

int main(void) {
  static const float cameras[][4] = {
      {500.0f, 500.0f, 0.0f, 0.0f},     {500.0f, 501.0f, 0.0f, 0.0f},
      {500.0f, 500.0f, 320.0f, 0.0f},   {500.0f, 500.0f, 0.0f, 1.0f},
      {500.0f, 500.0f, 320.0f, 240.0f},
  };
  int status;
  size_t c;
  printf("version %d.%d.%d\n", FACEFIT_VERSION_MAJOR, FACEFIT_VERSION_MINOR,
         FACEFIT_VERSION_PATCH);
  printf("size FIT_FRAME_POINT_COUNT %d\n", FIT_FRAME_POINT_COUNT);
  printf("size FIT_POSE_SIZE %d\n", FIT_POSE_SIZE);
  printf("size FIT_IDENTITY_COUNT %d\n", FIT_IDENTITY_COUNT);
  printf("size FIT_EXPRESSION_COUNT %d\n", FIT_EXPRESSION_COUNT);
  for (status = -1; status <= 8; ++status) {
    printf("status %d %s\n", status, FIT_StatusName(status));
  }
  for (c = 0; c < sizeof cameras / sizeof cameras[0]; ++c) {
    const float* k = cameras[c];
    printf("orthographic %g %g %g %g %d\n", k[0], k[1], k[2], k[3],
           FIT_IsScaledOrthographic(k[0], k[1], k[2], k[3]));
  }
  printf("orthographic nan nan 0 0 %d\n", FIT_IsScaledOrthographic(NAN, NAN, 0.0f, 0.0f));
  print_fitted("unfitted_answer", -1, 0.0f);
  print_fitted("negative_zero_identity", FIT_POSE_SIZE + 7, -0.0f);
  print_fitted("translated_pose", 12, 1.0f);
  print_fitted("nan_in_pose", 5, NAN);
  print_fitted("tiny_expression", FIT_POSE_SIZE + FIT_IDENTITY_COUNT + 47, 1e-30f);
  return 0;
}
