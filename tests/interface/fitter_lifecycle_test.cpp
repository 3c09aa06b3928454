/*
 * Drives the C interface's create and destroy calls with model files written by the test, and
 * checks what each call leaves in the caller's handle. A good file yields a handle, a file that
 * cannot be opened or decoded yields null, and a null argument leaves the handle as it was.
 * Handles are also opened up to look at the fitter inside, which shows who owns the model and that
 * two handles share no state.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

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
  // Encoded from the model above, so the two members must stay in this order: members are
  // initialised in order of declaration.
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
  // A non-null value that is only compared. It is put back before each failing call, so a null
  // afterwards proves that this call wrote it.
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

// A model whose header already breaks the contract (99 identity columns) is refused after its
// header: through a pipe, the writer of a 16 MB file finds the reader gone after no more than the
// pipe's buffer, instead of having the whole body read first.
TEST_F(FitterLifecycleTest, AHeaderThatBreaksTheContractIsRefusedBeforeTheBody) {
  FaceModel wrong_count = testing::small_fitting_model(9000);
  wrong_count.identity_basis.conservativeResize(Eigen::NoChange, 99);
  const std::vector<std::uint8_t> bytes = tools::encode_face_model(wrong_count);
  // The file has to dwarf the 4 MiB limit checked at the end, or a reader that took the whole body
  // could still pass.
  ASSERT_GT(bytes.size(), std::size_t{15} << 20);

  const std::string fifo = ::testing::TempDir() + "facefit_header_fifo_" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::size_t written = 0;
  // Opening a FIFO blocks until its other end is opened too, so the writer needs its own thread
  // while Create reads.
  std::thread writer([&] {
    const int descriptor = open(fifo.c_str(), O_WRONLY);
    while (descriptor >= 0 && written < bytes.size()) {
      const ssize_t step = write(descriptor, bytes.data() + written, bytes.size() - written);
      if (step <= 0) {
        break;  // EPIPE: the reader has closed its end
      }
      written += static_cast<std::size_t>(step);
    }
    close(descriptor);
  });
  // By default SIGPIPE would end the test process; ignored, it lets write return -1. Setting this
  // after the thread starts is early enough, because the writer cannot get past open before Create
  // opens the reading end.
  struct sigaction ignore_pipe {};
  struct sigaction previous {};
  ignore_pipe.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore_pipe, &previous);

  FitHandle handle = nullptr;
  EXPECT_EQ(FIT_EXP_Create(&handle, fifo.c_str()), FIT_ERROR_INVALID_MODEL);
  // The join comes before the old signal action returns and before the count is read, as the
  // writer changes that count without a lock.
  writer.join();
  sigaction(SIGPIPE, &previous, nullptr);
  std::remove(fifo.c_str());
  EXPECT_EQ(handle, nullptr);
  EXPECT_LT(written, std::size_t{4} << 20) << "bytes taken from the pipe before it was closed";
}

TEST_F(FitterLifecycleTest, NullArgumentsTouchNothing) {
  auto* sentinel = reinterpret_cast<FitHandle>(&model);
  FitHandle handle = sentinel;
  EXPECT_EQ(FIT_EXP_Create(nullptr, model_file.path().c_str()), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(FIT_EXP_Create(&handle, nullptr), FIT_ERROR_BAD_ARGUMENT);
  // Unlike a failed load, a bad argument must not store null.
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
  // Exact equality: the mean shape must survive the file unchanged, and a new fitter starts from
  // it with an identity pose.
  EXPECT_EQ(second_fitter->vertices(), model.mean_shape);
  EXPECT_EQ(second_fitter->pose(), PoseMatrix::Identity());
  FIT_EXP_Destroy(&first);
  FIT_EXP_Destroy(&second);
}

}  // namespace
}  // namespace facefit
