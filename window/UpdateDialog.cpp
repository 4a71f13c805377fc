#include "window/UpdateDialog.h"

#include <algorithm>
#include <utility>

#include "engine/check/SpaceCheck.h"
#include "engine/text/TextCatalogue.h"
#include "res/Resources.h"
#include "ui/Application.h"
#include "ui/Desktop.h"
#include "ui/PngCodec.h"

namespace updater {

namespace {

UpdateScheduler::PostFunction ApplicationPost() {
  // Looked up once, when the dialog is constructed, and captured as a plain pointer: the
  // Application has to outlive the scheduler that holds this function.
  Application* application = Application::Instance();
  return [application](std::function<void()> work) { application->Post(std::move(work)); };
}

// A PNG resource as an Image whose fourth bytes are alpha.
bool LoadImageResource(ResourceKind kind, int id, Image& image) {
  const ResourceData data = FindResource(kind, id);
  RgbaPixels pixels;
  // The tests run in this order because each needs the one before: bytes to decode, then a decoded
  // size to create the image with.
  if (!data.found() || !DecodePng(data.bytes, data.size, pixels) || !image.Create(pixels.width, pixels.height)) {
    return false;
  }
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) image.pixel(x, y) = pixels.At(x, y);
  }
  return true;
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list.
// ownActions_ must stay declared before actions_, which reads it, and client_ before handOff_.
// When the caller passes actions, ownActions_ stays null and the caller keeps ownership.
UpdateDialog::UpdateDialog(RunSettings settings, ClientSettings client, std::string applicationName,
                           HandOffActions* actions)
    : SkinDialog(DialogStyle{.systemMenu = true, .maximizeBox = false, .minimizeBox = false}),
      client_(std::move(client)),
      applicationName_(std::move(applicationName)),
      ownActions_(actions == nullptr ? std::make_unique<DesktopHandOffActions>(this, Desktop::System()) : nullptr),
      actions_(actions != nullptr ? actions : ownActions_.get()),
      scheduler(*this, ApplicationPost(), std::move(settings)),
      handOff_(client_, *actions_) {
  metrics.marginLeft = marginLeft;
  metrics.marginTop = marginTop;
  metrics.marginRight = marginRight;
  metrics.marginBottom = marginBottom;
  ProgressPanel::MeasureImages(metrics);
  handOff_.SetApplicationName(applicationName_);
  // The callback reaches log_ through this, which holds because log_ is declared before handOff_
  // and so is destroyed after it.
  handOff_.SetLog([this](const std::string& text) { log_.Log(text); });
}

// By the time the base class destructor runs, virtual calls no longer reach this class's
// overrides.
UpdateDialog::~UpdateDialog() {
  // destroy_event must run while this class is still whole.
  Destroy();
}

bool UpdateDialog::OnInitDialog() {
  // The dialog's controls, in their starting states: only cancel-all enabled.
  prevPageButton.Create(*this, kPreviousPageButton, Rect{});
  nextPageButton.Create(*this, kNextPageButton, Rect{});
  const Language language = client_.language;
  cancelAllButton.Create(*this, kCancelCommand, Rect{}, Text(language, TextId::ButtonCancelAll));
  cancelUpdateButton.Create(*this, kCancelUpdateButton, Rect{}, Text(language, TextId::ButtonCancelUpdate));
  retryButton.Create(*this, kRetryButton, Rect{}, Text(language, TextId::ButtonRetry));
  prevPageButton.Enable(false);
  nextPageButton.Enable(false);
  cancelUpdateButton.Enable(false);
  retryButton.Enable(false);

  SkinDialog::OnInitDialog();

  currentPage = 0;
  pageCount = 0;
  rowsPerPage = 0;
  // From here on position_changed_event may place the buttons, since all five now exist.
  initialised = true;
  selectedRow = NoRow;
  hoverRow = NoRow;

  prevPageButton.SetImages(kPreviousPageStrip, false);
  nextPageButton.SetImages(kNextPageStrip, false);

  SetTitle(client_.title.empty() ? Text(language, TextId::WindowTitle) : client_.title);
  Image icon;
  if (LoadImageResource(ResourceKind::Icon, kIcon, icon)) SetIcon(icon);

  // The order matters: Relayout gives the window its list size, Center places it by that size, and
  // only then does it shrink to nothing for the loading panel. With no pending tasks the size is
  // that of three rows.
  Relayout();
  Center();
  SetClientSize(0, 0);

  ShowStatus(Text(language, TextId::CheckingForUpdates));

  // Armed before the fetch begins, so a manifest that never arrives still ends in ManifestTimedOut
  // after ten seconds.
  SetTimer(kManifestTimer, kManifestTimeoutMs);
  scheduler.BeginManifest();
  return true;
}

// The numbers are copies, but tasks points at the scheduler's live list, so use the result at once
// rather than keep it.
ListState UpdateDialog::listState() const {
  ListState state;
  state.currentPage = currentPage;
  state.rowsPerPage = rowsPerPage;
  state.selectedRow = selectedRow;
  state.hoverRow = hoverRow;
  state.tasks = &scheduler.pendingTasks();
  state.language = client_.language;
  return state;
}

// Any id not listed, not just kCancelCommand, yields the cancel-all button.
const SkinButton& UpdateDialog::button(int id) const {
  switch (id) {
    case kPreviousPageButton:
      return prevPageButton;
    case kNextPageButton:
      return nextPageButton;
    case kCancelUpdateButton:
      return cancelUpdateButton;
    case kRetryButton:
      return retryButton;
    default:
      return cancelAllButton;
  }
}

// The size check also covers an index left over from a longer list. The task still belongs to the
// scheduler.
DownloadTask* UpdateDialog::TaskAt(RowIndex row) const {
  const auto& tasks = scheduler.pendingTasks();
  if (row == NoRow || row >= tasks.size()) return nullptr;
  return tasks[row];
}

void UpdateDialog::UpdateTaskButtons() {
  const DownloadTask* task = TaskAt(selectedRow);
  const DownloadState state = task != nullptr ? task->progress().state() : DownloadState::Waiting;
  cancelUpdateButton.Enable(task != nullptr && state == DownloadState::Downloading);
  retryButton.Enable(task != nullptr && state == DownloadState::Error);
}

void UpdateDialog::UpdatePageButtons() {
  prevPageButton.Enable(currentPage > 0);
  // Written as + 1 on the left because pageCount can be 0, and pageCount - 1 would wrap around.
  nextPageButton.Enable(currentPage + 1 < pageCount);
}

void UpdateDialog::Relayout() {
  // Sizing the window now would bring it back behind the loading panel. HideStatus calls again
  // once the panel goes.
  if (statusShown) return;
  const std::size_t count = scheduler.pendingTasks().size();
  rowsPerPage = static_cast<RowIndex>(std::clamp<std::size_t>(count, 3, 6));
  // Rounds up: 14 tasks give 6 rows and 19 / 6 = 3 pages, 4 tasks give 4 rows and 1 page, and no
  // tasks give 3 rows and 0 pages.
  pageCount = static_cast<RowIndex>((rowsPerPage + count - 1) / rowsPerPage);
  // A page that has vanished leads back to the first page, not to the last: on page index 2 with
  // 13 tasks, dropping to 12 leaves two pages and shows page 0.
  if (currentPage >= pageCount) currentPage = 0;

  if (count == 0) {
    hoverRow = NoRow;
    selectedRow = NoRow;
  } else {
    const std::size_t first = static_cast<std::size_t>(currentPage) * rowsPerPage;
    // count is not 0 here, so count - 1 cannot wrap.
    const std::size_t last = std::min<std::size_t>((currentPage + 1u) * rowsPerPage - 1, count - 1);
    if (hoverRow != NoRow && (hoverRow < first || hoverRow > last)) hoverRow = NoRow;
    // Hover outside the page is dropped, but the selection is pulled to the nearest row: row 5
    // becomes 3 when four tasks remain. It stays with the position, so a task that moves up into
    // the row becomes the selected one, and the buttons are updated after this.
    if (selectedRow != NoRow) selectedRow = static_cast<RowIndex>(std::clamp<std::size_t>(selectedRow, first, last));
  }

  UpdatePageButtons();
  UpdateTaskButtons();

  const Point size = ProgressPanel::ClientSizeFor(metrics, rowsPerPage);
  SetClientSize(size.x, size.y);
}

void UpdateDialog::ShowStatus(const std::string& text) {
  if (!statusPopup) statusPopup = std::make_unique<LoadingPanel>();
  if (!statusPopup->IsCreated()) statusPopup->CreatePanel(this);
  // Set before the window shrinks, so that no Relayout can give it the list's size while the panel
  // is up.
  statusShown = true;
  SetClientSize(0, 0);
  statusPopup->ShowText(text);
}

// The flag is cleared first, or Relayout would return at once. The window is hidden while it is
// resized and comes back at its final size.
void UpdateDialog::HideStatus() {
  statusShown = false;
  Hide();
  if (statusPopup && statusPopup->IsCreated()) statusPopup->Hide();
  Relayout();
  Show();
}

void UpdateDialog::DrawClient(Image& surface, int width, int height) {
  ProgressPanel::DrawClient(surface, captionFont, width, height, metrics, listState());
}

// Only the corners change, and each button keeps its own size. The previous-page and cancel-all
// widths stand for their whole groups.
void UpdateDialog::PlaceButtons() {
  const ButtonPlaces places = ProgressPanel::PlaceButtons(metrics, width(), height(), prevPageButton.rect().width(),
                                                          cancelAllButton.rect().width());
  const auto move = [](SkinButton& button, Point place) {
    const Rect& rect = button.rect();
    button.SetRect(Rect::FromSize(place.x, place.y, rect.width(), rect.height()));
  };
  move(prevPageButton, places.previousPage);
  move(nextPageButton, places.nextPage);
  move(cancelAllButton, places.cancelAll);
  move(cancelUpdateButton, places.cancelUpdate);
  move(retryButton, places.retry);
}

void UpdateDialog::position_changed_event(const Rect& screenRect) {
  SkinDialog::position_changed_event(screenRect);
  // Position changes can come before the controls are created and after destroy_event; the flag
  // skips both.
  if (initialised) PlaceButtons();
}

bool UpdateDialog::setcursor_event(Point point) {
  const RowIndex row = ProgressPanel::HitTestRow(metrics, listState(), width(), point.x, point.y);
  // Repaints only when the pointer enters another row, not on each move within one.
  if (row != hoverRow) {
    hoverRow = row;
    RedrawNow();
  }
  if (hoverRow == NoRow) return false;
  Application* application = Application::Instance();
  // Loaded at the first hover over a row and then kept. If the image or its hot spot is missing,
  // the hand cursor serves and the load is tried again at the next event.
  if (!rowCursor_) {
    Image image;
    const auto hotSpot = CursorHotSpot(kRowCursor);
    if (LoadImageResource(ResourceKind::Cursor, kRowCursor, image) && hotSpot) {
      rowCursor_ = std::make_unique<Cursor>(image, Point{hotSpot->x, hotSpot->y});
    }
  }
  application->SetCursor(rowCursor_ ? *rowCursor_ : application->handCursor());
  return true;
}

void UpdateDialog::mousedown_event(Point point) {
  SkinDialog::mousedown_event(point);
  // The click goes by hoverRow, which setcursor_event keeps current, not by point. A press outside
  // the rows therefore clears the selection.
  if (hoverRow == selectedRow) return;
  selectedRow = hoverRow;
  RedrawNow();
  UpdateTaskButtons();
}

void UpdateDialog::doubleclick_event(Point point) {
  SkinDialog::doubleclick_event(point);
  if (hoverRow == NoRow) return;
  // Retry acts on selectedRow, so this relies on mousedown_event having selected the hovered row.
  Retry();
}

void UpdateDialog::timer_event(int id) {
  if (id == kManifestTimer) {
    // Stopped first, so the timeout fires once. If the manifest has already arrived, the tick just
    // goes on to the base class.
    KillTimer(kManifestTimer);
    if (scheduler.waitingForManifest()) {
      scheduler.ManifestTimedOut();
      return;
    }
  }
  SkinDialog::timer_event(id);
}

// Both keys are reported as handled without doing anything; any other key returns false.
bool UpdateDialog::keydown_event(int key) { return key == Key::Escape || key == Key::Enter; }

void UpdateDialog::command_event(int id) {
  switch (id) {
    case kPreviousPageButton:
      PreviousPage();
      return;
    case kNextPageButton:
      NextPage();
      return;
    case kCancelUpdateButton:
      CancelUpdate();
      return;
    case kRetryButton:
      Retry();
      return;
    default:
      // Cancel-all has no case here: its command goes to the base class, and this dialog's own
      // part of it is OnCancel.
      SkinDialog::command_event(id);
  }
}

// Clearing initialised stops later position changes from placing the buttons. The scheduler is
// left alone here; it lives until the dialog object is destroyed.
void UpdateDialog::destroy_event() {
  SkinDialog::destroy_event();
  initialised = false;
  currentPage = 0;
  pageCount = 0;
  rowsPerPage = 0;
  selectedRow = NoRow;
  hoverRow = NoRow;
}

void UpdateDialog::PreviousPage() {
  if (currentPage == 0) return;
  --currentPage;
  AfterPaging();
}

void UpdateDialog::NextPage() {
  if (currentPage + 1 >= pageCount) return;
  ++currentPage;
  AfterPaging();
}

// Selection and hover are indices into the whole list, so the old ones would point at rows of the
// page just left. Hover stays empty until the next setcursor_event.
void UpdateDialog::AfterPaging() {
  selectedRow = NoRow;
  hoverRow = NoRow;
  cancelUpdateButton.Enable(false);
  retryButton.Enable(false);
  UpdatePageButtons();
  RedrawNow();
}

void UpdateDialog::Retry() {
  // Only a failed task is retried; the scheduler refuses every other state.
  // The restarted task's own report repaints its row.
  scheduler.Retry(TaskAt(selectedRow));
}

void UpdateDialog::CancelUpdate() {
  DownloadTask* task = TaskAt(selectedRow);
  if (task == nullptr) return;
  // The task may leave the pending list here, so its pointer is not used again, and the list is
  // laid out before it is repainted.
  scheduler.CancelTask(task);
  Relayout();
  RedrawNow();
}

void UpdateDialog::OnCancel() {
  // The scheduler is ended first, so the run closes without a hand-off before the window changes
  // and the modal loop ends.
  scheduler.EndWithoutHandOff();
  HideStatus();
  EndModal(kCancelCommand);
}

void UpdateDialog::ListShown() { HideStatus(); }

void UpdateDialog::ListChanged() {
  // The new layout may come out the same size as the old one, so the repaint is asked for
  // separately.
  Relayout();
  // A finished row may have left the list: the rows below it move up.
  Invalidate();
}

void UpdateDialog::RowChanged(DownloadTask* task, const TaskReport&) {
  if (task == nullptr) return;
  const auto& tasks = scheduler.pendingTasks();
  for (int position = 0; position < static_cast<int>(rowsPerPage); ++position) {
    const std::size_t row = static_cast<std::size_t>(currentPage) * rowsPerPage + position;
    // The last page may be only partly filled. A task on another page matches no position, so
    // nothing is repainted for it.
    if (row >= tasks.size()) break;
    if (tasks[row] == task) RedrawNow(ProgressPanel::RowRect(metrics, width(), position));
  }
}

void UpdateDialog::HandOff() {
  if (handOffStarted_) return;
  // Set before the message box and the hand-off, so a second call arriving during either returns
  // at once.
  handOffStarted_ = true;
  if (const auto& shortage = scheduler.spaceShortage()) {
    // Nothing was fetched: the player learns why before the client starts.
    actions_->ShowMessage(applicationName_,
                          SpaceShortageMessage(shortage->neededBytes, shortage->availableBytes).In(client_.language));
  }
  ShowStatus(Text(client_.language, TextId::StartingClient));
  // The outcome is stored before the modal loop is told to end, so whoever ran the loop can read
  // it afterwards.
  handOffOutcome_ = handOff_.Run();
  EndModal(kCancelCommand);
}

// The log is written in the default language, whatever language the window shows.
void UpdateDialog::WriteLog(const Message& text) { log_.Log(text.In(kDefaultLanguage)); }

}  // namespace updater
