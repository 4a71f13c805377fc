// The window that drives one update run: it shows "正在检测更新..." while the
// manifest is fetched, then the paged list of the files being fetched with five
// buttons, and hands over to the client when no download runs and none waits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/log/UpdateLog.h"
#include "engine/run/ClientSettings.h"
#include "engine/run/RunSettings.h"
#include "engine/run/UpdateScheduler.h"
#include "skin/LoadingPanel.h"
#include "skin/SkinButton.h"
#include "skin/SkinDialog.h"
#include "ui/Cursor.h"
#include "window/ClientHandOff.h"
#include "window/ProgressPanel.h"

namespace updater {

// Threads: everything here runs on the window thread except WriteLog. The
// worker threads report to the scheduler, which posts each report through the
// Application's Post and applies it here, one at a time, in the order made;
// once the hand-off or cancel-all has begun later reports are ignored.
//
// Ownership: the dialog owns its scheduler (and through it the manifest task
// and every download task), its loading panel and its buttons. Destroying the
// dialog destroys the loading panel first, then the scheduler, which asks
// every running download to cancel and waits for its thread before the task
// is deleted. Destroy the dialog before the Application.
//
// Life: construct on the window thread while the Application exists,
// CreateDialog (which runs OnInitDialog: the loading panel shows, the manifest
// task starts, timer 101 is armed), then Application::RunModal. The modal loop
// ends with kCancelCommand after the hand-off or after cancel-all.
//
// The scheduler keeps the run's state: pendingTasks, completedTasks,
// runningCount, waitingForManifest. The dialog keeps the list's view of it.
class UpdateDialog : public SkinDialog, private SchedulerFrontEnd {
 public:
  static constexpr int kManifestTimer = 101;
  static constexpr auto kManifestTimeoutMs = static_cast<std::uint32_t>(UpdateScheduler::kManifestGuard.count());
  // Control ids; cancel-all is kCancelCommand (2).
  static constexpr int kPreviousPageButton = 1065;
  static constexpr int kNextPageButton = 1067;
  static constexpr int kCancelUpdateButton = 1012;
  static constexpr int kRetryButton = 1013;
  static constexpr int kPreviousPageStrip = 216;
  static constexpr int kNextPageStrip = 215;
  static constexpr int kIcon = 128;
  static constexpr int kRowCursor = 130;

  // The run follows `settings` (its scheduler keeps a copy); the caption and
  // the hand-off follow `client` (kept too). `actions` does the hand-off's
  // desktop work; null means the real desktop (DesktopHandOffActions).
  UpdateDialog(RunSettings settings, ClientSettings client, std::string applicationName,
               HandOffActions* actions = nullptr);
  ~UpdateDialog() override;

  bool OnInitDialog() override;

  // Lays the list out from the number of pending tasks (does nothing while
  // the loading panel stands in for the list): 3 to 6 rows a page, the page
  // count, the current page, hover and selection clamped into the page, the
  // buttons enabled, and the client size.
  void Relayout();
  // Starts waiting tasks, six at a time in list order; hands off when none
  // runs afterwards.
  void StartWaitingTasks() { scheduler.StartWaitingTasks(); }
  // The window shrinks to nothing and the loading panel shows `text`.
  void ShowStatus(const std::string& text);
  // The loading panel goes, the list comes back at the window's place.
  void HideStatus();

  // The list's state, read by the drawing and by tests.
  RowIndex currentPageIndex() const { return currentPage; }
  RowIndex pages() const { return pageCount; }
  RowIndex rowsOnPage() const { return rowsPerPage; }
  RowIndex selected() const { return selectedRow; }
  RowIndex hovered() const { return hoverRow; }
  bool isStatusShown() const { return statusShown; }
  bool isInitialised() const { return initialised; }
  const LoadingPanel* loadingPanel() const { return statusPopup.get(); }
  const ListMetrics& listMetrics() const { return metrics; }
  ListState listState() const;
  const SkinButton& button(int id) const;
  UpdateScheduler& updateScheduler() { return scheduler; }
  // How the hand-off went; AlreadyDone (its initial value) until it ran.
  ClientHandOff::Outcome handOffOutcome() const { return handOffOutcome_; }
  bool handOffStarted() const { return handOffStarted_; }

 protected:
  void DrawClient(Image& surface, int width, int height) override;
  void OnCancel() override;

  void position_changed_event(const Rect& screenRect) override;
  bool setcursor_event(Point point) override;
  void mousedown_event(Point point) override;
  void doubleclick_event(Point point) override;
  void timer_event(int id) override;
  bool keydown_event(int key) override;
  void command_event(int id) override;
  void destroy_event() override;

 private:
  // SchedulerFrontEnd: the scheduler's decisions, applied on the window thread.
  void ListShown() override;
  void ListChanged() override;
  // A task's state or progress changed: its row on the current page, if it
  // is there, repaints at once with the task's latest figures (a state the
  // task has passed already is not shown); nothing else does.
  void RowChanged(DownloadTask* task, const TaskReport& report) override;
  // The hand-off, once: when the fetches did not fit on the disk, a message
  // box saying how much room was needed and how much was free; then the
  // loading panel with "正在启动客户端...", the client notified or started
  // (ClientHandOff), and the modal loop ends.
  void HandOff() override;
  void WriteLog(const Message& text) override;

  DownloadTask* TaskAt(RowIndex row) const;
  void UpdateTaskButtons();
  void UpdatePageButtons();
  void PlaceButtons();
  void PreviousPage();
  void NextPage();
  void AfterPaging();
  void Retry();
  void CancelUpdate();

  const ClientSettings client_;
  std::string applicationName_;
  std::unique_ptr<HandOffActions> ownActions_;
  HandOffActions* actions_;
  UpdateLog log_;

  bool initialised = false;
  RowIndex currentPage = 0;
  RowIndex pageCount = 0;
  RowIndex rowsPerPage = 0;
  bool statusShown = false;
  RowIndex selectedRow = NoRow;
  RowIndex hoverRow = NoRow;
  SkinButton prevPageButton;
  SkinButton nextPageButton;
  SkinButton cancelUpdateButton;
  SkinButton cancelAllButton;
  SkinButton retryButton;
  ListMetrics metrics;  // margins, rowWidth/rowHeight, barWidth/barHeight
  // Destroyed after the loading panel: its destructor waits for the threads.
  UpdateScheduler scheduler;
  std::unique_ptr<LoadingPanel> statusPopup;
  std::unique_ptr<Cursor> rowCursor_;

  ClientHandOff handOff_;
  bool handOffStarted_ = false;
  ClientHandOff::Outcome handOffOutcome_ = ClientHandOff::Outcome::AlreadyDone;
};

}  // namespace updater
