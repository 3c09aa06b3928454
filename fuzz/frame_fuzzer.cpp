// Arbitrary FitFrame records for FIT_SingleRGB on a valid synthetic model. The input edits a
// synthetic frame with known ground truth (see frame_input.h), so it reaches deep into the fit
// while putting NaN, infinities, the float limits, subnormals, signed zeros and equal points
// where the fit least expects them.
//
// Beyond the sanitizers it checks what every call must leave: status FIT_OK, finite outputs, a
// pose with last row 0 0 0 1, the identity pose only with zero coefficients, the input fields
// unchanged, and the same bits again when the same frame is fitted a second time on the same
// handle.
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "facefit.h"
#include "frame_input.h"
#include "fuzz_scene.h"
#include "fuzz_support.h"
#include "synthesis/model_file_writer.h"

namespace {

using facefit::fuzz::require;

FitHandle make_handle() {
  facefit::fuzz::MemoryFile file;
  file.assign(facefit::tools::encode_face_model(facefit::fuzz::frame_scene().model));
  FitHandle handle = nullptr;
  if (FIT_EXP_Create(&handle, file.path().c_str()) != FIT_OK) {
    throw std::runtime_error("the synthetic model is not accepted");
  }
  return handle;
}

FitHandle fitter() {
  // Lives for the whole run; released by the process exit.
  static const FitHandle handle = make_handle();
  return handle;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fitter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FitFrame input =
      facefit::fuzz::decode_frame_input(data, size, facefit::fuzz::frame_scene().frames);
  FitFrame first = input;
  require(FIT_SingleRGB(fitter(), &first) == FIT_OK, "FIT_SingleRGB returns FIT_OK");
  require(std::memcmp(&first, &input, offsetof(FitFrame, pose)) == 0,
          "FIT_SingleRGB leaves the input fields as they were");
  facefit::fuzz::require_sane_outputs(first);

  FitFrame second = input;
  require(FIT_SingleRGB(fitter(), &second) == FIT_OK, "FIT_SingleRGB returns FIT_OK");
  require(std::memcmp(&first, &second, sizeof first) == 0,
          "fitting the same frame twice gives the same bits");
  return 0;
}
