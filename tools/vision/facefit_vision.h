/*
 * libfacefit_vision.so: the photo tools for bindings. Faces and their 68 points found in a
 * picture (dlib's frontal face detector and shape predictor), pictures read from files (OpenCV,
 * upright by their EXIF orientation, with the EXIF focal length), the camera rules of
 * `facefit photo`, and the overlay it draws. Built with the photo tools (-DFACEFIT_BUILD_PHOTO=ON)
 * beside libfacefit.so and libfacefit_companion.so, which stay free of dlib and OpenCV.
 *
 * Pixels cross this interface as 8-bit RGB, row after row, three bytes per pixel, no padding.
 * Image positions count pixels from 0 at the centre of the first pixel.
 *
 * Every function returns a FitStatus code of facefit.h (FIT_OK on success), never throws, aborts
 * or prints. Handles may be used from different threads as long as one handle is used by one
 * thread at a time.
 */
#ifndef FACEFIT_VISION_H
#define FACEFIT_VISION_H

#include "facefit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One face found in a picture. */
typedef struct FitvFace {
  double box[4];     /* x, y, width, height, pixels */
  double score;      /* the detector's margin: above 0 is a face, larger is surer */
  int upsampling;    /* how many times the picture was doubled to find it */
  float points[136]; /* the 68 points in ibug order: ibug point k + 1 at 2k, 2k + 1 */
  /* How much of a move of its box the points follow: about 0 on a face, 1 where nothing holds
   * them (the quality figure of docs/photos-and-video.md); NaN when not measured. */
  double box_following;
} FitvFace;

typedef struct FitvDetector* FitvDetectorHandle;

/*
 * Loads dlib's frontal face detector and the 68-point shape predictor file (NULL: Debian's
 * /usr/share/dlib/shape_predictor_68_face_landmarks.dat from libdlib-data). Returns FIT_OK,
 * FIT_ERROR_CANNOT_OPEN when the file cannot be opened, FIT_ERROR_INVALID_MODEL when it is not a
 * 68-point shape predictor, FIT_ERROR_BAD_ARGUMENT for a null detector_out; on failure
 * *detector_out is NULL.
 */
FACEFIT_API int FITV_DetectorOpen(FitvDetectorHandle* detector_out, const char* predictor_path);

/* Releases the detector and sets *detector_ref to NULL. */
FACEFIT_API int FITV_DetectorClose(FitvDetectorHandle* detector_ref);

/*
 * The faces in an RGB picture, surest first, as `facefit photo` finds them: the picture is
 * searched at its size and doubled, up to max_upsampling times (0..4), each face kept once, with
 * its box following measured (four more placements of the predictor per face). Writes at
 * most `capacity` faces and sets *face_count to the number found, which may be larger: call again
 * with room for all of them. FIT_ERROR_BAD_ARGUMENT for a null pointer, a size below 1, a negative
 * capacity or max_upsampling outside 0..4.
 */
FACEFIT_API int FITV_DetectFaces(FitvDetectorHandle detector, const unsigned char* rgb, int width,
                                 int height, int max_upsampling, FitvFace* faces, int capacity,
                                 int* face_count);

typedef struct FitvPicture* FitvPictureHandle;

/*
 * Reads a picture file as `facefit photo` does. FIT_ERROR_CANNOT_OPEN when it is not a picture
 * OpenCV can read; on failure *picture_out is NULL.
 */
FACEFIT_API int FITV_PictureOpen(FitvPictureHandle* picture_out, const char* path);

/* Its size, and its EXIF 35-mm equivalent focal length in millimetres (0 when it has none). */
FACEFIT_API int FITV_PictureInfo(FitvPictureHandle picture, int* width, int* height,
                                 float* exif_focal_35mm);

/* Its pixels, width * height * 3 bytes of RGB. */
FACEFIT_API int FITV_PicturePixels(FitvPictureHandle picture, unsigned char* rgb);

/* Releases the picture and sets *picture_ref to NULL. */
FACEFIT_API int FITV_PictureClose(FitvPictureHandle* picture_ref);

/*
 * The camera of `facefit photo` for a picture of width x height pixels. request holds fx, fy, cx,
 * cy and the horizontal field of view in degrees, NaN for each value not given: given values win,
 * one by one; a focal length not given comes from the field of view, else from the EXIF focal
 * length (exif_focal_35mm, 0 for none), else is the width; fx alone also sets fy and the other
 * way round; the principal point defaults to the centre. Writes fx, fy, cx, cy to intrinsics and
 * where the focal length came from ("given", "fov", "exif", "default") to focal_source, cut to
 * focal_source_size bytes. FIT_ERROR_BAD_ARGUMENT for a null pointer, a size below 1, a focal
 * length that is not positive or a field of view outside (0, 180) degrees.
 */
FACEFIT_API int FITV_ChooseCamera(int width, int height, const double* request,
                                  double exif_focal_35mm, float* intrinsics, char* focal_source,
                                  int focal_source_size);

typedef struct FitvModel* FitvModelHandle;

/* Reads the model file for drawing, as FIT_EXP_Create reads it (the same status codes). */
FACEFIT_API int FITV_ModelOpen(FitvModelHandle* model_out, const char* model_path);

/* Releases the model and sets *model_ref to NULL. */
FACEFIT_API int FITV_ModelClose(FitvModelHandle* model_ref);

/*
 * Draws the fits of one picture over its RGB pixels in place, as `facefit photo --overlay` does:
 * for each of face_count frame records after FIT_SingleRGB with a fitter of the model's file (the
 * surest face first), the shaded mesh, the fitted landmarks and, when `faces` is not NULL (one
 * per frame record, as FITV_DetectFaces found them), the face box and the detected points; an
 * inset of the first face when it is small; a caption line per face ("no face found" for none:
 * model and fitted_frames may then be NULL). FIT_ERROR_BAD_ARGUMENT for a null pointer, a size
 * below 1 or a negative count; FIT_ERROR_INVALID_MODEL when a triangle of the model has a vertex
 * outside its mesh (nothing drawn).
 */
FACEFIT_API int FITV_DrawFits(FitvModelHandle model, unsigned char* rgb, int width, int height,
                              const FitFrame* fitted_frames, const FitvFace* faces, int face_count);

#ifdef __cplusplus
}
#endif

#endif /* FACEFIT_VISION_H */
