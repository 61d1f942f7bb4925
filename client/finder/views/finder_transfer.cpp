// How items leave and enter the file views: copy and cut to the clipboard,
// paste, copy to and move to, dragging items out with their picture and
// ghosts, dropping into the shown folder or onto a folder item, and the
// copy or move itself (the engine first, else FileOps on a worker).
//
// Cloud-only items never travel as files: a selection that holds one
// travels as the cloud placeholder of CloudDataOperation under the
// browser's private clipboard type (finder_clipboard.h), and a paste or
// drop into the browser hands the pending cloud items to the engine.
//
// Taken names: a paste or drop into the folder the items came from makes
// numbered copies ("a (2).txt"), which are selected once shown; anywhere
// else each taken name is asked about in our box (replace, skip, cancel)
// before the worker starts, and nothing is replaced unasked.
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>

#include <algorithm>

#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/task_statistic.h"
#include "client/finder/cloud_data_operation.h"
#include "client/finder/data/file_ops.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder.h"
#include "client/finder/folder_chooser.h"
#include "client/finder/views/finder_clipboard.h"
#include "client/finder/views/finder_icon_contents.h"
#include "client/finder/views/finder_list_view.h"
#include "client/qui/views/kit.h"
#include "interfaces/plexa.h"
#include "platform/base/clock.h"
#include "platform/text/utf.h"

namespace fv = finder_views;

namespace {

// Empty in normal use, so StartDrag runs a real QDrag. Once set, it takes over the drags of every
// view, because it is shared file-wide.
FinderIconContents::DragRunner g_drag_runner;

// Side in pixels of the square drag picture and of the cell painted into it.
constexpr int kDragSide = 105;
constexpr int kGhostCount = 5;
constexpr uint64_t kGhostMs = 1;
// Past this time OnGhostTick stops easing and puts the remaining ghosts straight on the pointer,
// which ends the animation.
constexpr uint64_t kGhostAllArriveMs = 499;
constexpr uint64_t kBorderPulseMs = 150;

// Null when there is no download service or it has no engine. Callers test for that and fall back
// to plain file work.
platform::com_ptr<IPlexa2> TransferEngine() {
  DownloadService* service = DownloadService::GetInstance();
  return platform::com_ptr<IPlexa2>(service ? service->plexa2() : nullptr);
}

using TransferTextList = finder_views::EngineTextList;
using finder_views::WithoutSlash;
using finder_views::WithSlash;

// The parent folder of `path`, with its trailing "/".
std::u16string ParentWithSlash(const std::u16string& path) {
  // "/a/b.txt" gives "/a/". A path without any slash gives an empty string, since rfind's npos
  // plus 1 wraps to 0.
  const std::u16string p = WithoutSlash(path);
  return p.substr(0, p.rfind(u'/') + 1);
}

// A cloud-only item: the engine keeps it off the disk (journal states 1
// cloud-only folder, 3 cloud-only file).
bool IsCloudOnlyPath(IPlexa2* engine, const std::u16string& path) {
  // With no engine, or when the query fails, the item counts as an ordinary file and travels by
  // its real path.
  int32_t state = 0;
  if (!engine || FAILED(engine->GetPathSyncState(path.c_str(), &state)))
    return false;
  return state == 1 || state == 3;
}

// Qt stacks override cursors, so every set needs exactly one restore. Tying the pair to a scope
// keeps them balanced on the early returns of the callers.
class OverrideCursor {
 public:
  explicit OverrideCursor(Qt::CursorShape shape) {
    QApplication::setOverrideCursor(QCursor(shape));
  }
  ~OverrideCursor() { QApplication::restoreOverrideCursor(); }
};

std::u16string CollisionQuestion(const std::u16string& name) {
  std::u16string text = qui::LocalizedStringOr(
      18401, u"目标位置已有名为“%1”的文件（夹）。要替换它吗？");
  // Only the first marker is filled in, so a file name that itself contains "%1" is shown as it
  // is. A translation without the marker is shown unchanged.
  const size_t at = text.find(u"%1");
  if (at != std::u16string::npos)
    text.replace(at, 2, name);
  return text;
}

}  // namespace

// Passing an empty runner brings back the real QDrag.
void FinderIconContents::SetDragRunnerForTesting(DragRunner runner) {
  g_drag_runner = std::move(runner);
}

// ---- Clipboard out ----

void FinderIconContents::SetClipboardFiles(
    const std::vector<std::u16string>& paths,
    bool copy,
    bool cloud_items) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard)
    return;  // no clipboard: nothing changes
  // The clipboard takes ownership of the mime data. The copy flag is passed inverted, because the
  // data records whether this is a move.
  clipboard->setMimeData(
      finder_clipboard::MakeMimeData(paths, !copy, cloud_items));
}

void FinderIconContents::CopySelection() {
  CopyOrCut(true);
}

void FinderIconContents::CutSelection() {
  CopyOrCut(false);
}

// Marks cut items, then offers either the real paths or one placeholder that stands for the whole
// selection.
void FinderIconContents::CopyOrCut(bool copy) {
  if (items_.SelectedCount() == 0)
    return;
  const uint32_t flags = GetSelectionState();
  // Either bit rules out both copy and cut. CanDragSelection refuses the same two bits and one
  // more.
  if (flags & (0x10 | 0x80))
    return;
  OverrideCursor wait(Qt::WaitCursor);
  const std::vector<std::u16string> paths = GetSelectedItems();
  platform::com_ptr<IPlexa2> engine = TransferEngine();
  bool cloud = false;
  // One cloud-only item is enough: a mixed selection goes entirely through the placeholder, the
  // ordinary files included.
  for (const std::u16string& p : paths) {
    if (IsCloudOnlyPath(engine.get(), p)) {
      cloud = true;
      break;
    }
  }
  if (!copy) {
    for (int p : items_.SelectedPositions()) {
      FinderItem* item = items_.At(p);
      // Items already marked are passed over, so cutting the same selection twice does not list a
      // path twice in cut_paths_.
      if (!item->cut) {
        item->cut = true;
        cut_paths_.push_back(item->FullPath());
      }
    }
    update();
  }
  std::vector<std::u16string> list = paths;
  if (cloud) {
    const std::u16string placeholder =
        CloudDataOperation::GetInstance()->BeginClipboardTransfer(
            paths, copy ? 1 : 2, !(flags & 0x20));
    if (placeholder.empty())
      return;  // the cloud items cannot be offered
    // The clipboard now holds a single path. The real ones stay with CloudDataOperation until
    // ResolvePlaceholder asks for them at paste or drop.
    list = {placeholder};
  }
  SetClipboardFiles(list, copy, cloud);
}

// ---- Clipboard changes ----

void FinderIconContents::OnClipboardChanged() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const finder_clipboard::Files files =
      finder_clipboard::Read(clipboard ? clipboard->mimeData() : nullptr);
  CloudDataOperation* op = CloudDataOperation::GetInstance();
  std::vector<std::u16string> names;
  // For a copy, names stays empty, so the loop below clears all cut marks. For a move, the pending
  // cloud operation is finished unless the clipboard still carries its placeholder.
  if (files.move) {
    names = files.paths;
    if (names.empty())
      op->Finish(true);
    else if (files.cloud_items && op->IsPlaceholderFile(names.front()))
      op->GetItems(&names);
    else
      op->Finish(true);
  }
  std::vector<std::u16string> kept;
  // With cut_paths_ of a and b and a clipboard move naming only b, a loses its mark and b is kept.
  // A path the view no longer holds is simply dropped from the list.
  for (const std::u16string& path : cut_paths_) {
    const bool still = std::find(names.begin(), names.end(), path) != names.end();
    if (still) {
      kept.push_back(path);
    } else if (FinderItem* item = items_.FindByPath(path)) {
      item->cut = false;
    }
  }
  cut_paths_ = std::move(kept);
  update();
}

bool FinderIconContents::IsPasteAvailable() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard && finder_clipboard::HasFiles(clipboard->mimeData());
}

// ---- Paste ----

void FinderIconContents::ResolvePlaceholder(
    std::vector<std::u16string>* paths) const {
  CloudDataOperation* op = CloudDataOperation::GetInstance();
  // Testing the first path is enough, because CopyOrCut and WriteDragData put a placeholder out
  // alone. Other lists pass through untouched.
  if (!paths->empty() && op->IsPlaceholderFile(paths->front()))
    op->GetItems(paths);
}

void FinderIconContents::PasteIntoShownFolder() {
  if (search_mode_ || !IsPasteAvailable())
    return;
  const uint32_t flags = GetSelectionState();
  if ((flags & 0x100) && !(flags & 0x4000000))
    return;  // not cloud-only and not on the disk
  PasteIntoFolder(GetCurrentPath());
}

void FinderIconContents::PasteInto(const std::u16string& folder) {
  PasteIntoFolder(folder);
}

// True means the transfer was accepted, not that it is finished: a worker may still be running or
// a question about a taken name may still be open.
bool FinderIconContents::PasteIntoFolder(const std::u16string& folder_in) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const finder_clipboard::Files files =
      finder_clipboard::Read(clipboard ? clipboard->mimeData() : nullptr);
  if (files.paths.empty())
    return false;
  if (edit_mode_) {
    qui::ZembraStyleMessageBox::ShowMessageBox(
        this,
        qui::LocalizedStringOr(
            18402, u"编辑模式不支持 Ctrl+V 操作，请返回默认模式进行操作。"),
        u"Zembra", 0x30, this, kBoxEditPaste);
    return false;  // nothing pasted
  }
  OverrideCursor busy(Qt::BusyCursor);
  const bool copy = !files.move;
  const std::u16string folder = WithSlash(folder_in);
  std::vector<std::u16string> names = files.paths;
  if (files.cloud_items)
    ResolvePlaceholder(&names);
  items_.names_to_select.clear();
  // Holds only if every source lies directly in the target. Pasting "/s/a.txt" and "/t/b.txt" into
  // "/s/" makes it false, because the parent of the second is "/t/".
  bool same_folder = !names.empty();
  for (const std::u16string& n : names) {
    items_.names_to_select.push_back(fv::LastComponent(n));
    if (ParentWithSlash(n) != folder)
      same_folder = false;
  }
  zembra_task_statistic* stats = zembra_task_statistic::GetInstance();
  if (FileOps::IsDirectory(folder_in))
    stats->SetUserFields("P107", "V1028");
  else if (FolderIsCloudOnly())
    stats->SetUserFields("P107", "V1031");
  stats->ReportEvent("E1118", "");
  // Only a copy gets the same-folder treatment with numbered names. A cut pasted back into its own
  // folder takes the ordinary route.
  const bool started = CopyOrMoveTo(names, folder, copy, same_folder && copy);
  // A cut serves for one paste, so the clipboard is emptied once the move is accepted. A copy
  // stays and can be pasted again.
  if (!copy && started && clipboard)
    clipboard->clear();
  return started;
}

// ---- Copy and move ----

bool FinderIconContents::CopyOrMoveTo(const std::vector<std::u16string>& paths,
                                      const std::u16string& target,
                                      bool copy,
                                      bool same_folder) {
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info) || info.sync_dir.empty() || paths.empty())
    return false;
  platform::com_ptr<IPlexa2> engine = TransferEngine();
  const std::u16string sync = WithSlash(info.sync_dir);
  const std::u16string first = WithoutSlash(paths.front());
  // The first path decides for the whole batch. Both sides end in a slash, so "/sync2/a" is not
  // taken to lie inside "/sync/".
  const bool first_inside =
      WithSlash(first).rfind(sync, 0) == 0 || first + u"/" == sync;
  const std::u16string folder = WithoutSlash(target);
  TransferTextList list(paths);
  // Outside files into a folder kept off the disk: an upload.
  if (!first_inside && !FileOps::IsDirectory(folder)) {
    if (engine)
      engine->UploadCloudFiles(&list.list, folder.c_str());
    // There is no local fallback here, since the target does not exist on the disk. The result
    // says only whether there was an engine to ask.
    return static_cast<bool>(engine);
  }
  if (engine) {
    const HRESULT hr = copy ? engine->CopyCloudFiles(&list.list, folder.c_str())
                            : engine->MoveCloudFiles(&list.list, folder.c_str());
    // S_OK and S_FALSE both mean the engine has dealt with the request, and only the first shows
    // the progress panel. Any other result falls through to the local copy or move.
    if (hr == S_OK) {
      if (std::shared_ptr<Finder> f = FinderList::GetFirst().lock())
        f->ShowOperationPanel(u"操作中，请稍候...", nullptr);
      return true;
    }
    if (hr == S_FALSE)
      return true;
  }
  auto pending = std::make_unique<PendingTransfer>();
  pending->paths = paths;
  pending->target = folder;
  pending->copy = copy;
  // No names are checked and no question is asked here. The empty collision list is what makes
  // StartFileTransfer ask for numbered copies.
  if (same_folder) {
    pending_transfer_ = std::move(pending);
    pending_transfer_->collisions.clear();
    StartFileTransfer();
    return true;
  }
  pending->collisions = FileOps::Collisions(paths, folder);
  // Must be stored before asking, because AskNextCollision and the answer handler work on the
  // member and not on an argument.
  pending_transfer_ = std::move(pending);
  AskNextCollision();
  return true;
}

// One step of a loop that runs across message boxes: it asks about the entry at next, and
// OnCollisionAnswered advances next and calls it again. With no entries left, or none to begin
// with, the transfer starts.
void FinderIconContents::AskNextCollision() {
  PendingTransfer* t = pending_transfer_.get();
  if (!t)
    return;
  if (t->next >= t->collisions.size()) {
    StartFileTransfer();
    return;
  }
  // The order matters: OnCollisionAnswered reads 1 as replace and 2 as skip, and treats any other
  // result as cancel.
  const std::vector<std::u16string> labels = {
      qui::LocalizedStringOr(18403, u"替换"),
      qui::LocalizedStringOr(18404, u"跳过"),
      qui::LocalizedStringOr(18405, u"取消")};
  qui::ZembraStyleMessageBox::Create(
      this, CollisionQuestion(fv::LastComponent(t->collisions[t->next])),
      u"Zembra", labels, qui::MessageBoxIconForFlags(0x30), this,
      kBoxCollision);
}

void FinderIconContents::OnCollisionAnswered(int result) {
  PendingTransfer* t = pending_transfer_.get();
  // An answer that arrives after the transfer was cancelled or started finds nothing to apply to.
  if (!t || t->next >= t->collisions.size())
    return;
  // This refers into the pending transfer, so it must not be used after the reset in the cancel
  // branch.
  const std::u16string& path = t->collisions[t->next];
  if (result == 1) {
    t->replace.insert(path);
  } else if (result == 2) {
    t->skip.insert(path);
  } else {
    pending_transfer_.reset();  // cancel: nothing at all
    return;
  }
  ++t->next;
  AskNextCollision();
}

void FinderIconContents::StartFileTransfer() {
  // Taking the transfer out of the member first leaves nothing pending, so a late answer cannot
  // start it twice.
  std::unique_ptr<PendingTransfer> t = std::move(pending_transfer_);
  if (!t)
    return;
  std::vector<std::u16string> paths;
  for (const std::u16string& p : t->paths) {
    if (!t->skip.count(p))
      paths.push_back(p);
  }
  // Every item was skipped, so no worker is needed.
  if (paths.empty())
    return;
  // True for a copy that met no taken names, whatever its target. If a name becomes taken after
  // the check, the copy is numbered instead of replacing the file. A move never gets this.
  const bool rename_on_collision = t->collisions.empty() && t->copy &&
                                   t->replace.empty() && t->skip.empty();
  // The worker may finish after the view is gone. The guarded pointer is then null and the result
  // is dropped.
  QPointer<FinderIconContents> self(this);
  FileOps::CopyOrMove(paths, t->target, t->copy, rename_on_collision,
                      t->replace,
                      [self](const FileOps::TransferResult& result) {
                        if (self && !result.renamed.empty())
                          self->SelectNewCopies(result.renamed);
                      });
}

// Copies already in the view are selected at once. The names of the others are kept in
// names_to_select until they appear.
void FinderIconContents::SelectNewCopies(
    const std::vector<std::u16string>& paths) {
  items_.SelectAll(false);
  // A paste left the original names here, such as "a.txt", while the new item is called "a
  // (2).txt". The old names must go or the wrong items would be selected.
  items_.names_to_select.clear();
  int last = -1;
  for (const std::u16string& p : paths) {
    if (FinderItem* item = items_.FindByPath(p)) {
      item->state = FinderItem::SELECTED;
      last = items_.PositionOf(item);
    } else {
      items_.names_to_select.push_back(fv::LastComponent(p));
    }
  }
  if (last >= 0)
    ScrollToItem(last);
  UpdateStatusText();
  update();
}

void FinderIconContents::RemoveVanishedItems(
    const std::vector<std::u16string>& paths) {
  if (!search_mode_)
    return;
  for (const std::u16string& p : paths) {
    // The disk decides, not the outcome of the operation, so items that a partly failed operation
    // left in place keep their entry.
    if (!FileOps::Exists(p))
      OnItemRemoved(p);
  }
}

std::function<void(bool)> FinderIconContents::VanishedItemsRemover(
    std::vector<std::u16string> paths) {
  QPointer<FinderIconContents> self(this);
  // The returned function may outlive the view, so it holds its own copy of the paths and a
  // guarded pointer. The success flag is ignored because RemoveVanishedItems checks each path
  // itself.
  return [self, paths = std::move(paths)](bool) {
    if (self)
      self->RemoveVanishedItems(paths);
  };
}

void FinderIconContents::CopySelectionTo() {
  SelectionTo(true);
}

void FinderIconContents::MoveSelectionTo() {
  SelectionTo(false);
}

void FinderIconContents::SelectionTo(bool copy) {
  // Read before the dialog opens, so a selection that changes meanwhile does not alter what is
  // transferred.
  const std::vector<std::u16string> paths = GetSelectedItems();
  UserInfo info;
  if (paths.empty() || !UserMgr::GetUserInfo(&info) || info.sync_dir.empty())
    return;
  FolderChoice choice;
  choice.title = copy ? qui::LocalizedStringOr(18406, u"复制Zembra文件")
                      : qui::LocalizedStringOr(18407, u"移动Zembra文件");
  choice.accept_label = copy ? qui::LocalizedStringOr(18408, u"复制")
                             : qui::LocalizedStringOr(18409, u"移动");
  choice.start_folder = info.sync_dir;
  QPointer<FinderIconContents> self(this);
  const std::u16string target = ChooseFolderDialog(this, choice);
  // The view can be destroyed while the dialog is open, so it is checked before any member is
  // used.
  if (!self || target.empty())
    return;
  // A copy counts as same-folder for any target, so taken names lead to numbered copies without a
  // question. A move asks about each one.
  CopyOrMoveTo(paths, target, copy, /*same_folder=*/copy);
}

// ---- Dragging out ----

bool FinderIconContents::CanDragSelection() const {
  return !(GetSelectionState() & (0x10 | 0x80 | 0x8000));
}

QImage FinderIconContents::CreateDragPicture(int started_at) {
  QImage picture(kDragSide, kDragSide, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  const int n = items_.SelectedCount();
  FinderIconItemView cell(nullptr, nullptr, this);
  cell.resize(kDragSide, kDragSide);
  auto paint = [&](FinderItem* item, double opacity) {
    bool generic = true;
    cell.SetItemInfo(item->info, nullptr);
    cell.SetIcon(FinderIconContents::ItemIcon(item, &generic));
    cell.SetState(FinderIconItemView::SELECTED);
    QPainter p(&picture);
    p.setOpacity(opacity);
    p.drawImage(0, 0, cell.CreateDragImage());
  };
  // All cells are drawn at the same spot, one over the other. The limit is on the position, not on
  // a count: with 0, 2, 7 and 9 selected and the drag started at 2, items 0 and 7 are painted and
  // the loop stops.
  for (int pos = 0; pos < items_.count(); ++pos) {
    FinderItem* item = items_.At(pos);
    if (!item->selected() || pos == started_at)
      continue;
    paint(item, 192 / 255.0);
    if (pos > 4)
      break;
  }
  // Painted last so the grabbed item lies on top. It is opaque when dragged alone and about three
  // quarters opaque in a group.
  if (FinderItem* first = items_.At(started_at))
    paint(first, n == 1 ? 1.0 : 192 / 255.0);
  if (n > 1) {
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = FinderListViewContents::DragBadgeWidth(n);
    // Centred across the picture and 2 pixels above its middle: the top is (105 - 18) / 2 - 2 =
    // 41.
    const QRect badge((kDragSide - w) / 2, (kDragSide - 18) / 2 - 2, w, 18);
    p.setPen(Qt::white);
    p.setBrush(QColor::fromRgba(0xFF3A4594));
    p.drawRoundedRect(badge, 3, 3);
    QFont font = qui::ApplyDefaultUIFont();
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    p.drawText(badge, Qt::AlignCenter, QString::number(n));
  }
  return picture;
}

// Returns up to kGhostCount other selected items, nearest first. Squared distances give the same
// order as real ones without a square root.
std::vector<int> FinderIconContents::GhostPositions(int position) const {
  const QPoint origin = ItemRect(position).topLeft();
  std::vector<std::pair<long long, int>> kept;  // (squared distance, position)
  for (int p : items_.SelectedPositions()) {
    if (p == position)
      continue;
    const QPoint d = ItemRect(p).topLeft() - origin;
    const long long distance =
        static_cast<long long>(d.x()) * d.x() + static_cast<long long>(d.y()) * d.y();
    if (static_cast<int>(kept.size()) < kGhostCount) {
      kept.emplace_back(distance, p);
      continue;
    }
    // A nearer item replaces the farthest one kept.
    auto farthest = std::max_element(kept.begin(), kept.end());
    // With distances 100, 400, 900, 1600 and 2500 kept, an item at 1000 takes the place of 2500.
    // An item exactly as far as the farthest is not taken.
    if (distance < farthest->first)
      *farthest = {distance, p};
  }
  std::sort(kept.begin(), kept.end());
  std::vector<int> out;
  for (const auto& k : kept)
    out.push_back(k.second);
  return out;
}

// Prepares the data and the ghosts of a drag. Null means there is no item at the position;
// otherwise the caller owns the result.
QMimeData* FinderIconContents::WriteDragData(int position, QPoint press_point) {
  FinderItem* dragged = items_.At(position);
  if (!dragged)
    return nullptr;
  if (!dragged->selected())
    items_.SelectOnly(position);
  // Kept relative to the item's corner. It serves as the drag's hot spot and as the offset between
  // the pointer and the ghosts.
  drag_press_point_ = press_point - ItemRect(position).topLeft();
  const std::vector<std::u16string> paths = GetSelectedItems();
  platform::com_ptr<IPlexa2> engine = TransferEngine();
  bool cloud = false;
  for (const std::u16string& p : paths)
    cloud = cloud || IsCloudOnlyPath(engine.get(), p);
  QMimeData* data = nullptr;
  if (cloud) {
    const std::u16string placeholder =
        CloudDataOperation::GetInstance()->BeginDragTransfer(
            paths, 2, !(GetSelectionState() & 0x20));
    // Without a placeholder the drag still runs, but its data carries no files.
    data = placeholder.empty()
               ? new QMimeData
               : finder_clipboard::MakeMimeData({placeholder}, true, true);
  } else {
    data = finder_clipboard::MakeMimeData(paths, false, false);
  }
  // The ghosts of the nearest other selected items follow the pointer.
  EndGhostAnimation();
  for (int p : GhostPositions(position)) {
    // A ghost is a copy, so its state can change without touching the real item. ghosts_ points
    // into ghost_store_, whose objects stay put as the vector grows.
    auto ghost = std::make_unique<FinderItem>(*items_.At(p));
    ghost->state = FinderIconItemView::DRAGGING;
    ghosts_.push_back(ghost.get());
    ghost_positions_.push_back(ItemRect(p).topLeft());
    ghost_store_.push_back(std::move(ghost));
  }
  // From here on the drop code treats the drag as the view's own, which allows moves and drops
  // onto folder items. OnDragDone takes this back.
  drag_from_here_ = true;
  if (!ghost_timer_.is_running() && !ghosts_.empty()) {
    ghost_start_tick_ = platform::current_clock().now_ms();
    ghost_timer_.start(FROM_HERE_NAMED("FinderIconContents::OnGhostTick"),
                       kGhostMs, [this] { OnGhostTick(); });
  }
  update();
  return data;
}

void FinderIconContents::OnGhostTick() {
  const QPoint target = mapFromGlobal(QCursor::pos()) - drag_press_point_;
  const bool all = platform::current_clock().now_ms() - ghost_start_tick_ >
                   kGhostAllArriveMs;
  bool arrived = true;
  for (QPoint& at : ghost_positions_) {
    const QPoint delta = target - at;
    if (all) {
      at += delta;
      continue;
    }
    // Each tick covers a fifth of the remaining way: from 0 towards 100 a ghost goes to 20, then
    // to 36. It counts as arrived when it was within 10 pixels on both axes before the step.
    at += delta / 5;
    if (std::abs(delta.x()) > 10 || std::abs(delta.y()) > 10)
      arrived = false;
  }
  if (arrived)
    EndGhostAnimation();
  update();
}

// Clears the three lists together, since they are indexed in step. It can be called when no
// animation is running.
void FinderIconContents::EndGhostAnimation() {
  ghost_timer_.stop();
  ghosts_.clear();
  ghost_positions_.clear();
  ghost_store_.clear();
  update();
}

void FinderIconContents::StartDrag(int position, QPoint press_point) {
  if (!CanDragSelection())
    return;
  QMimeData* data = WriteDragData(position, press_point);
  if (!data)
    return;
  const QImage picture = CreateDragPicture(position);
  if (g_drag_runner) {
    // The runner only borrows the data, which is freed when this block ends. In the other branch
    // QDrag takes ownership.
    std::unique_ptr<QMimeData> owned(data);
    g_drag_runner(data, picture, drag_press_point_);
  } else {
    QDrag* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(QPixmap::fromImage(picture));
    drag->setHotSpot(drag_press_point_);
    // Blocks until the drag ends, so OnDragDone runs after the drop handlers, which still need
    // drag_from_here_.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
  }
  OnDragDone();
}

void FinderIconContents::OnDragDone() {
  drag_from_here_ = false;
  EndGhostAnimation();
}

// ---- Dropping in ----

bool FinderIconContents::CanDrop(const QMimeData* data) const {
  if (search_mode_ || edit_mode_ || !finder_clipboard::HasFiles(data))
    return false;
  return !(FolderDataProvider::HasInstance() &&
           FolderDataProvider::GetInstance()->IsMissingSyncedPath(
               GetCurrentPath()));
}

Qt::DropAction FinderIconContents::OnDragUpdated(const QMimeData* data,
                                                 QPoint at,
                                                 Qt::KeyboardModifiers mods,
                                                 Qt::DropActions offered) {
  (void)data;
  if (!(offered & (Qt::CopyAction | Qt::MoveAction)))
    return Qt::IgnoreAction;
  // This runs on every pointer move, so the pulse is started only when none is active. Drags from
  // this view get no border.
  if (!drag_from_here_ && border_pulse_ == 0)
    StartBorderPulse(2);
  // The old mark is removed before a new one is set, so at most one item is highlighted.
  if (drop_target_item_) {
    drop_target_item_->state &= ~FinderIconItemView::DROP;
    drop_target_item_ = nullptr;
  }
  const int position = ItemAt(at);
  if (FinderItem* item = items_.At(position)) {
    drop_target_item_ = item;
    // Only the view's own items can be dropped into a folder item. Files from outside go to the
    // shown folder, so no item is highlighted for them.
    if (drag_from_here_ && item->info.IsFolder())
      item->state |= FinderIconItemView::DROP;
  }
  update();
  // Files of another program are always copied (a move would invite the
  // other program to remove its own).
  if (!drag_from_here_)
    return Qt::CopyAction;
  return (mods & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
}

Qt::DropAction FinderIconContents::OnPerformDrop(const QMimeData* data,
                                                 QPoint at,
                                                 Qt::KeyboardModifiers mods) {
  if (search_mode_ || !CanDrop(data))
    return Qt::IgnoreAction;
  const bool copy = drag_from_here_ ? (mods & Qt::ControlModifier) != 0 : true;
  const Qt::DropAction result = copy ? Qt::CopyAction : Qt::MoveAction;
  OverrideCursor busy(Qt::BusyCursor);
  StopBorderPulse();
  const finder_clipboard::Files files = finder_clipboard::Read(data);
  std::vector<std::u16string> paths = files.paths;
  if (files.cloud_items)
    ResolvePlaceholder(&paths);
  std::u16string target = WithSlash(GetCurrentPath());
  bool same_folder = false;
  FinderItem* under = items_.At(ItemAt(at));
  if (drop_target_item_) {
    drop_target_item_->state &= ~FinderIconItemView::DROP;
    drop_target_item_ = nullptr;
  }
  if (drag_from_here_) {
    EndGhostAnimation();
    if (under && under->info.IsFolder())
      target = WithSlash(under->FullPath());
    if (under)
      under->state &= ~FinderIconItemView::DROP;
    for (const std::u16string& p : paths) {
      // A folder "/s/d" dropped on itself has the target "/s/d/", which matches its own path with
      // a slash, and nothing is done.
      if (WithSlash(p) == target)
        return Qt::IgnoreAction;  // an item dropped on itself
      if (ParentWithSlash(p) == target)
        same_folder = true;
    }
  } else {
    // Files of another program that already lie in the shown folder stay
    // where they are; the others are copied.
    std::vector<std::u16string> outside;
    for (const std::u16string& p : paths) {
      // Dropping "/s/a.txt" and "/t/b.txt" on a view of "/s/" leaves only the second to copy.
      if (ParentWithSlash(p) != target)
        outside.push_back(p);
    }
    paths = std::move(outside);
  }
  if (paths.empty()) {
    update();
    return Qt::IgnoreAction;
  }
  // Set before the transfer starts, so the names are already known when the new items appear.
  items_.names_to_select.clear();
  for (const std::u16string& p : paths)
    items_.names_to_select.push_back(fv::LastComponent(p));
  zembra_task_statistic* stats = zembra_task_statistic::GetInstance();
  stats->SetUserFields("P107", FileOps::IsDirectory(WithoutSlash(target))
                                   ? "V1027"
                                   : "V1030");
  stats->ReportEvent("E1118", "");
  CopyOrMoveTo(paths, target, copy, same_folder);
  update();
  return result;
}

void FinderIconContents::dragEnterEvent(QDragEnterEvent* event) {
  if (!CanDrop(event->mimeData())) {
    event->ignore();
    return;
  }
  const Qt::DropAction action =
      OnDragUpdated(event->mimeData(), event->position().toPoint(),
                    event->modifiers(), event->possibleActions());
  if (action == Qt::IgnoreAction) {
    event->ignore();
    return;
  }
  // Must be followed by accept, because acceptProposedAction would put the source's proposed
  // action back.
  event->setDropAction(action);
  event->accept();
}

void FinderIconContents::dragMoveEvent(QDragMoveEvent* event) {
  // CanDrop is asked again on each move, since the mode or the shown folder may have changed since
  // the drag entered.
  const Qt::DropAction action =
      CanDrop(event->mimeData())
          ? OnDragUpdated(event->mimeData(), event->position().toPoint(),
                          event->modifiers(), event->possibleActions())
          : Qt::IgnoreAction;
  if (action == Qt::IgnoreAction) {
    event->ignore();
    return;
  }
  event->setDropAction(action);
  event->accept();
}

void FinderIconContents::dragLeaveEvent(QDragLeaveEvent* event) {
  (void)event;
  // Only the drop marks go. The ghosts and drag_from_here_ stay, because the view's own drag may
  // come back.
  if (drop_target_item_) {
    drop_target_item_->state &= ~FinderIconItemView::DROP;
    drop_target_item_ = nullptr;
  }
  StopBorderPulse();
}

void FinderIconContents::dropEvent(QDropEvent* event) {
  const Qt::DropAction action = OnPerformDrop(
      event->mimeData(), event->position().toPoint(), event->modifiers());
  if (action == Qt::IgnoreAction) {
    event->ignore();
    return;
  }
  event->setDropAction(action);
  event->accept();
}

// ---- The drop border ----

void FinderIconContents::StartBorderPulse(int phase) {
  border_pulse_ = phase;
  border_dragging_ = true;
  // While the timer runs only the phase changes and the width carries on from where it is. A fresh
  // start in phase 2 begins at the full 5 pixels.
  if (!border_timer_.is_running()) {
    border_width_ = phase == 2 ? 5 : 0;
    border_timer_.start(FROM_HERE_NAMED("FinderIconContents::OnBorderPulseTick"),
                        kBorderPulseMs, [this] { OnBorderPulseTick(); });
  }
  update();
}

// Phase 2 shrinks the border and phase 3 widens it. From 5 the width goes 4, 3, 4, 5, so one round
// takes four ticks, or 600 ms.
void FinderIconContents::OnBorderPulseTick() {
  if (border_width_ >= 0 && border_width_ <= 5) {
    if (border_pulse_ == 2) {
      if (--border_width_ <= 3) {
        border_width_ = 3;
        border_pulse_ = 3;
      }
    } else if (border_pulse_ == 3) {
      if (++border_width_ >= 5) {
        border_width_ = 5;
        border_pulse_ = 2;
      }
    }
  }
  update();
}

void FinderIconContents::StopBorderPulse() {
  border_timer_.stop();
  // The zero also lets OnDragUpdated start a new pulse for the next drag.
  border_pulse_ = 0;
  border_width_ = 0;
  border_dragging_ = false;
  update();
}

void FinderIconContents::PaintTransferMarks(QPainter* painter) {
  // Ghosts have a place of their own but no size, so each takes the size of the first item's cell.
  for (size_t i = 0; i < ghosts_.size(); ++i)
    PaintItem(painter, ghosts_[i],
              QRect(ghost_positions_[i], ItemRect(0).size()));
  if (border_pulse_ != 0 && border_width_ > 0) {
    // One-pixel outlines from the innermost out, each darker than the one
    // inside it; the outermost runs along the visible part's edge.
    const QRect visible = visibleRegion().boundingRect();
    const std::vector<uint32_t> colors = fv::DropBorderColors(border_width_);
    painter->setBrush(Qt::NoBrush);
    for (int i = 0; i < border_width_; ++i) {
      // At width 3 the insets are 2, 1 and 0. The further -1 on the right and bottom is needed
      // because drawRect with a one-pixel pen covers one pixel more than the rectangle's size.
      const int inset = border_width_ - 1 - i;
      painter->setPen(QColor::fromRgba(colors[static_cast<size_t>(i)]));
      painter->drawRect(
          visible.adjusted(inset, inset, -inset - 1, -inset - 1));
    }
  }
}
