/*
 * Adds a drop-down of stored entries to an edit box, with completion while typing and a delete
 * button in the highlighted row. A press on the arrow opens a popup that builds its rows from
 * item_vector_; a row reports its index and a column, 0 to pick and 1 to delete, and
 * Combox::OnItemClicked acts on it. The entries and the rows are separate copies, so a deletion
 * has to be made in both at the same index. combox_list_ stays set from opening until the popup's
 * close event, which is how the box learns that the popup has gone.
 */
#include "client/qui/views/controls/combox.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>

#include "client/common/check.h"
#include "client/qui/views/kit.h"

namespace qui {

namespace {

// The string goes into data_, where ComboxListItem::SetItem reads it. It must not be empty, as the
// row's paintEvent checks.
LvCell TextCell(const std::u16string& data) {
  LvCell cell;
  cell.data_ = data;
  cell.type = 1;
  return cell;
}

// A number cell for 0: empty text, the decimal text as data, sorted as an
// integer, the number in the last two ints (low half first).
LvCell ZeroNumberCell() {
  LvCell cell;
  cell.data_ = u"0";
  cell.type = 0;
  cell.value2 = 0;
  cell.value3 = 0;
  cell.number = 0;
  return cell;
}

}  // namespace

// Combox.

Combox::Combox(int style, EditTextListener* listener, bool pure_views)
    : EditText(style, listener, pure_views) {
  // Without tracking, Qt sends move events only while a button is held, and the arrow's hover
  // state and cursor would not follow the mouse.
  setMouseTracking(true);
}

Combox::~Combox() {
  if (combox_list_) {
    ComboxList* list = combox_list_;
    // Cleared before close(), so that the OnDropDownClosed call coming back from the close event
    // no longer matches and leaves the dying box alone.
    combox_list_ = nullptr;
    list->close();
  }
}

void Combox::AddItem(const std::u16string& text) {
  item_vector_.push_back(text);
}

void Combox::SetController(ComboxController* controller) {
  ZDCHECK(controller);
  controller_ = controller;
}

// Painting, hover and press all use this rectangle, so they agree. An inner area at x 2, 100 wide,
// with a 20-wide button puts it at x 82.
QRect Combox::ButtonRect() const {
  const QRect inner = InsetBounds();
  return QRect(inner.x() + inner.width() - kButtonWidth, inner.y(),
               kButtonWidth, kButtonHeight);
}

void Combox::resizeEvent(QResizeEvent* event) {
  EditText::resizeEvent(event);
  QRect rect = InsetBounds();
  // Keeps the text from running under the arrow button; a box narrower than the button gets a
  // width of 0.
  rect.setWidth(std::max(0, rect.width() - kButtonWidth));
  edit_textfield_->SetEffectiveRect(rect);
  Layout();
}

void Combox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintEditBox(&painter);
  int id = hot_ ? 39301 : 39300;
  if (open_) {
    PaintDoubleOutline(&painter);
    id = 39302;
  }
  painter.drawImage(ButtonRect().topLeft(), ThemeImage(id));
}

void Combox::mousePressEvent(QMouseEvent* event) {
  if (!ButtonRect().contains(event->position().toPoint())) {
    EditText::mousePressEvent(event);
    return;
  }
  event->accept();
  // The same button opens and closes, and the controller is told after either change.
  ShowDropDown(!open_);
  if (ZDCHECK(controller_))
    controller_->OnComboxButtonPressed(this);
}

void Combox::mouseMoveEvent(QMouseEvent* event) {
  const bool over = ButtonRect().contains(event->position().toPoint());
  setCursor(over ? Qt::ArrowCursor : Qt::IBeamCursor);
  hot_ = over;
  update();
}

void Combox::leaveEvent(QEvent* event) {
  hot_ = false;
  update();
  EditText::leaveEvent(event);
}

// Keeps open_ and combox_list_ in step. When closing, open_ is already false by the time close()
// calls back into OnDropDownClosed, which then only clears the pointer. When the popup is
// dismissed directly, open_ is still true and is reset there.
void Combox::ShowDropDown(bool open) {
  if (open == open_)
    return;
  open_ = open;
  update();
  if (open) {
    if (combox_list_) {
      // The earlier drop-down is still closing.
      open_ = false;
      return;
    }
    setFocus(Qt::OtherFocusReason);
    combox_list_ = new ComboxList(this);
    combox_list_->Show(selected_index_);
  } else if (combox_list_) {
    combox_list_->close();
  }
}

void Combox::OnDropDownClosed(ComboxList* list) {
  // Ignores a popup that is no longer the current one, including the one being closed by the
  // destructor.
  if (list != combox_list_)
    return;
  combox_list_ = nullptr;
  if (open_) {
    open_ = false;
    update();
  }
}

void Combox::OnItemClicked(int row, int column) {
  if (!ZDCHECK_MSG(row >= 0 && row < static_cast<int>(item_vector_.size()),
                   "line_index") ||
      !ZDCHECK(column < 2))
    return;
  if (column == 0) {
    if (!ZDCHECK_MSG(combox_list_, "combox_list_view_"))
      return;
    // Must be read before ShowDropDown(false), because closing clears combox_list_. The next popup
    // starts from this position.
    saved_scroll_ = combox_list_->GetScrollPosition();
    ShowDropDown(false);
    SetText(item_vector_[row]);
    Activate(true);
    selected_index_ = row;
    return;
  }
  if (column == 1) {
    if (row == selected_index_)
      selected_index_ = 0;
    // A copy, since the erase below would leave a reference pointing at another entry or past the
    // end, and the text is still compared afterwards.
    const std::u16string entry = item_vector_[row];
    // The controller hears of the deletion while the entry is still in the list.
    if (controller_)
      controller_->OnComboxItemDeleted(this, entry);
    item_vector_.erase(item_vector_.begin() + row);
    if (entry == GetTextWithoutBreaks())
      SetText(u"");
    // The row has already been removed by ListViewComboxContents, so the popup only needs its new
    // size. With no entries left it is closed instead, as Bounds() would give an empty list the
    // full height.
    if (!item_vector_.empty()) {
      if (combox_list_)
        combox_list_->Refresh();
    } else {
      ShowDropDown(false);
      SetText(u"");
    }
    return;
  }
  ZNOTREACHED("");
}

// Completes typed text with the first entry that starts with it and selects the added part, so
// that further typing replaces it. With "alpha" stored, typing "alp" shows "alpha" with characters
// 3 to 5 selected.
void Combox::ContentsChanged(EditTextfield* sender,
                             const std::u16string& new_contents) {
  const std::u16string& t = new_contents;
  if (!suppress_completion_ && !t.empty() && !item_vector_.empty()) {
    for (size_t i = 0; i < item_vector_.size(); ++i) {
      const std::u16string& entry = item_vector_[i];
      // The entry must be strictly longer, since an exact match has nothing to add. The comparison
      // is case-sensitive.
      if (entry.size() > t.size() && entry.compare(0, t.size(), t) == 0) {
        SetText(entry);
        SelectRange({static_cast<int>(t.size()),
                     static_cast<int>(entry.size())});
        selected_index_ = static_cast<int>(i);
        const int count = static_cast<int>(item_vector_.size());
        // In a list longer than the visible rows, the entry becomes the top row unless it lies on
        // the last page: with 12 entries and 5 visible, entry 10 scrolls to min(10, 7) = 7 rows.
        saved_scroll_ =
            std::min(static_cast<int>(i), count - kMaxVisibleRows) *
            kRowHeight;
        break;
      }
    }
  }
  // The suppression lasts for one change only.
  suppress_completion_ = false;
  // The stored text is what the field shows, completion included.
  EditText::ContentsChanged(sender, FromQString(sender->text()));
}

// Deleting must not trigger completion: Backspace over the selected "ha" of "alpha" leaves "alp",
// which would at once become "alpha" again. The flag is set only when the key can remove
// something; otherwise it would linger and block completion for the next typed character.
bool Combox::HandleKeyEvent(EditTextfield* sender, QKeyEvent* event) {
  TextRange range;
  GetSelectedRange(&range);
  const int lo = std::min(range.start, range.end);
  if (event->key() == Qt::Key_Backspace && !(range == TextRange{0, 0}))
    suppress_completion_ = true;
  if (event->key() == Qt::Key_Delete &&
      lo < static_cast<int>(sender->text().size()))
    suppress_completion_ = true;
  return EditText::HandleKeyEvent(sender, event);
}

// ComboxListContentView.

ComboxListContentView::ComboxListContentView(Combox* combox, int select_index)
    : list_view_(new ListView(1, false, combox)),
      combox_(combox),
      select_index_(select_index) {
  list_view_->setParent(this);
  // The columns are made to fit: no horizontal scrolling.
  list_view_->body()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const int count = static_cast<int>(combox->GetItems().size());
  // The two ones are the border lines left and right of the list. A 200-wide box with a 20-wide
  // delete column leaves 178 for the text, or 168 with the scroll bar.
  int first = combox->width() - 1 - 1 - ComboxListItem::kDeleteColumnWidth;
  if (count > Combox::kMaxVisibleRows)
    first -= 10;  // room for the scroll bar
  list_view_->AddColumn({u"", 0, 0, first, first});
  list_view_->AddColumn({u"", 0, 0, ComboxListItem::kDeleteColumnWidth,
                         ComboxListItem::kDeleteColumnWidth});
  for (const std::u16string& entry : combox->GetItems()) {
    LvItem item;
    item.sub_items = {TextCell(entry), ZeroNumberCell()};
    list_view_->InsertItem(item);
  }
}

void ComboxListContentView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The list covers all but a one-pixel edge, so this fill shows as the popup's border.
  painter.fillRect(rect(), QColor::fromRgba(0xFF00A8F2));
}

void ComboxListContentView::resizeEvent(QResizeEvent*) {
  list_view_->setGeometry(rect().adjusted(1, 1, -1, -1));
}

// ComboxList.

ComboxList::ComboxList(Combox* combox)
    : QWidget(combox->window(), Qt::Popup | Qt::FramelessWindowHint),
      combox_(combox) {
  // The popup deletes itself once closed, so the box has to drop its pointer during the close
  // event.
  setAttribute(Qt::WA_DeleteOnClose);
}

// The height is one row per entry up to the maximum, plus 2 for the border: 3 entries at 20 pixels
// give 62. The popup starts one pixel below the box.
QRect ComboxList::Bounds() const {
  const int count = static_cast<int>(combox_->GetItems().size());
  const int rows =
      count >= 1 && count <= Combox::kMaxVisibleRows ? count
                                                     : Combox::kMaxVisibleRows;
  const QPoint origin = combox_->mapToGlobal(QPoint(0, combox_->height()));
  return QRect(origin.x(), origin.y() + 1, combox_->width(),
               rows * Combox::kRowHeight + 2);
}

void ComboxList::Show(int select_index) {
  if (!ZDCHECK(combox_))
    return;
  combox_content_view_ = new ComboxListContentView(combox_, select_index);
  combox_content_view_->setParent(this);
  const QRect bounds = Bounds();
  setGeometry(bounds);
  combox_content_view_->setGeometry(0, 0, bounds.width(), bounds.height());
  show();
  ListView* list = list_view();
  list->UpdateSize();
  list->SelectRow(select_index);
  // Applied after SelectRow, so the saved position has the last word on which rows are visible.
  list->SetScrollPosition(combox_->saved_scroll());
  list->FocusContents();
}

void ComboxList::Refresh() {
  if (!combox_content_view_)
    return;
  // Read before the resize and restored after it, so the list does not jump when an entry is
  // deleted.
  const int scroll = GetScrollPosition();
  const QRect bounds = Bounds();
  setGeometry(bounds);
  combox_content_view_->setGeometry(0, 0, bounds.width(), bounds.height());
  list_view()->UpdateSize();
  list_view()->SetScrollPosition(scroll);
}

int ComboxList::GetScrollPosition() const {
  return list_view() ? list_view()->GetScrollPosition() : 0;
}

void ComboxList::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (ZDCHECK(combox_))
    combox_->OnDropDownClosed(this);
}

// ListViewComboxContents.

ListViewComboxContents::ListViewComboxContents(ListHeaderView* header,
                                               ComboxItemClickHandler* delegate)
    : ListViewContents(1, header), delegate_(delegate) {}

ListRowView* ListViewComboxContents::CreateRowView(const LvItem& item) {
  return new ComboxListItem(item, this, header());
}

void ListViewComboxContents::OnItemColumnClicked(QWidget* sender,
                                                 int column) {
  if (!ZDCHECK(sender))
    return;
  // The index is taken before RemoveItem, while the row is still in the list. The handler then
  // erases the same index from its own entries, which keeps both in line.
  const int index = RowOf(sender);
  if (!ZDCHECK(index >= 0))
    return;
  if (column == 1)
    RemoveItem(index, true);
  if (delegate_)
    delegate_->OnItemClicked(index, column);
}

// ComboxListItem.

ComboxListItem::ComboxListItem(const LvItem& item,
                               ListViewComboxContents* contents,
                               ListHeaderView* header)
    : ListRowView(header, contents),
      contents_(contents),
      delete_button_(new ImageButton(this)) {
  delete_button_->SetImage(kNormal, ThemeImage(39303));
  delete_button_->SetImage(kHot, ThemeImage(39304));
  delete_button_->SetImage(kPushed, ThemeImage(39305));
  delete_button_->setParent(this);
  // Clicking the button leaves the keyboard focus where it is.
  delete_button_->setFocusPolicy(Qt::NoFocus);
  delete_button_->hide();
  SetItem(item);
}

void ComboxListItem::SetItem(const LvItem& item) {
  ZCHECK_MSG(item.sub_items.size() == kColumnCount,
             "lvitem.sub_items.size() == kComboxListItemColumnCnt");
  account_ = item.sub_items[0].data_;
  update();
}

// The delete button is visible only in the selected state, so it follows the highlight.
void ComboxListItem::SetState(int state) {
  ZCHECK(state == NORMAL || state == SELECTED);
  if (state == GetState())
    return;
  ListRowView::SetState(state);
  delete_button_->setVisible(state == SELECTED);
  update();
}

void ComboxListItem::resizeEvent(QResizeEvent*) {
  ZDCHECK(header());
  if (header())
    ZCHECK(header()->columns().size() == kColumnCount);
  // The 10 x 10 button sits at the left edge of the delete column, centred vertically: a 24-pixel
  // row puts it at y 7.
  delete_button_->setGeometry(width() - kDeleteColumnWidth,
                              (height() - 10) / 2, 10, 10);
}

void ComboxListItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool selected = GetState() == SELECTED;
  if (selected)
    painter.fillRect(QRect(0, 1, width(), height() - 2),
                     QColor::fromRgba(0xFF00A1EA));
  else
    painter.fillRect(rect(), QColor::fromRgba(0xFFFAFAFA));
  ZCHECK(!account_.empty());
  int column_width = width();
  int alignment = 0;
  if (header() && !header()->columns().empty()) {
    // The text keeps to the first column so that it stays clear of the delete button; without
    // columns it may use the whole row.
    column_width = header()->columns()[0].width;
    alignment = header()->columns()[0].alignment;
  }
  Qt::Alignment align = Qt::AlignLeft;
  if (alignment == 1)
    align = Qt::AlignRight;
  else if (alignment == 2)
    align = Qt::AlignHCenter;
  else
    ZCHECK(alignment == 0);
  painter.setFont(BaseFont());
  painter.setPen(QColor::fromRgba(selected ? 0xFFFFFFFF : 0xFF000000));
  painter.drawText(QRect(3, 0, std::max(0, column_width - 3), height()),
                   align | Qt::AlignVCenter, ToQString(account_));
}

void ComboxListItem::mouseReleaseEvent(QMouseEvent* event) {
  ListRowView::mouseReleaseEvent(event);
  contents_->OnItemColumnClicked(this, 0);
}

void ComboxListItem::enterEvent(QEnterEvent*) {
  // The row under the mouse is the highlighted one.
  contents_->SelectAll(false);
  SetState(SELECTED);
  update();
}

// The state is left as it is, so the row keeps its highlight and delete button until the mouse
// enters another one.
void ComboxListItem::leaveEvent(QEvent*) {
  update();
}

void ComboxListItem::ButtonPressed(QWidget*) {
  // Deleting removes this row (and the button being released): after the
  // click has been handled.
  QPointer<ComboxListItem> row = this;
  ListViewComboxContents* contents = contents_;
  // Qt drops the queued call if `contents` is destroyed first, and the QPointer turns null if only
  // the row is.
  QMetaObject::invokeMethod(
      contents,
      [row, contents] {
        if (row)
          contents->OnItemColumnClicked(row, 1);
      },
      Qt::QueuedConnection);
}

}  // namespace qui
