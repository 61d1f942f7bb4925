/*
 * Draws and drives one entry of an icon view as a Qt widget. Setters record the entry, icon and
 * state and ask for a repaint; painting turns check_state_ into a composition number, which picks
 * the background, and lays overlay, cancel button and name on top. Mouse events either arm a
 * delayed rename, work the cancel button or go on to the mouse delegate. A rename runs from
 * BeginRename, which hides the name and resizes the cell, to NotifyCancelTextfield, which undoes
 * both. Only a cell in the DRAGGING state is painted from a cached picture, so changes to its look
 * have to drop that cache.
 */
#include "client/finder/views/finder_icon_item_view.h"

#include <sys/stat.h>

#include <QEnterEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cstdio>
#include <ctime>

#include "client/coresync/download_service.h"
#include "client/finder/data/file_name_rules.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder.h"
#include "client/qui/views/kit.h"
#include "interfaces/plexa.h"
#include "platform/text/utf.h"

namespace {

// Shared by NameHeight, which measures the name, and PaintContents, which draws it. Different
// flags in the two places would wrap the text differently and make the reserved height wrong.
constexpr int kTextFlags =
    Qt::TextWrapAnywhere | Qt::AlignHCenter | Qt::AlignTop;
constexpr QRgb kBackgroundGrey = 0xFFF5F5F5;

// Yields a null pointer when there is no download service, so callers test the result before using
// it.
platform::com_ptr<IPlexa2> Engine() {
  DownloadService* service = DownloadService::GetInstance();
  return platform::com_ptr<IPlexa2>(service ? service->plexa2() : nullptr);
}

std::u16string ItemText(int id, std::u16string_view fallback) {
  return qui::LocalizedStringOr(id, fallback);
}

// Draws at the image's logical size, not its pixel size, so a high-density image covers the same
// area of the cell as a plain one.
void DrawImageAt(QPainter* painter, int x, int y, const QImage& image) {
  painter->drawImage(QRect(QPoint(x, y), qui::LogicalSize(image)), image);
}

}  // namespace

FinderIconItemView::FinderIconItemView(
    FinderItemDragController* drag_controller,
    FinderItemMouseDelegate* mouse_delegate,
    FinderItemContents* contents,
    QWidget* parent)
    : QWidget(parent),
      finder_icon_view_contents_(contents),
      drag_controller_(drag_controller),
      mouse_event_delegate_(mouse_delegate) {
  // Without tracking, move events arrive only while a button is held, and the cancel button could
  // not show its hover image. Focus on click matters because losing focus is what calls off a
  // pending rename.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
}

FinderIconItemView::~FinderIconItemView() = default;

// ---- Setters ----

void FinderIconItemView::SetItemInfo(const FileItemInfo& info,
                                     FinderItemRenameDelegate* rename) {
  item_info_ = info;
  rename_delegate_ = rename;
  // The button's rectangle is computed here as well as in painting, so that hit tests and the
  // tooltip have it before the first paint.
  UpdateCancelButton();
  resize(CalculatePreferredSize());
}

bool FinderIconItemView::SetState(int state) {
  if (state == check_state_)
    return true;
  DropCache();
  // Selecting an entry whose state word is exactly 0x01, a word that OverlayImageFor gives no
  // overlay, asks the provider for its state. The HasInstance test keeps this from happening when
  // no provider exists.
  if (item_info_.dwState == 0x01 && state == SELECTED &&
      FolderDataProvider::HasInstance())
    FolderDataProvider::GetInstance()->GetItemStat(item_info_);
  check_state_ = state;
  // A dragged cell shrinks to the icon area; PaintContents leaves the name out in this state.
  if (state == DRAGGING) {
    resize(kIconWidth, kIconHeight);
    updateGeometry();
  }
  update();
  return true;
}

void FinderIconItemView::SetCutMark(bool cut) {
  if (cut == cut_)
    return;
  DropCache();
  cut_ = cut;
  update();
}

void FinderIconItemView::SetEditMode(bool edit_mode) {
  if (edit_mode == edit_mode_)
    return;
  DropCache();
  edit_mode_ = edit_mode;
  update();
}

void FinderIconItemView::SetFramedIcon(bool framed) {
  if (framed == framed_icon_)
    return;
  framed_icon_ = framed;
  update();
}

void FinderIconItemView::SetIcon(const QImage& icon) {
  icon_ = icon;
  DropCache();
  update();
}

void FinderIconItemView::SetName(const std::u16string& name) {
  if (name.empty())
    return;
  item_info_.sFileName = name;
  // The cell's height follows the wrapped name, so a new name may need a taller or shorter cell.
  resize(CalculatePreferredSize());
  DropCache();
  update();
}

void FinderIconItemView::SetOldName(const std::u16string& name) {
  if (!name.empty())
    item_info_.sOldName = name;
}

void FinderIconItemView::SetItemState(uint32_t state_word) {
  if (state_word == item_info_.dwState)
    return;
  item_info_.dwState = state_word;
  // Bits 0x20 and 0x40 decide whether the cancel button shows, so it must follow the new word at
  // once: a click may come before the next paint.
  UpdateCancelButton();
  DropCache();
  update();
}

void FinderIconItemView::DropCache() {
  // A null canvas is the signal for paintEvent to build the dragging picture again; the other
  // states don't read it.
  bitmap_canvas_ = QImage();
}

// ---- Geometry ----

int FinderIconItemView::NameHeight() const {
  // The 10000 height leaves the wrapping free, so the full text is measured first and capped
  // after. A measured 15 gives 19; a measured 45 gives 49, cut to 34.
  const QFontMetrics metrics(qui::ApplyDefaultUIFont());
  const QRect measured = metrics.boundingRect(
      QRect(0, 0, kTextWidth, 10000), kTextFlags,
      QString::fromStdU16String(item_info_.sFileName));
  return std::min(measured.height() + 4, kMaxTextHeight);
}

QSize FinderIconItemView::CalculatePreferredSize() const {
  // The 2 is the gap between icon and name, which puts the name at 106, the top used by
  // GetTextBounds. A name height of 19 gives a cell of 105 x 125.
  return QSize(kIconWidth, kIconHeight + NameHeight() + 2);
}

QRect FinderIconItemView::GetTextBounds() const {
  return QRect(0, 106, width(), NameHeight());
}

QRect FinderIconItemView::GetRenameFieldBounds(bool* multi_line) {
  constexpr int a = 3;
  // Adding x() and y() moves the rectangle into the parent's coordinates. It starts 105 below the
  // cell's top, one above the drawn name, and is 4 higher than the name.
  const QRect rect(x(), y() + 106 - a + 2, kIconWidth, NameHeight() + 4);
  // Asking for the bounds also changes the cell's height, to NameHeight() + 105: a name height of
  // 19 gives a field of 23 and a cell of 124. NotifyCancelTextfield restores the preferred size.
  resize(kIconWidth, kIconHeight + rect.height() - a + 2 - 2);
  *multi_line = true;
  return rect;
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as present.
// Any failure, a denied folder included, reads as not on disk.
bool FinderIconItemView::ExistsOnDisk() const {
  struct stat st {};
  return ::lstat(platform::utf16_to_utf8(item_info_.FullPath()).c_str(),
                 &st) == 0;
}

// ---- Tables ----

int FinderIconItemView::CompositionFor(int state,
                                       bool active_selection,
                                       int* replaced) {
  *replaced = state;
  // Matches whole values, not single bits, so a combination that is not listed drops to the tests
  // below.
  switch (state) {
    case NORMAL:
      return 0;
    case SELECTED | RENAME:
      return 2;
    case SELECTED:
    case SELECTED | HOVER:
      return active_selection ? 3 : 6;
    case INFOCUS:
      return 4;
    case NORMAL | HOVER:
      return 1;
    case INFOCUS | HOVER:
      return active_selection ? 4 : 0;
    case DRAGGING:
      return 7;
    default:
      break;
  }
  // HOVER is tested before DROP: 0x44 gives CS_NONE and so no background, while 0x41 gives 8.
  if (state & HOVER)
    return CS_NONE;
  if (state & DROP)
    return 8;
  // Whatever is left is painted as pressed. Apart from 0x81, which is kept, the value is replaced
  // by 0x82; SELECTED | INFOCUS (0x12), for example, comes back as 0x82 with composition 9.
  if (state != (PRESSED | NORMAL))
    *replaced = PRESSED | SELECTED;
  return 9;
}

int FinderIconItemView::BackgroundImageFor(int composition) {
  switch (composition) {
    case 1:
      return 37400;
    case 2:
      return 37401;
    case 3:
    case 8:
    case 9:
      return 37402;
    case 4:
      return 37403;
    case 5:
      return 37404;
    case 6:
      return 37405;
    case 7:
      return 37406;
    default:
      return 0;
  }
}

int FinderIconItemView::OverlayImageFor(uint32_t word, bool on_disk,
                                        bool folder) {
  // The order of the tests is the priority. 0x01 suppresses every overlay and 0x80 outranks the
  // rest. Within 0x04 the transfer bits count only together with 0x02: 0x46 gives 38151, 0x26
  // gives 38150, but 0x24 gives 38149.
  if (word & 0x01)
    return 0;
  if (word & 0x80)
    return 38148;
  if (word & 0x04) {
    if ((word & 0x02) && (word & 0x40))
      return 38151;
    if ((word & 0x02) && (word & 0x20))
      return 38150;
    return 38149;
  }
  // Presence on disk is decided before the folder test, so a folder on disk with neither 0x08 nor
  // 0x10 gets 38147, while one not on disk gets 38145.
  if (on_disk)
    return (word & (0x08 | 0x10)) ? 38145 : 38147;
  if (folder)
    return 38145;
  // Reached only by files not on disk. 0x10 wins over 0x08, so 0x18 gives 38151.
  if (word & 0x10)
    return 38151;
  if (word & 0x08)
    return 38145;
  return 38147;
}

int FinderIconItemView::CheckBoxImageFor(int state) {
  // An exact comparison: SELECTED | HOVER gets 37409. enterEvent adds no HOVER in edit mode for
  // this to trip over.
  return (state == SELECTED || state == (SELECTED | RENAME)) ? 37410 : 37409;
}

std::u16string FinderIconItemView::FormatSizeText(int64_t size) {
  static const char* kUnits[] = {" B", " KB", " MB", " GB", " TB", " PB"};
  double value = static_cast<double>(size);
  int unit = 0;
  // Negative sizes skip the loop and stay in bytes, and the unit stops at PB however large the
  // value.
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  char text[64];
  // One decimal is printed only for scaled values below 100: 1536 gives "1.5 KB", 157286400 gives
  // "150 MB". Rounding comes after the unit is chosen, so 1048575 prints "1024 KB".
  if (size != 0 && unit > 0 && value < 100)
    std::snprintf(text, sizeof text, "%.1lf%s", value, kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%.0lf%s", value, kUnits[unit]);
  return platform::utf8_to_utf16(text);
}

std::u16string FinderIconItemView::FormatTimeText(uint64_t filetime) {
  constexpr int64_t kEpochDelta = 11644473600LL;
  // FILETIME counts 100 ns ticks from 1601 and time_t seconds from 1970, hence the division and
  // the offset. The cast to signed comes before the subtraction so that dates before 1970 turn
  // negative instead of wrapping. 116444736000000000 becomes 0, the start of 1970 in UTC.
  const std::time_t seconds =
      static_cast<std::time_t>(static_cast<int64_t>(filetime / 10000000) -
                               kEpochDelta);
  std::tm local {};
  ::localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return platform::utf8_to_utf16(text);
}

// ---- Texts ----

bool FinderIconItemView::TypeName(std::u16string* type) const {
  // Matching by extension reads no file content, so it also works for entries that are not on
  // disk. On false, *type is left as it was.
  static const QMimeDatabase db;
  const QMimeType mime =
      db.mimeTypeForFile(QString::fromStdU16String(item_info_.sFileName),
                         QMimeDatabase::MatchExtension);
  if (!mime.isValid() || mime.comment().isEmpty())
    return false;
  *type = mime.comment().toStdU16String();
  return true;
}

std::u16string FinderIconItemView::GetTooltipText(const QPoint& point) const {
  const bool folder = item_info_.IsFolder();
  // Over the cancel button the tooltip names the action instead of describing the entry.
  // cancel_shown_ has to be tested along with the rectangle, which keeps its old value while the
  // button is hidden.
  if (item_info_.bCloud && !folder && cancel_shown_ &&
      cancel_rect_.contains(point)) {
    if (item_info_.dwState & 0x40)
      return ItemText(17776, u"取消下载");
    if (item_info_.dwState & 0x20)
      return ItemText(17777, u"取消上传");
  }
  std::u16string shell_type;
  // Without a type name the whole tooltip is empty, and event() then hides it. This holds for
  // folders too, though their type text is replaced below.
  if (!TypeName(&shell_type))
    return std::u16string();
  std::u16string text;
  const std::u16string& name = item_info_.sFileName;
  // Breaks the name into lines of 24 UTF-16 units: 50 units give lines of 24, 24 and 2.
  for (size_t at = 0; at < name.size(); at += kTooltipLineLength)
    text += name.substr(at, kTooltipLineLength) + u"\r\n";
  if (finder_icon_view_contents_ && finder_icon_view_contents_->IsSearchResultMode())
    text += ItemText(13304, u"位置：") + item_info_.sFolderPath + u"\r\n";
  std::u16string type = shell_type;
  if (folder) {
    platform::com_ptr<IPlexa2> engine = Engine();
    // Sharing is tested first, so a shared folder is named as such whatever the engine says. Only
    // an exact S_OK makes a cloud folder; a missing engine, a failure or another success code ends
    // in the last branch.
    if (item_info_.nShareId != 0 || item_info_.nTypeImageId == 38062)
      type = ItemText(17778, u"共享文件夹");
    else if (engine && engine->IsSelSyncIgnored(
                           item_info_.FullPath().c_str(), 1) == S_OK)
      type = ItemText(17779, u"云端文件夹");
    else
      type = ItemText(17780, u"同步文件夹");
  }
  text += ItemText(13300, u"类型：") + type + u"\r\n";
  if (!folder) {
    text += ItemText(13301, u"大小：") +
            FormatSizeText(static_cast<int64_t>(item_info_.Size())) + u"\r\n";
  }
  text += ItemText(13302, u"修改日期：") +
          FormatTimeText(item_info_.fileData.ftLastWriteTime);
  return text;
}

std::u16string FinderIconItemView::GetStatusText(bool with_location) const {
  std::u16string type;
  if (!TypeName(&type))
    return std::u16string();
  std::u16string text;
  if (with_location)
    text += ItemText(13304, u"位置：") + item_info_.sFolderPath + u" ";
  // A folder adds nothing here, so its text is the location alone, or empty without with_location.
  if (!item_info_.IsFolder()) {
    text += ItemText(13301, u"大小：") +
            FormatSizeText(static_cast<int64_t>(item_info_.Size())) + u"  " +
            ItemText(13300, u"类型：") + type;
  }
  return text;
}

// ---- Painting ----

int FinderIconItemView::ChooseComposition() {
  int replaced;
  const int composision_state =
      CompositionFor(check_state_, active_selection_, &replaced);
  // Painting writes the replacement state back, so state() can differ after a paint from what
  // SetState was given.
  check_state_ = replaced;
  return composision_state;
}

void FinderIconItemView::PaintIconLayer(QPainter* painter, int composition) {
  const int alpha = composition == 7 ? 160 : (cut_ ? 136 : 255);
  // Background and icon are composed on a layer of their own and faded once as a whole. Fading
  // each by itself would let the background show through the icon. The inner painter's scope
  // closes before the layer is drawn.
  QImage layer(kIconWidth, kIconHeight, QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  {
    QPainter p(&layer);
    const int background = BackgroundImageFor(composition);
    if (composition == 7) {
      qui::PaintNinePatch(&p, qui::ThemeImage(background),
                          QRect(0, 0, kIconWidth, kIconHeight), 3, 3, 3, 3);
    } else if (background != 0) {
      qui::PaintNinePatch(&p, qui::ThemeImage(background),
                          QRect(0, 0, kIconWidth, kIconHeight), 3, 3, 3, 3);
    }
    if (!icon_.isNull()) {
      const QSize size = qui::LogicalSize(icon_);
      if (framed_icon_) {
        // The panel lies at (3, 2) and the icon is centred in it: a 95 x 64 icon lands at (5, 20).
        const QRect panel((kIconWidth - 99) / 2, (kIconHeight - 100) / 2, 99,
                          100);
        qui::PaintNinePatch(&p, qui::ThemeImage(37408), panel, 2, 3, 2, 3);
        DrawImageAt(&p, panel.x() + (panel.width() - size.width()) / 2,
                    panel.y() + (panel.height() - size.height()) / 2, icon_);
      } else {
        // An unframed icon is centred across but stands on the bottom edge: 48 x 48 lands at (28,
        // 56).
        DrawImageAt(&p, (kIconWidth - size.width()) / 2,
                    kIconHeight - size.height(), icon_);
      }
    }
  }
  painter->save();
  painter->setOpacity(alpha / 255.0);
  painter->drawImage(0, 0, layer);
  painter->restore();
  // Drawn after restore(), so the check box stays opaque on a cut entry. Its right and bottom
  // edges are held at 103 and 102 whatever the image's size.
  if (edit_mode_) {
    const QImage box = qui::ThemeImage(CheckBoxImageFor(check_state_));
    const QSize size = qui::LogicalSize(box);
    DrawImageAt(painter, 103 - size.width(), 102 - size.height(), box);
  }
}

void FinderIconItemView::UpdateCancelButton() {
  cancel_shown_ = item_info_.bCloud && !item_info_.IsFolder() &&
                  (item_info_.dwState & (0x20 | 0x40));
  if (!cancel_shown_)
    return;
  // cancel_state_ 1, 2 and 3 (idle, hover, pressed) select images 40760 to 40762. The right edge
  // is fixed at 103, so a button 16 wide starts at 87.
  const QSize size =
      qui::LogicalSize(qui::ThemeImage(40760 + cancel_state_ - 1));
  cancel_rect_ = QRect(103 - size.width(), 2, size.width(), size.height());
}

void FinderIconItemView::PaintCancelButton(QPainter* painter) {
  UpdateCancelButton();
  if (!cancel_shown_)
    return;
  DrawImageAt(painter, cancel_rect_.x(), cancel_rect_.y(),
              qui::ThemeImage(40760 + cancel_state_ - 1));
}

void FinderIconItemView::PaintContents(QPainter* painter) {
  const int composition = ChooseComposition();
  PaintIconLayer(painter, composition);
  // The provider is asked before the overlay is chosen, so that dwState is read after the request.
  // The disk is checked anew on each call too.
  if (FolderDataProvider::HasInstance())
    FolderDataProvider::GetInstance()->GetItemStat(item_info_);
  const int overlay = OverlayImageFor(item_info_.dwState, ExistsOnDisk(),
                                      item_info_.IsFolder());
  if (overlay != 0) {
    const QImage image = qui::ThemeImage(overlay);
    DrawImageAt(painter, 0, 103 - qui::LogicalSize(image).height(), image);
  }
  PaintCancelButton(painter);
  // While the rename box is open the name is not drawn beneath it, and a dragged cell has no room
  // for it. The 94 wide column starts at x = 5 in a cell 105 wide.
  if (!editing_ && composition != 7) {
    painter->setFont(qui::ApplyDefaultUIFont());
    painter->setPen(QColor::fromRgba(0xFF000000));
    const QRect bounds = GetTextBounds();
    painter->drawText(QRect((bounds.width() - kTextWidth) / 2, bounds.y(),
                            kTextWidth, bounds.height()),
                      kTextFlags,
                      QString::fromStdU16String(item_info_.sFileName));
  }
}

void FinderIconItemView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (check_state_ == DRAGGING) {
    // The picture is built once per drag and reused until DropCache clears it. Drawing it at
    // 160/255 comes on top of the same fade in PaintIconLayer, so background and icon end at about
    // 39 percent, overlay and name at about 63.
    if (bitmap_canvas_.isNull()) {
      bitmap_canvas_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
      bitmap_canvas_.fill(Qt::transparent);
      QPainter p(&bitmap_canvas_);
      const QImage texture = qui::ThemeImage(36510);
      if (!texture.isNull())
        p.drawTiledPixmap(rect(), QPixmap::fromImage(texture));
      PaintContents(&p);
    }
    painter.setOpacity(160 / 255.0);
    painter.drawImage(0, 0, bitmap_canvas_);
    return;
  }
  QImage canvas(size(), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(QColor::fromRgba(kBackgroundGrey));
  {
    QPainter p(&canvas);
    PaintContents(&p);
  }
  painter.drawImage(0, 0, canvas);
}

QImage FinderIconItemView::CreateDragImage() {
  QImage image(kIconSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  qui::PaintNinePatch(&p, qui::ThemeImage(37406),
                      QRect(0, 0, kIconWidth, kIconHeight), 3, 3, 3, 3);
  int replaced;
  // Unlike ChooseComposition, the replacement state is dropped here, so making a drag image leaves
  // check_state_ alone.
  const int composition =
      CompositionFor(check_state_, active_selection_, &replaced);
  PaintIconLayer(&p, composition);
  return image;
}

// ---- Mouse and keyboard ----

void FinderIconItemView::mousePressEvent(QMouseEvent* event) {
  OnMousePressed(event, false);
}

void FinderIconItemView::mouseDoubleClickEvent(QMouseEvent* event) {
  OnMousePressed(event, true);
}

void FinderIconItemView::OnMousePressed(QMouseEvent* event, bool double_click) {
  if (!edit_mode_)
    click_rename_pending_ = false;
  drag_started_ = false;
  // A press on the name of the sole selected entry only arms the rename; the release starts the
  // timer. The mouse delegate is not told of this press. The state must be exactly SELECTED, so an
  // added HOVER bit sends the press down the ordinary path. The cooldown keeps a click just after
  // a rename from starting another.
  if (!double_click && event->button() == Qt::LeftButton &&
      check_state_ == SELECTED && finder_icon_view_contents_ &&
      finder_icon_view_contents_->GetSelectedCount() == 1 &&
      GetTextBounds().contains(event->position().toPoint()) &&
      !cooldown_timer_.is_running()) {
    setFocus(Qt::MouseFocusReason);
    click_rename_pending_ = true;
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton && cancel_shown_ &&
      cancel_rect_.contains(event->position().toPoint()))
    cancel_state_ = 3;
  update();
  if (mouse_event_delegate_)
    mouse_event_delegate_->OnMousePressed(this, event);
}

void FinderIconItemView::mouseReleaseEvent(QMouseEvent* event) {
  // drag_started_ is set by WriteDragData, so a press that grew into a drag does not open the
  // rename box on release.
  if (!edit_mode_ && click_rename_pending_ && !drag_started_) {
    rename_timer_.start(FROM_HERE_NAMED("FinderIconItemView::RenameTimer"), 500,
                        [this] {
                          click_rename_pending_ = false;
                          BeginRename();
                        });
  }
  if (event->button() == Qt::LeftButton && cancel_shown_ &&
      cancel_rect_.contains(event->position().toPoint())) {
    if (platform::com_ptr<IPlexa2> engine = Engine()) {
      // The list below holds a bare pointer into this string, so the string must outlive the
      // engine call.
      const std::u16string path = item_info_.FullPath();
      if (item_info_.dwState & 0x20) {
        const char16_t* texts[1] = {path.c_str()};
        plexa_text_list list{1, texts};
        engine->DeleteCloudFiles(&list, 1);
        Finder::ShowTipInOpenBrowser(ItemText(17781, u"操作中，请稍候..."));
      } else if (item_info_.dwState & 0x40) {
        engine->CancelDownloadFiles(path.c_str());
        update();
      }
    }
  }
  if (mouse_event_delegate_)
    mouse_event_delegate_->OnMouseReleased(this, event);
}

void FinderIconItemView::mouseMoveEvent(QMouseEvent* event) {
  if (!cancel_shown_)
    return;
  cancel_state_ = cancel_rect_.contains(event->position().toPoint()) ? 2 : 1;
  update();
}

void FinderIconItemView::enterEvent(QEnterEvent*) {
  // HOVER must not be added to DRAGGING: paintEvent and the other tests compare with the exact
  // value, and the cell would fall out of its drag painting.
  if (check_state_ == DRAGGING || edit_mode_)
    return;
  DropCache();
  check_state_ |= HOVER;
  update();
}

void FinderIconItemView::leaveEvent(QEvent*) {
  if (check_state_ != DRAGGING && !edit_mode_) {
    DropCache();
    check_state_ &= ~HOVER;
  }
  if (cancel_shown_)
    cancel_state_ = 1;
  update();
}

void FinderIconItemView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  OnBlur();
}

void FinderIconItemView::OnBlur() {
  // Stops a rename box from opening up to half a second later, when the user has already moved
  // elsewhere.
  rename_timer_.stop();
  click_rename_pending_ = false;
}

bool FinderIconItemView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The text is chosen by the position inside the widget, which the cancel rectangle also uses,
    // while the tooltip itself is placed in screen coordinates.
    const std::u16string text = GetTooltipText(help->pos());
    if (text.empty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), QString::fromStdU16String(text),
                         this);
    return true;
  }
  return QWidget::event(event);
}

// ---- Drag and drop ----

int FinderIconItemView::GetDragOperations() {
  if (edit_mode_ || !drag_controller_)
    return 0;
  return drag_controller_->GetDragOperations(this);
}

void FinderIconItemView::WriteDragData(QMimeData* data) {
  if (edit_mode_ || !drag_controller_ ||
      (finder_icon_view_contents_ && !finder_icon_view_contents_->CanCopySelection()))
    return;
  // Set before the controller is called, so the drag is already on record while the data is
  // written. OnDragDone clears it, as does the next press.
  drag_started_ = true;
  drag_controller_->WriteDragData(this, data);
}

void FinderIconItemView::OnDragDone() {
  if (edit_mode_)
    return;
  drag_started_ = false;
  if (drag_controller_)
    drag_controller_->OnDragDone(this);
}

bool FinderIconItemView::CanDrop() const {
  platform::com_ptr<IPlexa2> engine = Engine();
  if (!engine)
    return false;
  const std::u16string path = item_info_.FullPath();
  // The result is true only when the engine call fails and the entry is not on disk. Any success
  // code, S_FALSE included, gives false without touching the disk.
  return FAILED(engine->IsSelSyncIgnored(path.c_str(),
                                         item_info_.IsFolder() ? 1 : 0)) &&
         !ExistsOnDisk();
}

// ---- Rename ----

void FinderIconItemView::BeginRename() {
  // All refusals come before the first change, so a refused rename leaves state and size
  // untouched.
  const uint32_t word = item_info_.dwState;
  if (word & (0x20 | 0x40))
    return;
  if (item_info_.IsFolder() && (word & 0x10))
    return;
  if (!rename_delegate_)
    return;
  // Set ahead of the resize and the opening of the editor, so a repaint they cause already omits
  // the name.
  editing_ = true;
  bool multi_line = false;
  const QRect rect = GetRenameFieldBounds(&multi_line);
  rename_delegate_->OpenRenameEditor(this, rect, item_info_.sFileName,
                                     multi_line);
  SetState(check_state_ | RENAME);
}

void FinderIconItemView::NotifyCancelTextfield() {
  editing_ = false;
  DropCache();
  SetState(check_state_ & ~RENAME);
  // Keeps at most the SELECTED bit, dropping HOVER and the rest as well: 0x0E becomes 0x06 above
  // and 0x02 here.
  SetState(check_state_ & SELECTED);
  resize(CalculatePreferredSize());
  update();
  cooldown_timer_.start(FROM_HERE_NAMED("FinderIconItemView::Cooldown"), 100,
                        [this] {
                          click_rename_pending_ = false;
                          // From now on a selected cell is painted with composition 6 instead of
                          // 3. No repaint is asked for here, so the change shows at the next one.
                          active_selection_ = false;
                          OnBlur();
                        });
}
