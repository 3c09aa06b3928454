#include "cli/parallel_frames.h"

#include <atomic>
#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The order and the bounded memory of a batch: results are delivered in input order, and no task
// runs further ahead of the deliveries than the window allows, whatever the number of threads.
namespace facefit::cli {
namespace {

struct Window {
  int workers;
  std::size_t window;
};

void PrintTo(const Window& window, std::ostream* out) {
  *out << window.workers << " workers, " << window.window << " slots";
}

class OrderedWorkTest : public ::testing::TestWithParam<Window> {};

TEST_P(OrderedWorkTest, DeliversInOrderAndNeverRunsAheadOfTheWindow) {
  const auto [workers, window] = GetParam();
  constexpr std::size_t kCount = 500;
  std::atomic<std::size_t> delivered{0};
  std::atomic<bool> ahead{false};
  std::vector<int> slots(window, -1);  // as the command keeps results: slot index % window
  std::vector<std::size_t> order;
  for_each_in_order(
      kCount, workers, window, "test",
      [&](int, std::size_t index) {
        // Delivery index - window must be over before this task may use its slot.
        if (index >= delivered.load() + window) {
          ahead = true;
        }
        slots[index % window] = static_cast<int>(index);
      },
      [&](std::size_t index) {
        EXPECT_EQ(slots[index % window], static_cast<int>(index));
        order.push_back(index);
        ++delivered;
      });
  EXPECT_FALSE(ahead);
  ASSERT_EQ(order.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(order[i], i);
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, OrderedWorkTest,
                         ::testing::Values(Window{1, 1}, Window{4, 1}, Window{4, 3}, Window{8, 32}),
                         [](const ::testing::TestParamInfo<Window>& info) {
                           return std::to_string(info.param.workers) + "Workers" +
                                  std::to_string(info.param.window) + "Slots";
                         });

// A failing task stops the batch: everything before it is delivered, nothing from it on, and
// its exception reaches the caller. So does a failing delivery.
TEST(OrderedWorkTest, AFailureStopsTheBatchAfterTheResultsBeforeIt) {
  for (const bool delivery_fails : {false, true}) {
    SCOPED_TRACE(delivery_fails ? "delivery fails" : "task fails");
    std::vector<std::size_t> order;
    try {
      for_each_in_order(
          200, 4, 8, "test",
          [&](int, std::size_t index) {
            if (!delivery_fails && index == 57) {
              throw std::runtime_error("frame 57");
            }
          },
          [&](std::size_t index) {
            if (delivery_fails && index == 57) {
              throw std::runtime_error("frame 57");
            }
            order.push_back(index);
          });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "frame 57");
    }
    ASSERT_EQ(order.size(), 57u);
    EXPECT_EQ(order.back(), 56u);
  }
}

TEST(FitThreadCountTest, NoMoreThanTheFramesNorTwicePerCore) {
  struct Case {
    int requested;
    std::size_t frames;
    unsigned cores;
    int expected;
  };
  const Case cases[] = {
      {1, 100, 8, 1}, {6, 100, 8, 6}, {0, 100, 8, 8}, {1000, 100, 8, 16},  {1000, 3, 8, 3},
      {0, 1, 8, 1},   {4, 100, 0, 2}, {0, 100, 0, 1}, {1000, 20000, 2, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_thread_count(c.requested, c.frames, c.cores), c.expected)
        << c.requested << " asked, " << c.frames << " frames, " << c.cores << " cores";
  }
}

}  // namespace
}  // namespace facefit::cli
