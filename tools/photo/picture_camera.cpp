/*
 * Settles a picture's pinhole intrinsics from the user's request, the EXIF focal length or a
 * fallback. The EXIF value is read from the file's bytes beforehand and passed, with the picture's
 * size, to choose_camera, which checks the request, settles one focal length in pixels and records
 * where it came from. No state is kept between calls.
 */
#include "photo/picture_camera.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <libexif/exif-data.h>

namespace facefit::photo {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The diagonal of the 36 x 24 mm frame, millimetres.
const double kFullFrameDiagonalMm = std::hypot(36.0, 24.0);

struct ExifDataRelease {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

}  // namespace

std::optional<double> exif_focal_length_35mm(const std::string& picture_bytes) {
  // libexif takes the length as an unsigned int, so a longer buffer is clamped instead of wrapping
  // to a small length. The entry found below points into this data and must not outlive it.
  const std::unique_ptr<ExifData, ExifDataRelease> data(exif_data_new_from_data(
      reinterpret_cast<const unsigned char*>(picture_bytes.data()),
      static_cast<unsigned int>(std::min<std::size_t>(picture_bytes.size(), UINT_MAX))));
  if (!data) {
    return std::nullopt;
  }
  ExifEntry* entry =
      exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_FOCAL_LENGTH_IN_35MM_FILM);
  // exif_get_short reads two bytes, so the format and the component count are checked before
  // entry->data is touched.
  if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->components < 1) {
    return std::nullopt;
  }
  const ExifShort focal = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
  // 0 means "unknown" in the EXIF standard.
  return focal > 0 ? std::optional<double>(focal) : std::nullopt;
}

// A 50 mm equivalent on 4000 x 3000 pixels: the diagonals are 5000 px and about 43.27 mm, which
// gives about 5778 px.
double focal_px_from_35mm(double focal_35mm, int width, int height) {
  return focal_35mm * std::hypot(width, height) / kFullFrameDiagonalMm;
}

// Half the width over the tangent of half the angle: 90 degrees over 1000 px gives 500 / tan(45) =
// 500 px.
double focal_px_from_fov(double horizontal_fov_degrees, int width) {
  return 0.5 * width / std::tan(0.5 * horizontal_fov_degrees * kPi / 180.0);
}

PictureCamera choose_camera(const CameraRequest& request, int width, int height,
                            std::optional<double> exif_focal_35mm) {
  // The negated test also refuses NaN, for which every comparison is false; the field of view
  // below is tested the same way.
  for (const std::optional<double>& focal : {request.fx, request.fy}) {
    if (focal && !(*focal > 0.0 && std::isfinite(*focal))) {
      throw std::invalid_argument("a focal length must be a positive number of pixels");
    }
  }
  if (request.horizontal_fov_degrees &&
      !(*request.horizontal_fov_degrees > 0.0 && *request.horizontal_fov_degrees < 180.0)) {
    throw std::invalid_argument("the field of view must lie between 0 and 180 degrees");
  }
  PictureCamera camera;
  camera.exif_focal_35mm = exif_focal_35mm;
  double focal = width;
  camera.focal_source = "default";
  // `focal` stays at the width here but goes unused, since at least one of fx and fy replaces it
  // below.
  if (request.fx || request.fy) {
    camera.focal_source = "given";
  } else if (request.horizontal_fov_degrees) {
    focal = focal_px_from_fov(*request.horizontal_fov_degrees, width);
    camera.focal_source = "fov";
  } else if (exif_focal_35mm && *exif_focal_35mm >= kMinPlausibleFocal35mm &&
             *exif_focal_35mm <= kMaxPlausibleFocal35mm) {
    focal = focal_px_from_35mm(*exif_focal_35mm, width, height);
    camera.focal_source = "exif";
  } else if (exif_focal_35mm) {
    camera.focal_source = kDefaultForImplausibleExif;
  }
  const double fx = request.fx.value_or(request.fy.value_or(focal));
  const double fy = request.fy.value_or(fx);
  camera.intrinsics = {static_cast<float>(fx), static_cast<float>(fy),
                       static_cast<float>(request.cx.value_or(0.5 * width)),
                       static_cast<float>(request.cy.value_or(0.5 * height))};
  return camera;
}

}  // namespace facefit::photo
