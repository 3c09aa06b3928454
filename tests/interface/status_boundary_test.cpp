/*
 * Runs a table of callables through status_boundary and compares the int that comes back with the
 * expected status. A returned status must pass through unchanged, while a throw must become a
 * status chosen by its type. Each BoundaryCase row becomes one test, named after the row.
 */
#include "interface/status_boundary.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace facefit {
namespace {

struct BoundaryCase {
  const char* name;
  std::function<int()> body;
  int status;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// BoundaryCase.
void PrintTo(const BoundaryCase& c, std::ostream* out) {
  *out << c.name;
}

class StatusBoundaryTest : public ::testing::TestWithParam<BoundaryCase> {};

// Whatever the body does, the caller of the C interface gets a status and no exception.
TEST_P(StatusBoundaryTest, TurnsEveryOutcomeIntoAStatus) {
  const BoundaryCase& c = GetParam();
  // An escaping exception would skip the assignment, so the comparison below still needs a defined
  // value to read.
  int status = -1;
  EXPECT_NO_THROW(status = status_boundary(c.body));
  EXPECT_EQ(status, c.status) << FIT_StatusName(status);
}

// std::bad_array_new_length derives from std::bad_alloc and shares its status. The thrown int has
// no std::exception base, so a handler for that type alone would miss it.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, StatusBoundaryTest,
    ::testing::Values(
        BoundaryCase{"returns_ok", [] { return FIT_OK; }, FIT_OK},
        BoundaryCase{"returns_its_own_status", [] { return FIT_ERROR_INVALID_MODEL; },
                     FIT_ERROR_INVALID_MODEL},
        BoundaryCase{"bad_alloc", []() -> int { throw std::bad_alloc(); }, FIT_ERROR_OUT_OF_MEMORY},
        BoundaryCase{"bad_array_new_length", []() -> int { throw std::bad_array_new_length(); },
                     FIT_ERROR_OUT_OF_MEMORY},
        BoundaryCase{"length_error", []() -> int { throw std::length_error("vector"); },
                     FIT_ERROR_INTERNAL},
        BoundaryCase{"runtime_error", []() -> int { throw std::runtime_error("x"); },
                     FIT_ERROR_INTERNAL},
        BoundaryCase{"not_an_exception", []() -> int { throw 42; }, FIT_ERROR_INTERNAL}),
    [](const ::testing::TestParamInfo<BoundaryCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace facefit
