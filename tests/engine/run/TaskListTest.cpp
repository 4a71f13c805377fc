#include "engine/run/TaskList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/DownloadOrders.h"

namespace updater {

namespace {

std::unique_ptr<DownloadTask> Named(std::size_t number) {
  auto task = std::make_unique<DownloadTask>(NamedOrder("f" + std::to_string(number)));
  return task;
}

// The rows as the front ends see them: through size() and operator[], and
// through the iterator; both must agree with the model.
void ExpectRows(const TaskList& list, const std::vector<DownloadTask*>& model) {
  ASSERT_EQ(list.size(), model.size());
  for (std::size_t row = 0; row < model.size(); ++row) ASSERT_EQ(list[row], model[row]) << "row " << row;
  const std::vector<DownloadTask*> walked(list.begin(), list.end());
  EXPECT_EQ(walked, model);
}

// Rows leave in any order, the first, the last and ones in the middle, and
// tasks are added in between: the list always shows exactly the tasks not
// completed, in list order, each found again by its position.
TEST(TaskListTest, RowsAreTheTasksNotCompletedInListOrder) {
  TaskList list;
  std::vector<DownloadTask*> model;  // a plain vector, rows erased from it
  std::vector<DownloadTask*> byPosition;
  std::mt19937 random(20);
  auto add = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto task = Named(byPosition.size());
      DownloadTask* raw = task.get();
      EXPECT_EQ(list.Append(std::move(task)), byPosition.size());
      byPosition.push_back(raw);
      model.push_back(raw);
    }
  };
  add(700);
  std::size_t completed = 0;
  for (int step = 0; step < 1200; ++step) {
    if (step == 300 || step == 900) add(300);
    if (model.empty()) break;
    // Mostly near the front, as a run finishes its rows, sometimes anywhere.
    const std::size_t row =
        step % 5 == 0 ? random() % model.size() : std::min<std::size_t>(random() % 7, model.size() - 1);
    DownloadTask* task = model[row];
    const std::size_t position = list.PositionOf(task).value();
    EXPECT_EQ(list.AtPosition(position), task);
    list.Complete(position);
    list.Complete(position);  // a second time changes nothing
    EXPECT_TRUE(list.IsCompleted(position));
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(row));
    ++completed;
    if (step % 97 == 0) ExpectRows(list, model);
  }
  ExpectRows(list, model);
  EXPECT_EQ(list.completedCount(), completed);
  EXPECT_EQ(list.listed(), byPosition.size());
  for (std::size_t position = 0; position < byPosition.size(); ++position) {
    EXPECT_EQ(list.PositionOf(byPosition[position]), position);
  }
}

TEST(TaskListTest, EdgesOfTheRows) {
  TaskList list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_THROW(list.at(0), std::out_of_range);
  DownloadTask stranger;
  EXPECT_EQ(list.PositionOf(&stranger), std::nullopt);

  for (std::size_t i = 0; i < 3; ++i) list.Append(Named(i));
  EXPECT_EQ(list.at(2)->name(), "f2");
  EXPECT_THROW(list.at(3), std::out_of_range);
  for (std::size_t position = 0; position < 3; ++position) list.Complete(position);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_EQ(list.completedCount(), 3u);
  EXPECT_EQ(list.AtPosition(1)->name(), "f1");  // a completed task stays owned

  list.Append(Named(3));  // a row after completed ones
  EXPECT_EQ(list.at(0)->name(), "f3");
  list.Clear();
  EXPECT_EQ(list.listed(), 0u);
  EXPECT_TRUE(list.empty());
}

}  // namespace

}  // namespace updater
