#include "window/UpdateDialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/DownloadOrders.h"
#include "tests/support/HeadlessUi.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TemporaryDirectory.h"
#include "ui/Application.h"

namespace updater {

namespace {

class StandInActions : public HandOffActions {
 public:
  bool ShowMessage(const std::string&, const std::string& text) override {
    calls.push_back("box " + text);
    return true;
  }
  bool OpenAddress(const std::string& address) override {
    calls.push_back("open " + address);
    return true;
  }
  bool NotifyRunningClient(const std::string&, std::uint32_t, std::uint32_t, std::uint32_t) override {
    calls.push_back("notify");
    return false;
  }
  Status StartClient(const std::string&, const std::string&, StartFailure*) override {
    calls.push_back("start");
    return Status();
  }
  std::vector<std::string> calls;
};

// The dialog on SDL's dummy driver, with a stalled manifest task and
// stand-in downloads: a started task is only marked Downloading and
// recorded; the test reports its end, as its thread would.
class UpdateDialogTest : public HeadlessUiTest {
 protected:
  void SetUp() override {
    HeadlessUiTest::SetUp();
    previousDirectory_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_.path());
    std::ofstream("Client.bin") << "client";
    client.execute = "Client.bin";
    // The manifest request gets no answer: the real manifest task waits there
    // (until the dialog abandons it), so the test alone decides what the
    // manifest task reports.
    ScriptedHttpServer::Response silence;
    silence.ending = ScriptedHttpServer::Ending::StallBeforeHead;
    server_.Script("/update.xml", silence);
    settings.manifestUrls = {server_.Url("/update.xml")};

    started.clear();
    actions.calls.clear();
    dialog = std::make_unique<UpdateDialog>(settings, client, "updater", &actions);
    dialog->updateScheduler().SetStartFunction([this](DownloadTask* task) {
      task->progress().Store(DownloadState::Downloading);
      started.push_back(task);
    });
    ASSERT_TRUE(dialog->CreateDialog(WindowOptions{}));
    dialog->Show();
    app().ProcessPending();
  }

  // The dialog goes first, while the server and the application it uses still exist. The working
  // directory is restored before the temporary directory is removed with the fixture, since
  // Windows does not delete a process's current directory.
  void TearDown() override {
    dialog.reset();
    std::filesystem::current_path(previousDirectory_);
    HeadlessUiTest::TearDown();
  }

  UpdateScheduler& scheduler() { return dialog->updateScheduler(); }
  // The index is a row of the current list and shifts when an earlier task completes. A pointer
  // taken beforehand keeps following the same task; an index past the end throws.
  DownloadTask* Pending(std::size_t index) { return scheduler().pendingTasks().at(index); }

  // The manifest task's reports for `count` files f0, f1, ...
  void DeliverManifest(int count) {
    for (int i = 0; i < count; ++i) {
      auto task = std::make_unique<DownloadTask>(NamedOrder("f" + std::to_string(i)));
      task->progress().SetSize(1000);
      scheduler().AddTask(std::move(task));
    }
    scheduler().ManifestEvent(DownloadState::DownloadEnded);
    scheduler().ManifestEvent(DownloadState::Completed);
    app().ProcessPending();
  }

  void Finish(DownloadTask* task, DownloadState code) {
    task->progress().Store(code == DownloadState::Completed ? DownloadState::Installed : DownloadState::Error);
    scheduler().TaskFinished(task, code);
    app().ProcessPending();
  }

  // A point in the middle of the row at page position `position`.
  static Point RowPoint(int position) { return {200, 63 + 32 * position + 16}; }
  void Click(Point point) {
    // The move comes first, as with a real mouse, so the hover is also at the clicked point
    // afterwards.
    app().InjectMouseMove(*dialog, point);
    app().InjectMouseDown(*dialog, point);
    app().InjectMouseUp(*dialog, point);
    app().ProcessPending();
  }
  void ClickButton(int id) {
    // The place is read at the time of the click, because the buttons move when the dialog changes
    // its height.
    const Rect& rect = dialog->button(id).rect();
    Click({rect.left + rect.width() / 2, rect.top + rect.height() / 2});
  }
  bool Enabled(int id) { return dialog->button(id).IsEnabled(); }

  // The modal loop ends at once when the dialog has already ended it.
  int ModalResult() { return app().RunModal(*dialog); }

  RunSettings settings;
  ClientSettings client;
  StandInActions actions;
  std::unique_ptr<UpdateDialog> dialog;
  // These pointers are in order of starting, and a retried task appears a second time. The
  // scheduler owns the tasks.
  std::vector<DownloadTask*> started;

 private:
  ScriptedHttpServer server_;
  std::filesystem::path previousDirectory_;
  TemporaryDirectory directory_{"dialog"};
};

TEST_F(UpdateDialogTest, ChecksForUpdatesInTheLoadingPanelFirst) {
  ASSERT_NE(dialog->loadingPanel(), nullptr);
  EXPECT_EQ(dialog->loadingPanel()->shownText(), "正在检测更新...");
  EXPECT_TRUE(dialog->loadingPanel()->IsVisible());
  EXPECT_TRUE(dialog->isStatusShown());
  // While it checks for updates the dialog itself has no size, and the loading panel is what the
  // user sees.
  EXPECT_EQ(dialog->width(), 0);
  EXPECT_EQ(dialog->height(), 0);
  EXPECT_EQ(dialog->title(), "自动更新");
  EXPECT_TRUE(scheduler().waitingForManifest());
  EXPECT_TRUE(Enabled(kCancelCommand));
  for (int id : {UpdateDialog::kPreviousPageButton, UpdateDialog::kNextPageButton, UpdateDialog::kCancelUpdateButton,
                 UpdateDialog::kRetryButton}) {
    EXPECT_FALSE(Enabled(id)) << id;
  }
}

TEST_F(UpdateDialogTest, PagesAndSizeFollowTheNumberOfFiles) {
  struct Case {
    int files;
    int rowsPerPage;
    int pages;
    int height;
  } cases[] = {{1, 3, 1, 201}, {2, 3, 1, 201}, {3, 3, 1, 201}, {6, 6, 1, 297}, {7, 6, 2, 297}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " files");
    // The fixture's own steps are called to get a fresh dialog for each case, since the manifest
    // is reported once per dialog.
    TearDown();
    SetUp();
    DeliverManifest(c.files);
    EXPECT_FALSE(dialog->isStatusShown());
    EXPECT_FALSE(dialog->loadingPanel()->IsVisible());
    EXPECT_TRUE(dialog->IsVisible());
    EXPECT_EQ(dialog->rowsOnPage(), c.rowsPerPage);
    EXPECT_EQ(dialog->pages(), c.pages);
    EXPECT_EQ(dialog->currentPageIndex(), 0);
    EXPECT_EQ(dialog->width(), 496);
    EXPECT_EQ(dialog->height(), c.height);
    EXPECT_FALSE(Enabled(UpdateDialog::kPreviousPageButton));
    EXPECT_EQ(Enabled(UpdateDialog::kNextPageButton), c.pages > 1);
    // The text buttons stand right-aligned at the bottom.
    EXPECT_EQ(dialog->button(UpdateDialog::kRetryButton).rect(), Rect::FromSize(276, c.height - 35, 62, 28));
    EXPECT_EQ(dialog->button(UpdateDialog::kCancelUpdateButton).rect().left, 348);
    EXPECT_EQ(dialog->button(kCancelCommand).rect().left, 420);
    EXPECT_EQ(dialog->button(UpdateDialog::kNextPageButton).rect(), Rect::FromSize(38, c.height - 33, 23, 24));
    // At most six downloads run at a time, so with seven files the last one waits.
    EXPECT_EQ(started.size(), static_cast<std::size_t>(std::min(c.files, 6)));
  }
}

TEST_F(UpdateDialogTest, PagingMovesBetweenPagesAndClearsTheSelection) {
  DeliverManifest(7);
  Click(RowPoint(1));
  EXPECT_EQ(dialog->selected(), 1);
  EXPECT_TRUE(Enabled(UpdateDialog::kCancelUpdateButton));  // f1 is downloading

  ClickButton(UpdateDialog::kNextPageButton);
  EXPECT_EQ(dialog->currentPageIndex(), 1);
  EXPECT_EQ(dialog->selected(), NoRow);
  EXPECT_EQ(dialog->hovered(), NoRow);
  EXPECT_TRUE(Enabled(UpdateDialog::kPreviousPageButton));
  EXPECT_FALSE(Enabled(UpdateDialog::kNextPageButton));
  EXPECT_FALSE(Enabled(UpdateDialog::kCancelUpdateButton));
  EXPECT_EQ(dialog->height(), 297);  // paging keeps the size

  // The one row of page 1 is row 6; the positions below it are no row.
  Click(RowPoint(0));
  // Rows are numbered through the whole list and not per page: page 1 with six rows to a page
  // begins at 1 * 6 + 0 = 6.
  EXPECT_EQ(dialog->selected(), 6);
  Click(RowPoint(1));
  EXPECT_EQ(dialog->selected(), NoRow);

  // A completion leaves six rows on one page: page 1 falls back to page 0.
  Finish(started[0], DownloadState::Completed);
  EXPECT_EQ(dialog->pages(), 1);
  EXPECT_EQ(dialog->currentPageIndex(), 0);
  EXPECT_FALSE(Enabled(UpdateDialog::kPreviousPageButton));
  EXPECT_FALSE(Enabled(UpdateDialog::kNextPageButton));
}

TEST_F(UpdateDialogTest, CompletedRowLeavesAndTheSelectionIsClampedIntoThePage) {
  DeliverManifest(4);
  // The last row is selected and the first one completes. Three rows remain, numbered 0 to 2, so
  // the selection of 3 is pulled back to 2, where the same download now stands.
  DownloadTask* last = Pending(3);
  Click(RowPoint(3));
  ASSERT_EQ(dialog->selected(), 3);
  Finish(Pending(0), DownloadState::Completed);
  ASSERT_EQ(scheduler().pendingTasks().size(), 3u);
  EXPECT_EQ(Pending(2), last);  // the rows below moved up
  EXPECT_EQ(scheduler().completedCount(), 1u);
  EXPECT_EQ(dialog->rowsOnPage(), 3);
  EXPECT_EQ(dialog->height(), 201);
  EXPECT_EQ(dialog->selected(), 2);
}

TEST_F(UpdateDialogTest, SelectionHoverAndTheTaskButtons) {
  DeliverManifest(3);
  // Row 1 has failed while rows 0 and 2 are still downloading, so one list serves both buttons:
  // retry is for a failed row, cancel for a running one.
  Finish(started[1], DownloadState::Failed);
  app().InjectMouseMove(*dialog, RowPoint(1));
  app().ProcessPending();
  EXPECT_EQ(dialog->hovered(), 1);
  ASSERT_NE(app().currentCursor(), nullptr);
  EXPECT_EQ(app().currentCursor()->kind(), Cursor::Kind::Custom);

  Click(RowPoint(1));
  EXPECT_EQ(dialog->selected(), 1);
  EXPECT_TRUE(Enabled(UpdateDialog::kRetryButton));
  EXPECT_FALSE(Enabled(UpdateDialog::kCancelUpdateButton));
  Click(RowPoint(1));  // again: nothing changes
  EXPECT_EQ(dialog->selected(), 1);
  EXPECT_TRUE(Enabled(UpdateDialog::kRetryButton));

  Click(RowPoint(0));
  EXPECT_FALSE(Enabled(UpdateDialog::kRetryButton));
  EXPECT_TRUE(Enabled(UpdateDialog::kCancelUpdateButton));

  Click({200, 45});  // the header: no row
  EXPECT_EQ(dialog->selected(), NoRow);
  EXPECT_EQ(dialog->hovered(), NoRow);
  EXPECT_FALSE(Enabled(UpdateDialog::kRetryButton));
  EXPECT_FALSE(Enabled(UpdateDialog::kCancelUpdateButton));
  EXPECT_EQ(app().currentCursor()->kind(), Cursor::Kind::Arrow);
}

TEST_F(UpdateDialogTest, CancelUpdateAsksTheSelectedDownloadToStop) {
  DeliverManifest(2);
  Click(RowPoint(0));
  ClickButton(UpdateDialog::kCancelUpdateButton);
  EXPECT_TRUE(Pending(0)->cancelRequested());
  EXPECT_FALSE(Pending(1)->cancelRequested());
  // The task then ends cancelled: its row stays and cannot be retried.
  Pending(0)->progress().Store(DownloadState::Cancelled);
  scheduler().TaskFinished(Pending(0), DownloadState::Failed);
  app().ProcessPending();
  EXPECT_EQ(scheduler().pendingTasks().size(), 2u);
  dialog->SendCommand(UpdateDialog::kRetryButton);
  EXPECT_EQ(started.size(), 2u);
}

TEST_F(UpdateDialogTest, RetryWhileSixRunWaitsAndThenCountsAsRunning) {
  DeliverManifest(7);
  DownloadTask* failed = started[0];
  Finish(failed, DownloadState::Failed);  // f6 starts in its place
  ASSERT_EQ(started.size(), 7u);
  ASSERT_EQ(scheduler().runningCount(), 6);

  Click(RowPoint(0));
  ASSERT_TRUE(Enabled(UpdateDialog::kRetryButton));
  ClickButton(UpdateDialog::kRetryButton);
  EXPECT_EQ(failed->progress().state(), DownloadState::Waiting);
  EXPECT_EQ(started.size(), 7u);

  Finish(started[1], DownloadState::Completed);
  ASSERT_EQ(started.size(), 8u);
  EXPECT_EQ(started[7], failed);
  EXPECT_EQ(scheduler().runningCount(), 6);

  // Everything else ends: the retried download alone holds the hand-off back.
  for (std::size_t i = 2; i < 7; ++i) Finish(started[i], DownloadState::Completed);
  EXPECT_EQ(scheduler().runningCount(), 1);
  EXPECT_TRUE(actions.calls.empty());
  Finish(failed, DownloadState::Completed);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"start"});
}

TEST_F(UpdateDialogTest, DoubleClickRetriesAFailedRowOnly) {
  DeliverManifest(2);
  Finish(started[0], DownloadState::Failed);
  app().InjectMouseMove(*dialog, RowPoint(1));
  app().InjectMouseDown(*dialog, RowPoint(1));
  app().InjectMouseUp(*dialog, RowPoint(1));
  // The last argument is the click count. A double click arrives as a full single click followed
  // by a second press with the count 2, so the first click selects the row before the retry is
  // asked for.
  app().InjectMouseDown(*dialog, RowPoint(1), 2);
  app().InjectMouseUp(*dialog, RowPoint(1));
  app().ProcessPending();
  EXPECT_EQ(started.size(), 2u);  // row 1 is downloading, not failed

  app().InjectMouseMove(*dialog, RowPoint(0));
  app().InjectMouseDown(*dialog, RowPoint(0));
  app().InjectMouseUp(*dialog, RowPoint(0));
  app().InjectMouseDown(*dialog, RowPoint(0), 2);
  app().InjectMouseUp(*dialog, RowPoint(0));
  app().ProcessPending();
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[2], Pending(0));
  // The retried f0 runs again beside f1, which the double click on its own row did not start a
  // second time.
  EXPECT_EQ(scheduler().runningCount(), 2);
}

TEST_F(UpdateDialogTest, ProgressRepaintsOnlyTheReportedRow) {
  DeliverManifest(2);
  app().ProcessPending();
  const Image before = dialog->surface();
  for (DownloadTask* task : started) {
    task->progress().Store(TaskReport{task->progress().state(), task->progress().size(), 900, 50'000});
  }
  scheduler().TaskChanged(started[1], started[1]->progress().Snapshot());
  app().ProcessPending();
  const Image& after = dialog->surface();
  const Rect row = ProgressPanel::RowRect(dialog->listMetrics(), dialog->width(), 1);
  bool rowChanged = false;
  for (int y = 0; y < after.height(); ++y) {
    for (int x = 0; x < after.width(); ++x) {
      if (after.pixel(x, y) == before.pixel(x, y)) continue;
      ASSERT_TRUE(row.Contains({x, y})) << x << "," << y;
      rowChanged = true;
    }
  }
  EXPECT_TRUE(rowChanged);
}

TEST_F(UpdateDialogTest, HandsOffAfterTheLastDownloadEnds) {
  DeliverManifest(2);
  // A failed download counts as ended, but the other one is still running, so nothing happens yet.
  // When that one ends the client is started, although one file failed.
  Finish(started[0], DownloadState::Failed);
  EXPECT_TRUE(actions.calls.empty());
  Finish(started[1], DownloadState::Completed);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"start"});
  EXPECT_EQ(dialog->handOffOutcome(), ClientHandOff::Outcome::ClientStarted);
  EXPECT_EQ(dialog->loadingPanel()->shownText(), "正在启动客户端...");
  EXPECT_TRUE(dialog->loadingPanel()->IsVisible());
  EXPECT_EQ(dialog->width(), 0);
  EXPECT_EQ(ModalResult(), kCancelCommand);
}

TEST_F(UpdateDialogTest, EmptyManifestHandsOffAtOnceWithoutShowingTheList) {
  DeliverManifest(0);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"start"});
  EXPECT_TRUE(dialog->isStatusShown());
  EXPECT_EQ(dialog->width(), 0);
  // The guard firing later changes nothing.
  app().AdvanceTime(UpdateDialog::kManifestTimeoutMs);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"start"});
  EXPECT_EQ(ModalResult(), kCancelCommand);
}

TEST_F(UpdateDialogTest, FetchesThatDoNotFitAreExplainedInABoxBeforeTheHandOff) {
  scheduler().ManifestEvent(DownloadState::DownloadEnded);
  scheduler().SpaceShortage(3'000'000'000, 1'200'000'000);
  scheduler().ManifestEvent(DownloadState::Completed);
  app().ProcessPending();
  EXPECT_EQ(actions.calls,
            (std::vector<std::string>{
                "box 磁盘空间不足：本次更新需要3000.0 MB，客户端目录所在的磁盘只有1200.0 MB可用，没有下载任何文件！",
                "start"}));
  EXPECT_EQ(ModalResult(), kCancelCommand);
}

TEST_F(UpdateDialogTest, HandsOffWhenNoManifestArrivesInTenSeconds) {
  // One millisecond short of the limit nothing may happen yet; the next one sets off the hand-off.
  app().AdvanceTime(UpdateDialog::kManifestTimeoutMs - 1);
  EXPECT_TRUE(actions.calls.empty());
  app().AdvanceTime(1);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"start"});
  EXPECT_EQ(ModalResult(), kCancelCommand);
  // The manifest task's late reports are ignored: the hand-off happens once.
  DeliverManifest(1);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"start"});
  EXPECT_TRUE(started.empty());
}

TEST_F(UpdateDialogTest, AManifestReceivedInTimeDisarmsTheGuard) {
  scheduler().AddTask(std::make_unique<DownloadTask>());
  // The arrival of the manifest is enough to stop the guard. Completed is held back here, so the
  // full guard time passes with neither a hand-off nor a list.
  scheduler().ManifestEvent(DownloadState::DownloadEnded);
  app().ProcessPending();
  app().AdvanceTime(UpdateDialog::kManifestTimeoutMs);
  EXPECT_TRUE(actions.calls.empty());
  EXPECT_TRUE(dialog->isStatusShown());  // still checking: the list comes with the manifest task's end
}

TEST_F(UpdateDialogTest, CancelAllEndsWithoutHandOffAndIgnoresLaterReports) {
  DeliverManifest(2);
  ClickButton(kCancelCommand);
  EXPECT_EQ(ModalResult(), kCancelCommand);
  EXPECT_TRUE(scheduler().ended());
  // The downloads still report after the end, as running threads would. Both tasks stay in the
  // list and the running count stays at 2, which shows that the reports are dropped and no
  // hand-off follows.
  for (DownloadTask* task : started) Finish(task, DownloadState::Completed);
  EXPECT_EQ(scheduler().pendingTasks().size(), 2u);
  EXPECT_EQ(scheduler().runningCount(), 2);
  EXPECT_TRUE(actions.calls.empty());
}

TEST_F(UpdateDialogTest, EscapeAndEnterDoNothing) {
  DeliverManifest(1);
  // Neither key may act as a default or cancel button, or a stray key press would break off an
  // update.
  app().InjectKeyDown(*dialog, Key::Escape);
  app().InjectKeyDown(*dialog, Key::Enter);
  app().ProcessPending();
  EXPECT_FALSE(scheduler().ended());
  EXPECT_TRUE(dialog->IsVisible());
  // The caption's close button is the other way out, like cancel-all.
  app().InjectCloseRequest(*dialog);
  app().ProcessPending();
  EXPECT_TRUE(scheduler().ended());
  EXPECT_TRUE(actions.calls.empty());
}

}  // namespace

}  // namespace updater
