/*
 * Prints what the public header states, for checking the Python binding's own copies against it.
 *
 *   header_rules
 *
 * One line per fact: "size NAME VALUE" for the record's named sizes, then "status CODE NAME" for
 * the codes -1..8, with the name FIT_StatusName gives (FIT_UNKNOWN_STATUS for codes the header
 * does not define), then "orthographic FX FY CX CY RESULT" for a few cameras.
 */
#include <math.h>
#include <stdio.h>

#include "facefit.h"

int main(void) {
  static const float cameras[][4] = {
      {500.0f, 500.0f, 0.0f, 0.0f},     {500.0f, 501.0f, 0.0f, 0.0f},
      {500.0f, 500.0f, 320.0f, 0.0f},   {500.0f, 500.0f, 0.0f, 1.0f},
      {500.0f, 500.0f, 320.0f, 240.0f},
  };
  int status;
  size_t c;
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
  return 0;
}
