/*
 * Shows a list of choices in a bubble and reports the id of the one picked. The items must be
 * added before Show, which copies them into a new MenuBubbleView and opens the bubble with the
 * menu as its delegate. The view finds the line under the pointer and keeps the hot and pressed
 * indexes, which its lines can query through IsHot and IsPressed. A release over a line goes to
 * MenuBubble::Selected, which closes the bubble and posts the call to the target.
 */
#include "client/qui/views/wizard_bubble/menu_bubble.h"

#include <QCursor>
#include <QMouseEvent>

#include "client/common/check.h"
#include "client/common/zembra_thread.h"

// ---- MenuBubbleView ----

MenuBubbleView::MenuBubbleView(MenuBubbleViewDelegate* delegate)
    : delegate_(delegate) {
  // Without tracking, Qt sends move events only while a button is held, and the hot line would not
  // follow a plain hover.
  setMouseTracking(true);
}

void MenuBubbleView::SetItems(const std::vector<MenuItemInfo>& items) {
  if (!ZDCHECK_MSG(!items.empty(), "!item_info_vec.empty()"))
    return;
  items_ = items;
  for (MenuBubbleItemView* line : lines_)
    delete line;
  lines_.clear();
  // Both indexes referred to the deleted lines.
  pressed_line_ = -1;
  hot_line_ = -1;
  for (size_t i = 0; i < items_.size(); ++i) {
    // The line's key is its index, which IsHot and IsPressed compare; the item's id serves only
    // for the report.
    auto* line =
        new MenuBubbleItemView({items_[i].id, items_[i].image, items_[i].text},
                               static_cast<int>(i), this, this);
    // The list tracks the pointer itself, so that a drag from one line to
    // another reaches it (a press on a line would otherwise hold the mouse
    // for that line).
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A new child widget counts as hidden until it is shown, and Layout and LineAt skip hidden
    // lines.
    line->show();
    lines_.push_back(line);
  }
  Layout();
}

QSize MenuBubbleView::sizeHint() const {
  if (items_.empty())
    return QSize();
  // Three lines of 34 pixels give 166 x 102.
  return QSize(kLineWidth, kLineHeight * static_cast<int>(items_.size()));
}

void MenuBubbleView::Layout() {
  if (!ZDCHECK_MSG(!lines_.empty(), "child_count()"))
    return;
  int y = 0;
  for (MenuBubbleItemView* line : lines_) {
    if (line->isHidden())
      continue;
    line->setGeometry(0, y, kLineWidth, kLineHeight);
    y += kLineHeight;
  }
}

void MenuBubbleView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A resize can come before SetItems, when Layout would fail its check.
  if (!lines_.empty())
    Layout();
}

int MenuBubbleView::LineAt(QPoint point) const {
  if (!rect().contains(point))
    return -1;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (!lines_[i]->isHidden() && lines_[i]->geometry().contains(point))
      return static_cast<int>(i);
  }
  return -1;
}

void MenuBubbleView::RepaintLine(int line) {
  if (line >= 0 && line < line_count())
    lines_[line]->update();
}

void MenuBubbleView::SetHotLine(int line) {
  const bool is_disabling = line == -1;
  if (!ZDCHECK_MSG(is_disabling || (line >= 0 && line < line_count()),
                   "is_disabling || (line < "
                   "static_cast<size_t>(child_count()))")) {
    return;
  }
  if (line == hot_line_)
    return;
  if (hot_line_ != pressed_line_)
    RepaintLine(hot_line_);
  hot_line_ = line;
  if (hot_line_ != pressed_line_)
    RepaintLine(hot_line_);
}

void MenuBubbleView::SetPressedLine(int line) {
  if (!ZDCHECK(line == -1 || (line >= 0 && line < line_count())))
    return;
  // Both the old and the new line are repainted; RepaintLine ignores -1.
  RepaintLine(pressed_line_);
  pressed_line_ = line;
  RepaintLine(pressed_line_);
}

void MenuBubbleView::PressOrDrag(QMouseEvent* event) {
  const Qt::MouseButtons held = event->buttons();
  if (!(held & (Qt::LeftButton | Qt::MiddleButton)))
    return;
  const int line = LineAt(event->position().toPoint());
  SetHotLine(line);
  // Dragging off the lines clears the hot line but leaves the pressed one, until a release there
  // clears it.
  if (line != -1 && (held & Qt::LeftButton))
    SetPressedLine(line);
}

void MenuBubbleView::mousePressEvent(QMouseEvent* event) {
  PressOrDrag(event);
  event->accept();
}

void MenuBubbleView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & (Qt::LeftButton | Qt::MiddleButton))
    PressOrDrag(event);
  else
    SetHotLine(LineAt(event->position().toPoint()));
  event->accept();
}

void MenuBubbleView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const int line = LineAt(event->position().toPoint());
  if (line == -1) {
    SetPressedLine(-1);
    return;
  }
  // The button released alone: nothing else still held.
  const bool alone = event->buttons() == Qt::NoButton;
  const bool chooses = alone && (event->button() == Qt::LeftButton ||
                                 event->button() == Qt::MiddleButton);
  // lines_ and items_ share their indexes, as SetItems makes one line per item. Nothing in the
  // view is touched after this call, because it closes the bubble.
  if (chooses && delegate_)
    delegate_->Selected(items_[line].id);
}

void MenuBubbleView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  SetHotLine(-1);
}

// ---- MenuBubble ----

MenuBubble::MenuBubble(MenuBubbleTarget* target,
                       MenuBubbleClosingListener* listener)
    : target_(target), listener_(listener) {
  // Only a target that is also a QObject can be watched for deletion; another kind of target must
  // outlive the posted call.
  if (auto* object = dynamic_cast<QObject*>(target)) {
    target_guard_ = object;
    target_is_object_ = true;
  }
}

// This cannot wait for the base destructor: the delegate part of this object is destroyed before
// WizardBubble, so BubbleClosing could no longer be reached.
MenuBubble::~MenuBubble() {
  // Deleted while open (its owner window went): the listener hears it.
  if (TakeOpenState() && listener_)
    listener_->OnMenuBubbleClosing(this);
}

void MenuBubble::AddItem(const MenuItemInfo& item) {
  items_.push_back(item);
}

void MenuBubble::SetOwnerRect(const QRect& owner_rect) {
  if (!ZDCHECK_MSG(!owner_rect.isEmpty(), "!owner_rect.IsEmpty()"))
    return;
  owner_rect_ = owner_rect;
}

void MenuBubble::Show(QWidget* parent, const QRect& anchor) {
  // view_ is not reset, so a menu can be shown once only.
  if (!ZDCHECK(!view_))
    return;
  view_ = new MenuBubbleView(this);
  // The items go in before InitBubble, so that the list already has its size hint.
  view_->SetItems(items_);
  InitBubble(parent, anchor, 0, view_, this);
}

void MenuBubble::Selected(int id) {
  Close();
  if (!target_)
    return;
  // The task works on copies, since the menu may be deleted before it runs; the menu pointer is
  // passed on but not dereferenced here.
  MenuBubbleTarget* target = target_;
  QPointer<QObject> guard = target_guard_;
  const bool guarded = target_is_object_;
  MenuBubble* menu = this;
  ZembraThread::PostTask(ZembraThread::UI,
                         FROM_HERE_NAMED("MenuBubble::Selected"),
                         [target, guard, guarded, menu, id] {
                           if (guarded && !guard)
                             return;
                           target->OnMenuSelected(menu, id);
                         });
}

void MenuBubble::BubbleClosing(WizardBubble*) {
  if (listener_)
    listener_->OnMenuBubbleClosing(this);
}

void MenuBubble::OnDeactivated() {
  // Both are screen coordinates. Without an owner rectangle, losing the activation does not close
  // the menu.
  if (!owner_rect_.isEmpty() && !owner_rect_.contains(QCursor::pos()))
    Close();
}
