/*
 * Supplies small inputs for tests: model file bytes put together field by field, a formula-made
 * model without random numbers, and a file on disk that lives as long as its object. The
 * ModelBytes calls append in order and return the object, so a chain of calls reads like the file
 * layout. Its bytes can be handed to TemporaryFile, whose path then goes to a reader.
 */
#include "support/test_models.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace facefit::testing {

ModelBytes& ModelBytes::put_int(std::int32_t value) {
  // Copies the value as the host stores it, so the bytes are little-endian on a little-endian
  // host.
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
  bytes_.insert(bytes_.end(), raw, raw + sizeof value);
  return *this;
}

ModelBytes& ModelBytes::put_float(float value) {
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
  bytes_.insert(bytes_.end(), raw, raw + sizeof value);
  return *this;
}

ModelBytes& ModelBytes::put_float_run(std::size_t count, float first) {
  for (std::size_t i = 0; i < count; ++i) {
    // Floats count exactly up to 2^24; past that, neighbouring values would coincide.
    put_float(first + static_cast<float>(i));
  }
  return *this;
}

ModelBytes& ModelBytes::put_point(const SurfacePoint& point) {
  return put_float(point.u).put_float(point.v).put_int(point.i0).put_int(point.i1).put_int(
      point.i2);
}

ModelBytes& ModelBytes::put_header(std::int32_t vertex_count, std::int32_t triangle_count,
                                   std::int32_t aux_pair_flag, std::int32_t identity_count,
                                   std::int32_t expression_count, std::int32_t aux_column_count) {
  return put_int(0)
      .put_int(vertex_count)
      .put_int(triangle_count)
      .put_int(aux_pair_flag)
      .put_int(identity_count)
      .put_int(expression_count)
      .put_int(aux_column_count);
}

FaceModel small_fitting_model(std::int32_t vertex_count) {
  FaceModel model;
  const Eigen::Index rows = 3 * vertex_count;
  model.mean_shape.resize(rows);
  for (Eigen::Index r = 0; r < rows; ++r) {
    // The r % 7 part repeats and the 0.01 r part does not, so rows 0 and 7 differ: -1 and -0.93.
    model.mean_shape[r] = 0.5f * static_cast<float>(r % 7) - 1.0f + 0.01f * static_cast<float>(r);
  }
  model.identity_basis.resize(rows, 100);
  model.expression_basis.resize(rows, 48);
  for (Eigen::Index c = 0; c < 100; ++c) {
    for (Eigen::Index r = 0; r < rows; ++r) {
      // Values run from -0.01 to 0.012; row 1, column 2 gives 65 % 23 = 19, hence 0.009.
      model.identity_basis(r, c) = 0.001f * static_cast<float>((r * 31 + c * 17) % 23) - 0.01f;
    }
  }
  for (Eigen::Index c = 0; c < 48; ++c) {
    for (Eigen::Index r = 0; r < rows; ++r) {
      model.expression_basis(r, c) = 0.002f * static_cast<float>((r * 13 + c * 7) % 19) - 0.015f;
    }
  }
  for (std::int32_t k = 0; k + 2 < vertex_count; ++k) {
    model.triangles.push_back({k, k + 1, k + 2});
  }
  for (std::int32_t i = 0; i < 80; ++i) {
    // Wraps so that first + 2 stays a valid vertex: with 6 vertices, first runs over 0..3. At
    // least 3 vertices are needed, or the modulus is not positive.
    const std::int32_t first = i % (vertex_count - 2);
    model.fixed_bindings.push_back({0.25f, 0.5f, first, first + 1, first + 2});
  }
  for (std::int32_t list = 0; list < 37; ++list) {
    ContourCandidates candidates;
    // List lengths cycle through 1, 2 and 3; list 5 has three candidates, starting at vertices 1,
    // 2 and 3 of 6.
    for (std::int32_t c = 0; c <= list % 3; ++c) {
      const std::int32_t first = (list + c) % (vertex_count - 2);
      candidates.push_back(
          {0.2f + 0.1f * static_cast<float>(c), 0.3f, first, first + 2, first + 1});
    }
    model.contour_candidates.push_back(candidates);
  }
  return model;
}

TemporaryFile::TemporaryFile(const std::vector<std::uint8_t>& bytes) {
  const char* directory = std::getenv("TMPDIR");
  std::string pattern = std::string(directory != nullptr ? directory : "/tmp") + "/facefit-XXXXXX";
  // mkstemp replaces the six X characters in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int descriptor = mkstemp(name.data());
  if (descriptor < 0) {
    throw std::runtime_error("cannot create a temporary file");
  }
  path_ = name.data();
  // A short write counts as a failure. The descriptor is closed before the check, so both outcomes
  // release it.
  const bool written = bytes.empty() || write(descriptor, bytes.data(), bytes.size()) ==
                                            static_cast<ssize_t>(bytes.size());
  close(descriptor);
  if (!written) {
    throw std::runtime_error("cannot write " + path_);
  }
}

TemporaryFile::~TemporaryFile() {
  std::remove(path_.c_str());
}

}  // namespace facefit::testing
