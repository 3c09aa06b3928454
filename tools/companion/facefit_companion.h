/*
 * libfacefit_companion.so: what a binding needs to judge a fit, to feed it 68-point detections, to
 * fit many frames in one call and to turn a fit into a posed mesh, computed by the tools library
 * so that no binding re-implements the library's rules. It sits beside libfacefit.so (which keeps
 * exactly its three exports) and is not needed to fit. It holds no pixels: dlib and OpenCV are in
 * libfacefit_vision.so.
 *
 * Every function returns a FitStatus code of facefit.h (FIT_OK on success), never throws, aborts
 * or prints. Handles may be used from different threads as long as one handle is used by one
 * thread at a time.
 */
#ifndef FACEFIT_COMPANION_H
#define FACEFIT_COMPANION_H

#include <stddef.h>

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

/*
 * Reads the model file as FIT_EXP_Create does and says whether a fitter can use it, without
 * keeping it. Returns FIT_OK when the loader read the file, with *usable 1 when the model meets
 * the fitter's contract and 0 otherwise; FIT_ERROR_CANNOT_OPEN when the file cannot be opened;
 * FIT_ERROR_INVALID_MODEL when the loader rejects it (damaged, truncated, a header the fitter
 * cannot use). For FIT_OK with *usable 0 and for FIT_ERROR_INVALID_MODEL, `problem` receives why,
 * NUL-terminated and cut to problem_size bytes (it may be null when problem_size is 0); it is set
 * to "" otherwise. FIT_ERROR_BAD_ARGUMENT for a null path or usable.
 */
FACEFIT_API int FITC_ModelInspect(const char* model_path, int* usable, char* problem,
                                  int problem_size);

/* A model file read for reports, meshes and batch fits. */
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
 * into the image (234 floats, landmark order, the outline re-chosen on the fitted mesh as the fit's
 * end-of-fit check does) and the landmark reprojection RMS in pixels against the frame's points,
 * over the points the fit used (a point the library takes as missing does not count).
 * Returns FIT_OK; FIT_ERROR_BAD_ARGUMENT for a null pointer or a frame that holds the library's
 * answer to a frame it did not fit (nothing written); FIT_ERROR_OUT_OF_MEMORY or
 * FIT_ERROR_INTERNAL otherwise.
 */
FACEFIT_API int FITC_FitReport(FitcModelHandle model, const FitFrame* fitted_frame,
                               float* yaw_pitch_roll, float* landmarks, float* rms_px);

/*
 * Fits frame_count frame records one after the other, each exactly as FIT_SingleRGB fits it on a
 * handle of the same model file (the same code, so the same bits), and reports on each as
 * FITC_FitReport does: accepted[i] is 1 for a fitted frame, 0 for the library's unfitted answer;
 * yaw_pitch_roll (3 per frame) and rms_px (1 per frame) are NaN for a frame not fitted. The model
 * keeps one fitter for these calls, made on the first one from the model already in memory.
 * Returns FIT_OK; FIT_ERROR_BAD_ARGUMENT for a null pointer or a negative count (nothing
 * written); FIT_ERROR_OUT_OF_MEMORY or FIT_ERROR_INTERNAL when a fit fails, after which the
 * frames from the failed one on are left as they were, except that the failed frame holds the
 * unfitted answer as FIT_SingleRGB leaves it.
 */
FACEFIT_API int FITC_FitFrames(FitcModelHandle model, FitFrame* frames, int frame_count,
                               int* accepted, float* yaw_pitch_roll, float* rms_px);

/* The model's vertex and triangle counts. FIT_ERROR_BAD_ARGUMENT for a null pointer. */
FACEFIT_API int FITC_ModelSize(FitcModelHandle model, int* vertex_count, int* triangle_count);

/*
 * The model's triangles, 3 vertex indices (counted from 0) each, triangle_count * 3 ints. The fit
 * never reads triangles, so a model may hold indices outside its mesh: then
 * FIT_ERROR_INVALID_MODEL, nothing written. FIT_ERROR_BAD_ARGUMENT for a null pointer.
 */
FACEFIT_API int FITC_ModelTriangles(FitcModelHandle model, int* triangles);

/*
 * The fitted mesh of a frame record after FIT_SingleRGB (or FITC_FitFrames): every vertex of
 * mean shape + identity and expression bases times the frame's coefficients, mapped to camera
 * space by the frame's pose (3 floats per vertex, the model's units), and its image position
 * through the frame's camera, as the fit projects landmarks (2 floats per vertex, pixels; divided
 * by depth only when it is non-zero). FIT_ERROR_BAD_ARGUMENT for a null pointer.
 */
FACEFIT_API int FITC_PosedMesh(FitcModelHandle model, const FitFrame* fitted_frame,
                               float* camera_vertices, float* image_points);

/*
 * A model file whose bytes the caller holds rather than a path (an Android app's asset, a Python
 * bytes object), made readable by path for FIT_EXP_Create and FITC_ModelOpen: the bytes are
 * written into an anonymous in-memory file (memfd_create; on Android from API level 30), or,
 * where there is none, into an owner-only temporary file in `temporary_directory` that is removed
 * from it at once. FITC_ModelCopyPath names it as /proc/self/fd/N while the copy is open; nothing
 * is left behind, even if the process dies. Create, append the bytes (in pieces, as they come),
 * read the path, open the fitter and the model from it, then close the copy.
 */
typedef struct FitcModelCopy* FitcModelCopyHandle;

/*
 * An empty copy. Returns FIT_OK; FIT_ERROR_BAD_ARGUMENT for a null pointer;
 * FIT_ERROR_CANNOT_OPEN when no file can be made; FIT_ERROR_OUT_OF_MEMORY. On failure *copy_out
 * is NULL.
 */
FACEFIT_API int FITC_ModelCopyCreate(FitcModelCopyHandle* copy_out,
                                     const char* temporary_directory);

/*
 * Adds `size` bytes at the end of the copy (bytes may be NULL when size is 0). Returns FIT_OK;
 * FIT_ERROR_BAD_ARGUMENT for a null pointer; FIT_ERROR_OUT_OF_MEMORY when the in-memory file
 * cannot grow; FIT_ERROR_CANNOT_OPEN for another failed write (a full disk).
 */
FACEFIT_API int FITC_ModelCopyAppend(FitcModelCopyHandle copy, const void* bytes, size_t size);

/*
 * The path the copy is read from, as FITC_DefaultModelPath gives its path: *length set, and the
 * NUL-terminated path written when `capacity` is more than that (it never exceeds 31 bytes).
 * Returns FIT_OK; FIT_ERROR_BAD_ARGUMENT for a null copy or length, or with only *length set when
 * `capacity` is too small.
 */
FACEFIT_API int FITC_ModelCopyPath(FitcModelCopyHandle copy, char* path, size_t capacity,
                                   size_t* length);

/* Closes the copy and sets *copy_ref to NULL; FIT_ERROR_BAD_ARGUMENT when copy_ref is null. */
FACEFIT_API int FITC_ModelCopyClose(FitcModelCopyHandle* copy_ref);

/*
 * A face followed from frame to frame (a video, a live camera): the tracking fitter. Within a
 * track the face keeps its identity: it is the mean of the identities of the track's first 15
 * fits (each fitted as FIT_SingleRGB fits a frame), then held and updated only slowly (one more
 * such fit every 5th frame joins the mean), and every frame's pose and expression are fitted
 * with it from the previous frame's pose; EPnP starts the pose when a track starts and after a
 * frame that was not fitted. Steadier and closer to the truth than fitting each frame on its
 * own, and a fraction of the work once the identity is held. The tracker trusts every fit the
 * library's end-of-fit check accepts. It keeps its own share of the model: the model handle may
 * be closed while the tracker lives.
 */
typedef struct FitcTracker* FitcTrackerHandle;

/* What a tracked frame did to its track (all 0 or 1, but identity_samples). */
typedef struct FitcTrackStep {
  int fitted;             /* the frame was fitted (0: the unfitted answer was written) */
  int track_started;      /* the frame started a track: the first after create or reset */
  int pose_from_previous; /* its pose started from the previous frame's, not from EPnP */
  int identity_samples;   /* fits averaged into the track's identity so far */
  int identity_held;      /* the first estimate is made; updated slowly from here on */
} FitcTrackStep;

/*
 * A tracker fitting with `model`. Returns FIT_OK, FIT_ERROR_BAD_ARGUMENT for a null pointer or
 * FIT_ERROR_OUT_OF_MEMORY; on failure *tracker_out is NULL.
 */
FACEFIT_API int FITC_TrackerCreate(FitcTrackerHandle* tracker_out, FitcModelHandle model);

/* Releases the tracker and sets *tracker_ref to NULL; FIT_ERROR_BAD_ARGUMENT when it is null. */
FACEFIT_API int FITC_TrackerDestroy(FitcTrackerHandle* tracker_ref);

/*
 * The next frame of the track: reads the frame's intrinsics and 122 points and writes its pose
 * and coefficients as FIT_SingleRGB does (the identity pose and zero coefficients for a frame
 * that is not fitted), and what the frame did to the track into *step when step is not NULL.
 * Returns FIT_OK; FIT_ERROR_BAD_ARGUMENT for a null tracker or frame (nothing written);
 * FIT_ERROR_OUT_OF_MEMORY or FIT_ERROR_INTERNAL otherwise, with the unfitted answer written and
 * the track ended.
 */
FACEFIT_API int FITC_TrackerFit(FitcTrackerHandle tracker, FitFrame* frame, FitcTrackStep* step);

/*
 * Ends the track (a cut, another person): the next frame starts a new one, its identity
 * estimated anew. FIT_ERROR_BAD_ARGUMENT for a null tracker.
 */
FACEFIT_API int FITC_TrackerReset(FitcTrackerHandle tracker);

/*
 * The default model: the public Surrey Face Model as the build converts it, found by the rule the
 * facefit command follows, from this library's own file: beside it (the Python wheel), in
 * <prefix>/share/facefit/ of the tree it is installed in, or in the build tree's share/facefit/.
 * Sets *length to the path's length in bytes (without the terminating NUL) and, when `capacity`
 * is more than that, writes the NUL-terminated path into `path` (which may be NULL when
 * `capacity` is 0).
 * Returns FIT_OK with the path written; FIT_ERROR_BAD_ARGUMENT for a null `length`, or with only
 * *length set when `capacity` is too small; FIT_ERROR_CANNOT_OPEN when there is no default model
 * (*length is then 0); FIT_ERROR_OUT_OF_MEMORY or FIT_ERROR_INTERNAL otherwise.
 */
FACEFIT_API int FITC_DefaultModelPath(char* path, size_t capacity, size_t* length);

#ifdef __cplusplus
}
#endif

#endif /* FACEFIT_COMPANION_H */
