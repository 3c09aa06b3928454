#pragma once

#include <string>

#include "facefit.h"

namespace facefit::cli {

// "FIT_ERROR_INVALID_MODEL" for FIT_ERROR_INVALID_MODEL, and so on; unknown codes by number.
std::string fit_status_name(int status);

// One fitter made through the C interface, released with it. Throws CommandError
// "<model>: the library cannot use this model (FIT_EXP_Create returned <status name>): <why>"
// when FIT_EXP_Create fails.
class FitterHandle {
 public:
  explicit FitterHandle(const std::string& model_path);
  FitterHandle(FitterHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  FitterHandle(const FitterHandle&) = delete;
  FitterHandle& operator=(const FitterHandle&) = delete;
  FitterHandle& operator=(FitterHandle&&) = delete;
  ~FitterHandle() { FIT_EXP_Destroy(&handle_); }

  FitHandle get() const { return handle_; }

 private:
  FitHandle handle_ = nullptr;
};

}  // namespace facefit::cli
