/*
 * Keeps the tasks in a vector that does not shrink until Clear, and beside it a Fenwick tree
 * counting the tasks still shown. Append adds a tree node, Complete lowers the counts, and
 * PositionOfRow searches them to turn a row into a position. Tree indexes are positions plus one.
 */
#include "engine/run/TaskList.h"

#include <bit>
#include <stdexcept>
#include <utility>

namespace updater {

namespace {

// The lowest set bit: 6 (binary 110) gives 2. Zero gives 0, which would stall the loops that step
// by it, so they start from 1.
std::size_t LowBit(std::size_t index) { return index & (~index + 1); }

}  // namespace

// Skips completed tasks here too, so begin() lands on a row, or equals end() when none is left.
TaskList::Iterator::Iterator(const TaskList* list, std::size_t position) : list_(list), position_(position) {
  while (position_ < list_->entries_.size() && list_->entries_[position_].completed) ++position_;
}

TaskList::Iterator& TaskList::Iterator::operator++() {
  ++position_;
  while (position_ < list_->entries_.size() && list_->entries_[position_].completed) ++position_;
  return *this;
}

DownloadTask* TaskList::at(std::size_t row) const {
  if (row >= rows_) throw std::out_of_range("TaskList::at: no such row");
  return (*this)[row];
}

std::size_t TaskList::Append(std::unique_ptr<DownloadTask> task) {
  const std::size_t position = entries_.size();
  positions_.emplace(task.get(), position);
  entries_.push_back(Entry{std::move(task), false});
  // The new node counts itself and the nodes that its range covers.
  const std::size_t index = position + 1;
  std::size_t count = 1;
  // For index 4 this adds nodes 3 (position 2) and 2 (positions 0 and 1).
  for (std::size_t step = 1; step < LowBit(index); step <<= 1) count += rowCounts_[index - step];
  rowCounts_.push_back(count);
  ++rows_;
  return position;
}

std::optional<std::size_t> TaskList::PositionOf(const DownloadTask* task) const {
  const auto found = positions_.find(task);
  if (found == positions_.end()) return std::nullopt;
  return found->second;
}

void TaskList::Complete(std::size_t position) {
  // Without the completed check a repeated call would lower the counts twice.
  if (position >= entries_.size() || entries_[position].completed) return;
  entries_[position].completed = true;
  // Visits the nodes whose range includes the position: for position 4 of eight, 5, 6 and 8.
  for (std::size_t index = position + 1; index < rowCounts_.size(); index += LowBit(index)) --rowCounts_[index];
  --rows_;
}

void TaskList::Clear() {
  // Resetting one by one fixes the order of deletion, which vector::clear does not promise.
  for (Entry& entry : entries_) entry.task.reset();
  entries_.clear();
  rowCounts_.assign(1, 0);
  positions_.clear();
  rows_ = 0;
}

std::size_t TaskList::PositionOfRow(std::size_t row) const {
  // Descends the tree: the last index whose rows up to it number no more
  // than `row` is the position (0-based) of the row wanted.
  std::size_t index = 0;
  std::size_t before = row;  // rows still to pass
  for (std::size_t step = std::bit_floor(rowCounts_.size() - 1); step > 0; step >>= 1) {
    // With position 1 of five completed, row 1 skips node 4 (3 rows), takes node 2 (1 row) and
    // refuses node 3, giving position 2. The <= also carries the search past completed tasks.
    if (index + step < rowCounts_.size() && rowCounts_[index + step] <= before) {
      index += step;
      before -= rowCounts_[index];
    }
  }
  return index;
}

}  // namespace updater
