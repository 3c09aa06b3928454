/*
 * facefit: fit a 3D morphable face model to the 2D landmarks of one camera frame.
 *
 * The library never sees pixels. The caller runs its own landmark detector, fills a FitFrame
 * with the camera intrinsics and 122 detected points, and gets back the head pose and the
 * identity and expression coefficients of the face model.
 *
 *   FitHandle fitter = NULL;
 *   if (FIT_EXP_Create(&fitter, "face_model.bin") != FIT_OK) { ... }
 *   FitFrame frame;                       // fill fx, fy, cx, cy and points
 *   if (FIT_SingleRGB(fitter, &frame) == FIT_OK) { ... frame.pose ... }
 *   FIT_EXP_Destroy(&fitter);             // fitter is NULL afterwards
 *
 * Threading: the library starts no threads, takes no locks and has no global state. Distinct
 * handles share nothing and may be used from different threads at the same time; one handle
 * must be used by one thread at a time.
 *
 * Errors: every function returns an int status, FIT_OK (0) on success and one of the FIT_ERROR_*
 * codes below otherwise. No function throws, aborts or prints.
 */
#ifndef FACEFIT_H
#define FACEFIT_H

#include <stddef.h>

/* The library's version; FACEFIT_VERSION_NUMBER grows with every release (major * 10000 +
 * minor * 100 + patch). */
#define FACEFIT_VERSION_MAJOR 0
#define FACEFIT_VERSION_MINOR 1
#define FACEFIT_VERSION_PATCH 0
#define FACEFIT_VERSION_NUMBER \
  (FACEFIT_VERSION_MAJOR * 10000 + FACEFIT_VERSION_MINOR * 100 + FACEFIT_VERSION_PATCH)

/* FACEFIT_BUILDING is defined while the library itself is compiled: on Windows the functions are
 * then exported from the DLL, and imported from it everywhere else. */
#if defined(_WIN32)
#if defined(FACEFIT_BUILDING)
#define FACEFIT_API __declspec(dllexport)
#else
#define FACEFIT_API __declspec(dllimport)
#endif
#else
#define FACEFIT_API __attribute__((visibility("default")))
#endif

/* The sizes of the frame record's arrays. */
#define FIT_FRAME_POINT_COUNT 122 /* detected points, (x, y) each */
#define FIT_POSE_SIZE 16          /* 4x4 pose matrix, column-major */
#define FIT_IDENTITY_COUNT 100    /* identity coefficients */
#define FIT_EXPRESSION_COUNT 48   /* expression coefficients */

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes returned by every function. 0 is the only success value. */
enum FitStatus {
  FIT_OK = 0,
  /* A required pointer argument was null. Nothing was read or written. */
  FIT_ERROR_BAD_ARGUMENT = 1,
  /* The model file could not be opened for reading. */
  FIT_ERROR_CANNOT_OPEN = 2,
  /* The file is not a face model this library can fit with: a damaged or truncated file, a
   * count that does not fit the file, or a model that lacks what the fit needs (100 identity
   * and 48 expression coefficients, 80 inner landmark bindings, 37 contour candidate lists,
   * vertex indices inside the mesh). */
  FIT_ERROR_INVALID_MODEL = 3,
  /* Memory ran out. The call had no effect beyond what its documentation states. */
  FIT_ERROR_OUT_OF_MEMORY = 4,
  /* An unexpected internal failure; please report it. */
  FIT_ERROR_INTERNAL = 5
};

/* Opaque fitter. One handle holds one loaded model and the state of one fit at a time. */
typedef struct FitExpressionFitter FitExpressionFitter;
typedef FitExpressionFitter* FitHandle;

/*
 * The record one frame is exchanged through: 1656 bytes, 414 native-endian floats, no padding.
 * The caller owns it; the library reads the inputs and overwrites the outputs during
 * FIT_SingleRGB and keeps no pointer to it.
 *
 * Camera. fx, fy are the focal lengths and cx, cy the principal point, in pixels, of a pinhole
 * camera looking along +Z with image y growing downwards.
 * Scaled-orthographic convention: cx == 0, cy == 0 and fx == fy (exactly) selects a
 * scaled-orthographic camera instead. A camera-space point (X, Y, Z) then lands at
 * (fx * X, fy * Y), so fx means pixels per model unit and the points are relative to the image
 * centre. A caller with centred coordinates and a real focal length must pass a non-zero
 * principal point (its real one, or any non-zero cx) to get the pinhole camera. The initial
 * pose is a pinhole estimate in either case, which reads such an image as a face about one model
 * unit away: the convention suits models whose face is shallow next to one model unit (a model in
 * metres, say). The face size that decides whether a frame is fitted is measured with y = 0 as
 * the image's upper edge in both conventions, so with centred coordinates keep the face below
 * the centre (y > 0) for its whole height to count.
 *
 * Points. 122 detected face points as (x, y) pixel pairs: point p has x at points[2p] and y at
 * points[2p + 1]. Points 0..36 are the face outline (contour), 37..112 and 115..118 the inner
 * face (brows, eyes, nose, mouth, pupils); points 113, 114 and 119..121 are not used.
 *
 * Missing points. A used point at exactly (0, 0), which many detectors report for a point they
 * did not find, is left out of the fit, and so is one far outside the face: farther from the box
 * of about the middle 90 % of the other points than that box's larger side, such as a "not found"
 * reported at (1, 1) or (-1, -1) beside a face elsewhere in the image. The fit then goes on with
 * the other points as if the detector had not reported it. A frame with more than 29 of its 117
 * used points missing is not fitted.
 *
 * Results. pose is the 4x4 head pose [R t; 0 0 0 1] mapping model space to camera space, in
 * column-major order (row r, column c at pose[4c + r]; the translation is pose[12..14]).
 * identity_coeffs and expression_coeffs are the fitted model coefficients. A frame that is not
 * fitted is answered with the identity pose and all-zero coefficients; that is how a caller
 * recognises it. Not fitted are: a face box (of the points not missing) under 10 or over 1000000
 * pixels tall; non-finite intrinsics or points; fx or fy zero or negative; more than 29 missing
 * points; and every fit that fails the check made at its end. That check judges the fitted
 * landmarks as a report shows them (the outline chosen anew on the fitted mesh) against the
 * points not missing: with the face's extent taken as the larger side of those points' bounding
 * box, it refuses a fit whose landmarks miss the points by a root mean square above 0.15 of the
 * extent, or any one point by more than 0.5 of it (a stray point), or that puts a landmark at
 * depth 0 or behind a pinhole camera, or whose results are not finite. On 25,000 synthesised
 * frames each of the synthetic and the Surrey face model (yaw up to 45 degrees, noise from 0 to
 * 5 % of the face height), and on 25,000 more with points reported at (0, 0), (1, 1) or (-1, -1),
 * it refused every fit more than 45 degrees or a factor of 2 in depth off and no fit of a whole
 * face within 15 degrees and 25 % of depth (README, "When a fit is not a face"); fits it accepts
 * are unchanged by it.
 */
typedef struct FitFrame {
  float reserved0; /* carried with the intrinsics, never used */
  float reserved1; /* carried with the intrinsics, never used */
  float fx;
  float fy;
  float cx;
  float cy;
  float points[2 * FIT_FRAME_POINT_COUNT];
  float pose[FIT_POSE_SIZE];
  float identity_coeffs[FIT_IDENTITY_COUNT];
  float expression_coeffs[FIT_EXPRESSION_COUNT];
} FitFrame;

#if defined(__cplusplus)
#define FACEFIT_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define FACEFIT_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif
FACEFIT_STATIC_ASSERT(sizeof(FitFrame) == 1656, "FitFrame is 1656 bytes");
FACEFIT_STATIC_ASSERT(offsetof(FitFrame, fx) == 8, "fx at byte 8");
FACEFIT_STATIC_ASSERT(offsetof(FitFrame, fy) == 12, "fy at byte 12");
FACEFIT_STATIC_ASSERT(offsetof(FitFrame, cx) == 16, "cx at byte 16");
FACEFIT_STATIC_ASSERT(offsetof(FitFrame, cy) == 20, "cy at byte 20");
FACEFIT_STATIC_ASSERT(offsetof(FitFrame, points) == 24, "points at byte 24");
FACEFIT_STATIC_ASSERT(offsetof(FitFrame, pose) == 1000, "pose at byte 1000");
FACEFIT_STATIC_ASSERT(offsetof(FitFrame, identity_coeffs) == 1064, "identity at byte 1064");
FACEFIT_STATIC_ASSERT(offsetof(FitFrame, expression_coeffs) == 1464, "expression at byte 1464");
#undef FACEFIT_STATIC_ASSERT

/* The C name of a status code ("FIT_ERROR_CANNOT_OPEN"), or "FIT_UNKNOWN_STATUS" for a value
 * that is none of them. The text is static; the caller never frees it. */
static inline const char* FIT_StatusName(int status) {
  switch (status) {
    case FIT_OK:
      return "FIT_OK";
    case FIT_ERROR_BAD_ARGUMENT:
      return "FIT_ERROR_BAD_ARGUMENT";
    case FIT_ERROR_CANNOT_OPEN:
      return "FIT_ERROR_CANNOT_OPEN";
    case FIT_ERROR_INVALID_MODEL:
      return "FIT_ERROR_INVALID_MODEL";
    case FIT_ERROR_OUT_OF_MEMORY:
      return "FIT_ERROR_OUT_OF_MEMORY";
    case FIT_ERROR_INTERNAL:
      return "FIT_ERROR_INTERNAL";
    default:
      return "FIT_UNKNOWN_STATUS";
  }
}

/* Whether these intrinsics select the scaled-orthographic camera: cx == 0, cy == 0 and fx == fy,
 * all exactly (a NaN in any of them selects the pinhole camera). Returns 1 or 0. */
static inline int FIT_IsScaledOrthographic(float fx, float fy, float cx, float cy) {
  return cy == 0.0f && cx == 0.0f && fx == fy;
}

/* Whether FIT_SingleRGB fitted the face of this frame: 0 when the outputs hold the answer to a
 * frame that was not fitted (the identity pose and all-zero coefficients), 1 otherwise. */
static inline int FIT_FrameWasFitted(const FitFrame* frame) {
  int i;
  for (i = 0; i < FIT_POSE_SIZE; ++i) {
    if (frame->pose[i] != (i % 5 == 0 ? 1.0f : 0.0f)) {
      return 1;
    }
  }
  for (i = 0; i < FIT_IDENTITY_COUNT; ++i) {
    if (frame->identity_coeffs[i] != 0.0f) {
      return 1;
    }
  }
  for (i = 0; i < FIT_EXPRESSION_COUNT; ++i) {
    if (frame->expression_coeffs[i] != 0.0f) {
      return 1;
    }
  }
  return 0;
}

/*
 * Creates a fitter from the model file at model_path and stores it in *handle_out.
 * The file is read once, here; the library never opens it again.
 * Returns FIT_OK, FIT_ERROR_BAD_ARGUMENT (handle_out or model_path null; nothing is written),
 * FIT_ERROR_CANNOT_OPEN, FIT_ERROR_INVALID_MODEL or FIT_ERROR_OUT_OF_MEMORY. On these last three,
 * *handle_out is set to NULL: a handle is never half-built.
 * The caller owns the new handle and releases it with FIT_EXP_Destroy.
 */
FACEFIT_API int FIT_EXP_Create(FitHandle* handle_out, const char* model_path);

/*
 * Releases the fitter in *handle_ref, with its model, and sets *handle_ref to NULL.
 * A variable that already holds NULL is only set to NULL again. Returns FIT_OK, or
 * FIT_ERROR_BAD_ARGUMENT when handle_ref itself is null.
 */
FACEFIT_API int FIT_EXP_Destroy(FitHandle* handle_ref);

/*
 * Fits the model to one frame: reads fx, fy, cx, cy and points from *frame and overwrites
 * pose, identity_coeffs and expression_coeffs. The result depends only on the model and on this
 * frame, never on earlier calls.
 * Returns FIT_OK whether or not the face was fitted (a frame that is not fitted gets the identity
 * pose and zero coefficients); FIT_ERROR_BAD_ARGUMENT when handle or frame is null (nothing is
 * written); FIT_ERROR_OUT_OF_MEMORY when memory ran out during the fit, in which case the outputs
 * hold the identity pose and zero coefficients.
 */
FACEFIT_API int FIT_SingleRGB(FitHandle handle, FitFrame* frame);

#ifdef __cplusplus
}
#endif

#endif /* FACEFIT_H */
