// The run's download tasks in the manifest's order, and the rows a front end
// shows of them: the tasks that have not completed, in the same order.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/fetch/DownloadTask.h"

namespace updater {

// Every task keeps its position (its place in the list, counted from 0) for
// the list's life. A completed task leaves the rows but stays here, so the
// rows after it move up without anything being moved: each operation takes
// constant time, or time logarithmic in the list's length where it says so,
// and a run costs the same per task however long its list.
//
// Threads: the front end's thread only (the scheduler, and the front end
// reading the rows).
//
// Ownership: the list owns its tasks; Clear and the destructor delete them,
// and a task's destructor waits for its thread.
class TaskList {
 public:
  // Walks the rows in order, skipping the completed tasks.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = DownloadTask*;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = DownloadTask*;

    Iterator() = default;
    DownloadTask* operator*() const { return list_->entries_[position_].task.get(); }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return position_ == other.position_; }

   private:
    friend class TaskList;
    Iterator(const TaskList* list, std::size_t position);
    const TaskList* list_ = nullptr;
    std::size_t position_ = 0;
  };

  TaskList() = default;
  ~TaskList() { Clear(); }
  TaskList(const TaskList&) = delete;
  TaskList& operator=(const TaskList&) = delete;

  // The rows, which the front ends page through.
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  // The task of `row` (below size()). Logarithmic.
  DownloadTask* operator[](std::size_t row) const { return entries_[PositionOfRow(row)].task.get(); }
  // The same; throws std::out_of_range for a row past the end.
  DownloadTask* at(std::size_t row) const;
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, entries_.size()); }

  // Lists `task` last, as a row; returns its position. Logarithmic.
  std::size_t Append(std::unique_ptr<DownloadTask> task);
  // Every task listed, completed or not.
  std::size_t listed() const { return entries_.size(); }
  DownloadTask* AtPosition(std::size_t position) const { return entries_[position].task.get(); }
  // Where `task` is listed; nullopt for a task not in the list.
  std::optional<std::size_t> PositionOf(const DownloadTask* task) const;
  // The task at `position` completed: it leaves the rows. A second call for
  // the same position does nothing. Logarithmic.
  void Complete(std::size_t position);
  bool IsCompleted(std::size_t position) const { return entries_[position].completed; }
  std::size_t completedCount() const { return entries_.size() - rows_; }

  // Deletes every task, in list order; the list is empty afterwards.
  void Clear();

 private:
  struct Entry {
    std::unique_ptr<DownloadTask> task;
    bool completed = false;
  };

  std::size_t PositionOfRow(std::size_t row) const;

  std::vector<Entry> entries_;
  // A Fenwick tree over the positions: rowCounts_[i] counts the rows among
  // the positions i - lowbit(i) to i - 1 (rowCounts_[0] is unused), so that
  // finding a row's position and removing a row take logarithmic time.
  std::vector<std::size_t> rowCounts_{0};
  std::unordered_map<const DownloadTask*, std::size_t> positions_;
  std::size_t rows_ = 0;
};

}  // namespace updater
