/*
 * Runs one fit through the C interface, for comparing the Python binding with it.
 *
 *   fit_record MODEL INTRINSICS_AND_POINTS OUTPUT
 *
 * INTRINSICS_AND_POINTS is text: fx fy cx cy, then the 244 point coordinates x0 y0 x1 y1 ...,
 * separated by white space, in any form strtof reads (hex floats keep float32 values exact).
 * The fields are filled by name, so the record layout is the compiler's, not the caller's.
 * OUTPUT receives the whole 1656-byte FitFrame after FIT_SingleRGB.
 * Exit status: 0 on success, 10 + status when FIT_EXP_Create fails, 20 + status when
 * FIT_SingleRGB fails, 2 for usage and file errors.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "facefit.h"

static int read_floats(const char* path, float* values, int count) {
  FILE* file = fopen(path, "r");
  if (file == NULL) {
    fprintf(stderr, "fit_record: cannot open %s\n", path);
    return 0;
  }
  char token[128];
  int read = 0;
  while (read < count && fscanf(file, "%127s", token) == 1) {
    char* end = NULL;
    values[read] = strtof(token, &end);
    if (end == token || *end != '\0') {
      fprintf(stderr, "fit_record: %s: not a number: %s\n", path, token);
      fclose(file);
      return 0;
    }
    ++read;
  }
  fclose(file);
  if (read != count) {
    fprintf(stderr, "fit_record: %s holds %d numbers, %d expected\n", path, read, count);
    return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: fit_record MODEL INTRINSICS_AND_POINTS OUTPUT\n");
    return 2;
  }
  float values[4 + 244];
  if (!read_floats(argv[2], values, 4 + 244)) {
    return 2;
  }
  FitFrame frame;
  memset(&frame, 0, sizeof frame);
  frame.fx = values[0];
  frame.fy = values[1];
  frame.cx = values[2];
  frame.cy = values[3];
  memcpy(frame.points, values + 4, sizeof frame.points);

  FitHandle fitter = NULL;
  int status = FIT_EXP_Create(&fitter, argv[1]);
  if (status != FIT_OK) {
    fprintf(stderr, "fit_record: FIT_EXP_Create returned %d\n", status);
    return 10 + status;
  }
  status = FIT_SingleRGB(fitter, &frame);
  FIT_EXP_Destroy(&fitter);
  if (status != FIT_OK) {
    fprintf(stderr, "fit_record: FIT_SingleRGB returned %d\n", status);
    return 20 + status;
  }
  FILE* out = fopen(argv[3], "wb");
  if (out == NULL || fwrite(&frame, sizeof frame, 1, out) != 1) {
    fprintf(stderr, "fit_record: cannot write %s\n", argv[3]);
    if (out != NULL) {
      fclose(out);
    }
    return 2;
  }
  return fclose(out) == 0 ? 0 : 2;
}
