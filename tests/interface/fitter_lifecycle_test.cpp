#include <gtest/gtest.h>

#include "facefit.h"
#include "interface/fitter_handle.h"
#include "model/expression_fitter.h"
#include "support/expression_fitter_access.h"
#include "support/test_models.h"
#include "synthesis/model_file_writer.h"

namespace facefit {
namespace {

class FitterLifecycleTest : public ::testing::Test {
 protected:
  FaceModel model = testing::small_fitting_model();
  testing::TemporaryFile model_file{tools::encode_face_model(model)};
};

TEST_F(FitterLifecycleTest, CreateThenDestroyNullsTheHandle) {
  FitHandle handle = nullptr;
  ASSERT_EQ(FIT_EXP_Create(&handle, model_file.path().c_str()), FIT_OK);
  ASSERT_NE(handle, nullptr);
  const ExpressionFitter* fitter = &handle->fitter;
  EXPECT_EQ(ExpressionFitterTestAccess::model(*fitter).use_count(), 1)
      << "the fitter must be the model's only owner";
  EXPECT_EQ(FIT_EXP_Destroy(&handle), FIT_OK);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(FIT_EXP_Destroy(&handle), FIT_OK) << "destroying twice only stores null again";
  EXPECT_EQ(handle, nullptr);
}

TEST_F(FitterLifecycleTest, FailuresLeaveNoHandle) {
  auto* sentinel = reinterpret_cast<FitHandle>(&model);
  FitHandle handle = sentinel;
  EXPECT_EQ(FIT_EXP_Create(&handle, "/nonexistent/facefit/model.bin"), FIT_ERROR_CANNOT_OPEN);
  EXPECT_EQ(handle, nullptr);

  handle = sentinel;
  testing::TemporaryFile not_a_model(std::vector<std::uint8_t>{1, 0, 0, 0});
  EXPECT_EQ(FIT_EXP_Create(&handle, not_a_model.path().c_str()), FIT_ERROR_INVALID_MODEL);
  EXPECT_EQ(handle, nullptr);

  handle = sentinel;
  EXPECT_EQ(FIT_EXP_Create(&handle, "/tmp"), FIT_ERROR_INVALID_MODEL) << "a directory";
  EXPECT_EQ(handle, nullptr);
}

TEST_F(FitterLifecycleTest, NullArgumentsTouchNothing) {
  auto* sentinel = reinterpret_cast<FitHandle>(&model);
  FitHandle handle = sentinel;
  EXPECT_EQ(FIT_EXP_Create(nullptr, model_file.path().c_str()), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(FIT_EXP_Create(&handle, nullptr), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(handle, sentinel);
  EXPECT_EQ(FIT_EXP_Destroy(nullptr), FIT_ERROR_BAD_ARGUMENT);
}

TEST_F(FitterLifecycleTest, HandlesFromOneFileAreIndependent) {
  FitHandle first = nullptr;
  FitHandle second = nullptr;
  ASSERT_EQ(FIT_EXP_Create(&first, model_file.path().c_str()), FIT_OK);
  ASSERT_EQ(FIT_EXP_Create(&second, model_file.path().c_str()), FIT_OK);
  ExpressionFitter* first_fitter = &first->fitter;
  const ExpressionFitter* second_fitter = &second->fitter;
  EXPECT_NE(&first_fitter->face_model(), &second_fitter->face_model());
  ExpressionFitterTestAccess::vertices(*first_fitter).setZero();
  ExpressionFitterTestAccess::pose (*first_fitter)(0, 3) = 5.0f;
  EXPECT_EQ(second_fitter->vertices(), model.mean_shape);
  EXPECT_EQ(second_fitter->pose(), PoseMatrix::Identity());
  FIT_EXP_Destroy(&first);
  FIT_EXP_Destroy(&second);
}

}  // namespace
}  // namespace facefit
