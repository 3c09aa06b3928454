/*
 * libfacefit_companion.so: what a binding needs to judge a fit and to feed it 68-point
 * detections, computed by the tools library so that no binding re-implements the library's rules.
 * It sits beside libfacefit.so (which keeps exactly its three exports) and is not needed to fit.
 *
 * Every function returns a FitStatus code of facefit.h (FIT_OK on success), never throws, aborts
 * or prints. Handles may be used from different threads as long as one handle is used by one
 * thread at a time.
 */
#ifndef FACEFIT_COMPANION_H
#define FACEFIT_COMPANION_H

#include "facefit.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The 122 frame points (244 floats, x at 2p, y at 2p + 1) built from 68 image points in ibug
 * order (136 floats, ibug point k + 1 at 2k, 2k + 1) by the same table of constructions the model
 * importer applies on the mesh. Points the fit does not read are set to 0.
 * Returns FIT_OK, or FIT_ERROR_BAD_ARGUMENT for a null pointer (nothing written).
 */
FACEFIT_API int FITC_FramePointsFromIbug68(const float* ibug_points, float* frame_points);

/* A model file read for reports. */
typedef struct FitcModel* FitcModelHandle;

/*
 * Reads the model file as FIT_EXP_Create does, with the expression names stored after its last
 * block. Returns FIT_OK, FIT_ERROR_BAD_ARGUMENT, FIT_ERROR_CANNOT_OPEN, FIT_ERROR_INVALID_MODEL
 * (also for damaged expression names) or FIT_ERROR_OUT_OF_MEMORY; on failure *model_out is NULL.
 */
FACEFIT_API int FITC_ModelOpen(FitcModelHandle* model_out, const char* model_path);

/* Releases the model and sets *model_ref to NULL; FIT_ERROR_BAD_ARGUMENT when model_ref is null. */
FACEFIT_API int FITC_ModelClose(FitcModelHandle* model_ref);

/*
 * The name of expression coefficient `index` (0 .. FIT_EXPRESSION_COUNT - 1): the name the model
 * file gives it ("jawOpen"), or "expression_<index>" when the file names none. Written with its
 * terminating NUL into name[0 .. capacity - 1]; names are ASCII letters, digits and underscores,
 * at most 63 characters, so 64 bytes always suffice. Returns FIT_OK, or FIT_ERROR_BAD_ARGUMENT for
 * a null pointer, an index outside the model's expressions or a capacity too small (nothing
 * written).
 */
FACEFIT_API int FITC_ExpressionName(FitcModelHandle model, int index, char* name, int capacity);

/*
 * For a frame record after FIT_SingleRGB with a fitter of the same model file: the head pose
 * (yaw, pitch, roll in degrees, as `facefit fit` prints it), the 117 fitted landmarks projected
 * into the image (234 floats, landmark order, the outline re-chosen on the fitted mesh as the fit
 * does) and the landmark reprojection RMS in pixels against the frame's points.
 * Returns FIT_OK; FIT_ERROR_BAD_ARGUMENT for a null pointer or a frame that holds the library's
 * answer to a frame it did not fit (nothing written); FIT_ERROR_OUT_OF_MEMORY or
 * FIT_ERROR_INTERNAL otherwise.
 */
FACEFIT_API int FITC_FitReport(FitcModelHandle model, const FitFrame* fitted_frame,
                               float* yaw_pitch_roll, float* landmarks, float* rms_px);

#ifdef __cplusplus
}
#endif

#endif /* FACEFIT_COMPANION_H */
