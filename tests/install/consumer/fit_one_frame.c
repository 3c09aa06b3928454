/*
 * A program built against an installed facefit, the way a user builds one: it fits one frame and
 * says which libfacefit.so did it.
 *
 *   fit_one_frame MODEL FRAME
 *
 * FRAME is a raw 1656-byte FitFrame record (facefit synth-frame writes one). Prints the path of
 * the loaded library and the fitted translation; exits 0 only when the model loads, the frame is
 * fitted (a pose other than the identity), and the handle is released.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <facefit.h>

static int fail(const char* message, int status) {
  fprintf(stderr, "fit_one_frame: %s (status %d)\n", message, status);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: fit_one_frame MODEL FRAME\n");
    return 2;
  }
  FitFrame frame;
  FILE* file = fopen(argv[2], "rb");
  if (file == NULL || fread(&frame, sizeof frame, 1, file) != 1) {
    fprintf(stderr, "fit_one_frame: cannot read a %zu-byte frame from %s\n", sizeof frame, argv[2]);
    return 2;
  }
  fclose(file);

  FitHandle missing = NULL;
  int status = FIT_EXP_Create(&missing, "no such model file");
  if (status != FIT_ERROR_CANNOT_OPEN || missing != NULL) {
    return fail("a missing model file is not reported as one", status);
  }

  FitHandle fitter = NULL;
  status = FIT_EXP_Create(&fitter, argv[1]);
  if (status != FIT_OK || fitter == NULL) {
    return fail("the model does not load", status);
  }
  status = FIT_SingleRGB(fitter, &frame);
  if (status != FIT_OK) {
    return fail("the fit failed", status);
  }
  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (memcmp(frame.pose, identity, sizeof identity) == 0) {
    return fail("the frame was not fitted", status);
  }
  status = FIT_EXP_Destroy(&fitter);
  if (status != FIT_OK || fitter != NULL) {
    return fail("the handle was not released", status);
  }

  Dl_info library;
  if (dladdr((void*)FIT_SingleRGB, &library) == 0 || library.dli_fname == NULL) {
    return fail("dladdr does not know FIT_SingleRGB", 0);
  }
  printf("library %s\n", library.dli_fname);
  printf("translation %.6g %.6g %.6g\n", frame.pose[12], frame.pose[13], frame.pose[14]);
  return 0;
}
