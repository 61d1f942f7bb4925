/*
 * Runs a self-deleting pop-up bubble from placement to close, and builds the file-name tip on top
 * of it. InitBubble creates the window, places and masks it, shows it and starts the delay and the
 * fade. Close then leads to FinishClose, directly or at the end of a fade-out, while a close from
 * the window system goes through closeEvent alone. These paths share status_, which keeps the
 * delegate from being told twice. The tip is its own delegate and passes the closing on to its
 * listener.
 */
#include "client/qui/views/wizard_bubble/wizard_bubble.h"

#include <QCloseEvent>
#include <QEvent>
#include <QPainter>

#include <algorithm>

#include "client/common/check.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_bubble/wizard_bubble_contents.h"

namespace {

// "文件名不能包含下列任何字符："
constexpr int kFileNameTipText = 12800;

}  // namespace

// ---- WizardBubble ----

QRect WizardBubble::KeepOnScreen(QRect bounds, int arrow_location) {
  const QRect area = qui::PrimaryWorkArea();
  if (area.isEmpty() || bounds.width() > area.width())
    return bounds;
  // Sideways correction only; the vertical position stays as the border chose it. Positive moves
  // the bubble right, negative left.
  int dx = 0;
  if (bounds.left() < area.left())
    dx = area.left() - bounds.left();
  else if (bounds.right() > area.right())
    dx = area.right() - bounds.right();
  if (dx == 0)
    return bounds;
  // An arrow on the top or bottom edge keeps pointing at its anchor: its
  // offset moves against the bubble (location 3 counts from the right).
  qui::BubbleArrowBorder* border = bubble_contents_->border();
  const int limit = qui::BubbleArrowBorder::DefaultArrowOffset();
  if (arrow_location == 2 || arrow_location == 4 || arrow_location == 3) {
    // With a work area ending at x 1919 and a bubble ending at 1990, dx is -71: the bubble goes 71
    // left, so an offset counted from the left grows by 71 and one counted from the right shrinks
    // by 71.
    const int offset =
        border->arrow_offset() + (arrow_location == 3 ? dx : -dx);
    // The inner max keeps the upper bound from falling below the lower one on a narrow bubble,
    // which std::clamp does not allow.
    border->set_arrow_offset(
        std::clamp(offset, limit, std::max(limit, bounds.width() - limit)));
  }
  bounds.translate(dx, 0);
  return bounds;
}

WizardBubble::WizardBubble() : fade_(this, kFadeMs) {
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_TranslucentBackground);
}

WizardBubble::~WizardBubble() {
  // Deleted while open (its owner window went): the delegate hears it. A
  // subclass that is its own delegate has taken the state already.
  if (status_ != kClosed && delegate_) {
    status_ = kClosed;
    delegate_->BubbleClosing(this);
  }
}

void WizardBubble::InitBubble(QWidget* parent,
                              const QRect& anchor,
                              int arrow_location,
                              QWidget* content,
                              WizardBubbleDelegate* delegate) {
  if (!ZDCHECK(!initialised_) || !ZDCHECK(content))
    return;
  initialised_ = true;
  delegate_ = delegate;
  position_relative_to_ = anchor;
  contents_ = content;
  const bool fade_in = delegate_ && delegate_->FadeInOnShow();

  // A bubble that may not be activated is a tool tip to the window system
  // (never activated, even when shown or clicked); the others are tool
  // windows, shown active.
  Qt::WindowFlags flags = Qt::FramelessWindowHint;
  if (CanActivate())
    flags |= Qt::Tool;
  else
    flags |= Qt::ToolTip | Qt::WindowDoesNotAcceptFocus;
  if (delegate_ && delegate_->IsAlwaysOnTop())
    flags |= Qt::WindowStaysOnTopHint;
  // With a parent the bubble becomes a Qt child of that top-level window, still a window of its
  // own because of the flags, and is deleted along with it.
  setParent(parent ? parent->window() : nullptr, flags);
  setAttribute(Qt::WA_ShowWithoutActivating, !CanActivate());

  bubble_contents_ = new WizardBubbleContents(arrow_location, content);
  bubble_contents_->setParent(this);
  // Negative means no offset was set. It has to reach the border before the bounds are computed
  // and before KeepOnScreen shifts it.
  if (arrow_offset_ >= 0)
    bubble_contents_->border()->set_arrow_offset(arrow_offset_);
  // Set before show(), so the bubble does not flash up opaque before the first fade step.
  if (fade_in)
    setWindowOpacity(0.0);
  QRect bounds =
      bubble_contents_->SizeAndGetBounds(anchor, content->sizeHint());
  bounds = KeepOnScreen(bounds, arrow_location);
  setGeometry(bounds);
  bubble_contents_->setGeometry(rect());
  // Taken only now because KeepOnScreen may have moved the arrow, and the mask has to match the
  // arrow as painted.
  setMask(bubble_contents_->border()->GetWindowShape(bounds.size()));
  bubble_contents_->show();
  show();
  if (CanActivate()) {
    raise();
    activateWindow();
  }
  // Does nothing unless SetDelayClose was called before; a delay set later waits for the next
  // DoDelayClose.
  DoDelayClose();
  if (fade_in)
    fade_.Start();
}

void WizardBubble::SetDelayClose(int delay) {
  if (!ZDCHECK(delay > 0))
    return;
  delay_ = delay;
}

void WizardBubble::DoDelayClose() {
  if (delay_ < 1)
    return;
  // Seconds to milliseconds, 5 becoming 5000; the cast comes before the multiplication so that a
  // large delay does not overflow int.
  delay_timer_.start(FROM_HERE, static_cast<uint64_t>(delay_) * 1000,
                     [this] { Close(); });
}

void WizardBubble::Close() {
  if (status_ != kOpen)
    return;
  // Set before the fade starts: it makes AnimationProgressed count the opacity down and
  // AnimationEnded finish the close, and turns further Close calls into no-ops.
  status_ = kClosing;
  delay_timer_.stop();
  if (delegate_ && delegate_->FadeOutOnClose()) {
    fade_.Start();
    return;
  }
  FinishClose();
}

void WizardBubble::FinishClose() {
  fade_.Stop();
  if (delegate_)
    delegate_->BubbleClosing(this);
  // Has to precede close(), whose closeEvent would otherwise tell the delegate a second time.
  // During the callback above, status() still reads kClosing.
  status_ = kClosed;
  close();
}

bool WizardBubble::TakeOpenState() {
  // A bubble still fading out counts as open here, since its delegate has not been told yet.
  const bool was_open = status_ != kClosed;
  status_ = kClosed;
  delay_timer_.stop();
  fade_.Stop();
  return was_open;
}

void WizardBubble::AnimationProgressed(const SlideAnimation* animation) {
  const double value = animation->GetCurrentValue();
  if (status_ == kOpen)
    setWindowOpacity(value);
  else if (status_ == kClosing)
    setWindowOpacity(1.0 - value);
}

void WizardBubble::AnimationEnded(const SlideAnimation*) {
  if (status_ == kClosing)
    FinishClose();
}

bool WizardBubble::event(QEvent* event) {
  // Limited to kOpen, so losing the activation while the bubble is already closing does not reach
  // OnDeactivated.
  if (event->type() == QEvent::WindowDeactivate && status_ == kOpen)
    OnDeactivated();
  return QWidget::event(event);
}

void WizardBubble::closeEvent(QCloseEvent* event) {
  // Closed from outside (the window system): the delegate hears it once.
  if (status_ != kClosed) {
    // This path skips the fade-out: the window is going now, so the timer and animation must not
    // act on it later.
    delay_timer_.stop();
    fade_.Stop();
    status_ = kClosed;
    if (delegate_)
      delegate_->BubbleClosing(this);
  }
  event->accept();
}

// ---- FileNameTipView ----

std::u16string FileNameTipView::ForbiddenCharsLine() {
  std::u16string line;
  for (char16_t c : qui::FileNameEditor::ForbiddenChars()) {
    line += c;
    line += u' ';
  }
  return line;
}

void FileNameTipView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFont font = qui::BaseFont();
  painter.setFont(font);
  painter.setPen(QColor(0, 0, 0));
  const int line_height = QFontMetrics(font).height();
  // The text starts at x 4, so the width less 4 ends it at the view's right edge: 4 + 181 = 185.
  const int line_width = width() - 4;
  painter.drawText(QRect(4, 3, line_width, line_height),
                   Qt::AlignLeft | Qt::TextSingleLine,
                   qui::ToQString(qui::LocalizedString(kFileNameTipText)));
  painter.drawText(QRect(4, 23, line_width, line_height),
                   Qt::AlignLeft | Qt::TextSingleLine,
                   qui::ToQString(ForbiddenCharsLine()));
}

// ---- FileNameTipBubble ----

FileNameTipBubble::FileNameTipBubble(
    qui::InvalidCharTip::ClosingListener* listener)
    : listener_(listener) {}

FileNameTipBubble::~FileNameTipBubble() {
  // Deleted while open (its owner window went, or its user deleted it):
  // the listener forgets it.
  if (TakeOpenState() && listener_)
    listener_->OnTipClosing(this);
}

void FileNameTipBubble::Show(QWidget* parent, const QRect& anchor) {
  // Later calls ignore their parent and anchor, because InitBubble accepts only one call per
  // bubble.
  if (shown_) {
    DoDelayClose();
    return;
  }
  shown_ = true;
  // Passing itself as delegate is why the destructor has to take the open state first: by the time
  // the base destructor runs, this class's BubbleClosing is gone.
  InitBubble(parent, anchor, 2, new FileNameTipView(), this);
}

void FileNameTipBubble::BubbleClosing(WizardBubble*) {
  if (listener_)
    listener_->OnTipClosing(this);
}

void InstallFileNameTipBubble() {
  qui::SetInvalidCharTipFactory(
      [](qui::InvalidCharTip::ClosingListener* listener)
          -> qui::InvalidCharTip* { return new FileNameTipBubble(listener); });
}
