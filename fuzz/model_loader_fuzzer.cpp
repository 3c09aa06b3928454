// Arbitrary bytes as a model file, through both ways the loader reads: a regular file of known
// size (FIT_EXP_Create, and load_face_model on the same file) and a stream whose size is unknown
// (load_face_model on fmemopen), which the loader reads in bounded chunks.
//
// Beyond the sanitizers it checks that the two ways agree bit for bit, that FIT_EXP_Create
// answers with a handle exactly when the loader and the model contract accept the file, and that
// a handle it returns can fit a frame.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "facefit.h"
#include "fuzz_support.h"
#include "model/model_contract.h"
#include "model/model_loader.h"

namespace {

using facefit::FaceModel;
using facefit::fuzz::require;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

facefit::fuzz::MemoryFile& model_file() {
  static facefit::fuzz::MemoryFile file;
  return file;
}

// A frame with a plausible face-sized spread of points; the model is arbitrary, so the fit only
// has to survive it.
FitFrame probe_frame() {
  FitFrame frame{};
  frame.fx = 800.0f;
  frame.fy = 800.0f;
  frame.cx = 320.0f;
  frame.cy = 240.0f;
  for (int point = 0; point < 122; ++point) {
    frame.points[2 * point] = 220.0f + static_cast<float>((point * 37) % 200);
    frame.points[2 * point + 1] = 140.0f + static_cast<float>((point * 53) % 200);
  }
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  model_file().assign(data, size);

  std::shared_ptr<const FaceModel> from_file;
  {
    FilePointer file(std::fopen(model_file().path().c_str(), "rb"));
    require(file != nullptr, "the memory file opens");
    from_file = facefit::load_face_model(file.get());
  }

  // fmemopen refuses an empty buffer; an empty file is the regular file's case only.
  if (size > 0) {
    FilePointer stream(fmemopen(const_cast<std::uint8_t*>(data), size, "rb"));
    require(stream != nullptr, "fmemopen");
    std::shared_ptr<const FaceModel> from_stream = facefit::load_face_model(stream.get());
    require((from_file == nullptr) == (from_stream == nullptr),
            "a file and a stream with the same bytes are both accepted or both rejected");
    require(from_file == nullptr || facefit::fuzz::same_model(*from_file, *from_stream),
            "a file and a stream with the same bytes load the same model");
  }
  const bool fittable = from_file != nullptr && !facefit::model_contract_violation(*from_file);
  from_file.reset();

  FitHandle handle = nullptr;
  const int status = FIT_EXP_Create(&handle, model_file().path().c_str());
  require(status == FIT_OK || status == FIT_ERROR_INVALID_MODEL,
          "FIT_EXP_Create answers FIT_OK or FIT_ERROR_INVALID_MODEL");
  require((status == FIT_OK) == fittable,
          "FIT_EXP_Create accepts exactly the files that the loader and the contract accept");
  require((handle != nullptr) == (status == FIT_OK), "a handle is returned exactly on FIT_OK");
  if (handle != nullptr) {
    FitFrame frame = probe_frame();
    require(FIT_SingleRGB(handle, &frame) == FIT_OK, "FIT_SingleRGB on an accepted model");
    facefit::fuzz::require_sane_outputs(frame);
  }
  require(FIT_EXP_Destroy(&handle) == FIT_OK && handle == nullptr, "FIT_EXP_Destroy");
  return 0;
}
