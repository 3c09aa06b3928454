#pragma once

#include <new>

#include "facefit.h"

namespace facefit {

// Runs the body of an exported function and turns anything it throws into a status code, so no
// exception ever reaches the caller of the C interface.
template <typename Body>
int status_boundary(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return FIT_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return FIT_ERROR_INTERNAL;
  }
}

}  // namespace facefit
