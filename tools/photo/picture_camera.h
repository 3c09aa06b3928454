#pragma once

#include <optional>
#include <string>

#include "model/camera.h"

// The pinhole camera a picture was taken with, from what the user says, else from the picture's
// EXIF data, else a stated default.
namespace facefit::photo {

struct CameraRequest {
  std::optional<double> fx, fy, cx, cy;          // pixels
  std::optional<double> horizontal_fov_degrees;  // used when fx and fy are not given
};

struct PictureCamera {
  CameraIntrinsics intrinsics{0.0f, 0.0f, 0.0f, 0.0f};
  // Where the focal length came from: "given" (--fx/--fy), "fov" (--fov), "exif" (the 35-mm
  // equivalent focal length of the EXIF data) or "default" (fx = fy = the image width), with
  // the reason when the EXIF value was not used (kDefaultForImplausibleExif).
  std::string focal_source;
  std::optional<double> exif_focal_35mm;  // millimetres, when the picture has one
};

// The 35-mm equivalent focal lengths of real lenses, millimetres: from a fisheye's 8 to the
// 3000 of the longest superzoom. A value outside (65535, 1) is a damaged or made-up tag: used as
// it is, it puts the face hundreds of metres away or loses it.
constexpr double kMinPlausibleFocal35mm = 8.0;
constexpr double kMaxPlausibleFocal35mm = 3000.0;
constexpr const char* kDefaultForImplausibleExif =
    "default (EXIF 35-mm focal length outside 8..3000 mm)";

// The 35-mm equivalent focal length in the EXIF data of a picture file's bytes
// (FocalLengthIn35mmFilm), millimetres, or none when the file has no EXIF data or no such tag.
std::optional<double> exif_focal_length_35mm(const std::string& picture_bytes);

// The focal length in pixels of a 35-mm equivalent focal length: that of a 36 x 24 mm frame with
// the same diagonal field of view as the picture.
double focal_px_from_35mm(double focal_35mm, int width, int height);

// fx for a horizontal field of view over `width` pixels.
double focal_px_from_fov(double horizontal_fov_degrees, int width);

// Given values win, one by one; the principal point defaults to the picture centre; a focal
// length not given comes from --fov, else from the EXIF value when it is plausible, else is the
// image width. fx given
// alone also sets fy and the other way round (square pixels). Throws std::invalid_argument for
// a non-positive focal length or a field of view outside (0, 180) degrees.
PictureCamera choose_camera(const CameraRequest& request, int width, int height,
                            std::optional<double> exif_focal_35mm);

}  // namespace facefit::photo
