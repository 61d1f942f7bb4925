/*
 * Shows styled message boxes, from flags (ShowMessageBox) or from ready labels (Create), both
 * through Open, which constructs the box, runs Build and then ShowCentered. MeasureMessageBox
 * picks the window and text sizes, Layout places the children by them, and MessageText paints the
 * text with the same wrapping that was measured. An answer is the 1-based position of a button:
 * ButtonPressed stores it in result_ and calls Close, and WindowClosing hands it to the delegate.
 * Open boxes are kept in one shared list, which a box enters when shown and leaves on Close or
 * destruction.
 */
#include "client/qui/views/message_box.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>

#include "client/common/check.h"
#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"
#include "client/qui/views/styled_frames.h"

namespace qui {

namespace {

// Function-local, so the list exists at its first use whatever the order of static initialisation.
// It holds borrowed pointers; the destructor takes a box out.
std::vector<ZembraStyleMessageBox*>& Boxes() {
  static std::vector<ZembraStyleMessageBox*> boxes;
  return boxes;
}

// Close leaves this set and the destructor clears it, so it can name a box that is already closed.
ZembraStyleMessageBox* g_last_shown = nullptr;

constexpr int kButtonStripHeight = 41;
// The part of the window outside the box's own area: the caption with the
// border row above it and the border row below.
constexpr int kFrameHeight = 1 + kTitleBarHeight + 1;
// The content area of a 170-pixel box, above the button strip, and the
// margin around a text that fills it.
constexpr int kContentHeight = 170 - kFrameHeight - kButtonStripHeight;
constexpr int kTextMargin = 12;
// What the box leaves free of the work area when it grows.
constexpr int kScreenMargin = 20;

// The texts of the button sets, with the Chinese texts the pack holds for
// a program that loaded none.
std::u16string Text(int id) {
  // A localized text wins; the switch is reached only for an id that has none. An id unknown to
  // both gives an empty string.
  std::u16string text = LocalizedString(id);
  if (!text.empty())
    return text;
  switch (id) {
    case kMessageBoxOk:
      return u"确定";
    case kMessageBoxCancel:
      return u"取消";
    case kMessageBoxAbort:
      return u"中止";
    case kMessageBoxRetry:
      return u"重试";
    case kMessageBoxIgnore:
      return u"忽略";
    case kMessageBoxYes:
      return u"是";
    case kMessageBoxNo:
      return u"否";
    case kMessageBoxTryAgain:
      return u"再试一次";
    case kMessageBoxContinue:
      return u"继续";
    case kMessageBoxDefaultCaption:
      return u"Zembra提示";
    default:
      return text;
  }
}

// The pitch of the text's lines: the UI font's line spacing, so that the
// rows of CJK text do not touch.
int LinePitch() {
  return std::max(1, QFontMetrics(BaseFont()).lineSpacing());
}

QTextOption WrapOption() {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return option;
}

// The number of lines `text` wraps into within `width`.
int LineCount(const QString& text, int width) {
  // Must wrap just as MessageText::paintEvent does, with the same font, option and width;
  // otherwise the measured height and the painted rows part. An empty paragraph counts as a row,
  // so "a\n\nb" gives 3 and an empty text gives 1.
  int count = 0;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, BaseFont());
    layout.setTextOption(WrapOption());
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid();
         line = layout.createLine()) {
      line.setLineWidth(width);
      ++lines;
    }
    layout.endLayout();
    count += std::max(lines, 1);
  }
  return count;
}

// The message text, painted line by line at the font's line spacing.
class MessageText : public QWidget {
 public:
  explicit MessageText(const std::u16string& text) : text_(ToQString(text)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(BaseFont());
    painter.setPen(QColor::fromRgba(style::kText));
    const int pitch = LinePitch();
    int y = 0;
    for (const QString& paragraph : text_.split(QLatin1Char('\n'))) {
      QTextLayout layout(paragraph, BaseFont());
      layout.setTextOption(WrapOption());
      layout.beginLayout();
      int lines = 0;
      for (QTextLine line = layout.createLine(); line.isValid();
           line = layout.createLine()) {
        line.setLineWidth(width());
        // Centres the line in its row, so that the step from row to row is the pitch and not the
        // line's own height.
        line.setPosition(QPointF(0, y + (pitch - line.height()) / 2));
        y += pitch;
        ++lines;
      }
      layout.endLayout();
      layout.draw(&painter, QPointF(0, 0));
      // Keeps the row that LineCount counts for a paragraph without lines.
      if (lines == 0)
        y += pitch;
    }
  }

 private:
  QString text_;
};

}  // namespace

// The low four bits choose the buttons. The two numbers are the 1-based answers for the close
// button and for Escape: 2 in an Ok and Cancel box means Cancel, and 0 means no button. Flags of
// 0x31 give 0x31 & 0x0F = 1, which is that box. A value from 7 up yields no buttons at all.
MessageBoxButtonSet ButtonSetForFlags(unsigned flags) {
  switch (flags & 0x0Fu) {
    case 0:
      return {{kMessageBoxOk}, 1, 0};
    case 1:
      return {{kMessageBoxOk, kMessageBoxCancel}, 2, 2};
    case 2:
      return {{kMessageBoxAbort, kMessageBoxRetry, kMessageBoxIgnore}, 1, 1};
    case 3:
      return {{kMessageBoxYes, kMessageBoxNo, kMessageBoxCancel}, 3, 3};
    case 4:
      return {{kMessageBoxYes, kMessageBoxNo}, 2, 2};
    case 5:
      return {{kMessageBoxRetry, kMessageBoxCancel}, 2, 2};
    case 6:
      return {{kMessageBoxCancel, kMessageBoxTryAgain, kMessageBoxContinue},
              1,
              1};
    default:
      return {{}, 0, 0};
  }
}

// The next four bits choose the icon, independent of the buttons: 0x31 & 0xF0 = 0x30 gives 39217.
// No icon bits, or a mix such as 0x50, give 39216.
int MessageBoxIconForFlags(unsigned flags) {
  switch (flags & 0xF0u) {
    case 0x10:
      return 39214;
    case 0x20:
      return 39218;
    case 0x30:
      return 39217;
    case 0x40:
    case 0x80:
      return 39215;
    default:
      return 39216;
  }
}

// Tries the narrowest box first: a single line at width 240, then as many lines as fit unscrolled
// at 310, then 530. The count is stored inside the second condition and replaced when that width
// fails.
MessageBoxMetrics MeasureMessageBox(const std::u16string& text) {
  MessageBoxMetrics m;
  const QString t = ToQString(text);
  const int pitch = LinePitch();
  if (LineCount(t, 240) <= 1) {
    m.window = QSize(340, 150);
    m.text_width = 240;
    m.line_count = 1;
  } else if ((m.line_count = LineCount(t, 310)) * pitch <=
             kContentHeight - 2 * kTextMargin) {
    m.window = QSize(410, 170);
    m.text_width = 310;
  } else {
    m.line_count = LineCount(t, 530);
    m.window = QSize(630, 170);
    m.text_width = 530;
  }
  m.text_height = m.line_count * pitch;
  m.visible_height = m.text_height;
  // Taller than the box: the box grows, as far as the work area allows;
  // what is left scrolls.
  const int room = kContentHeight - 2 * kTextMargin;
  if (m.text_height > room) {
    // For a wrapped text 50 pixels taller than the room, the box wants 170 + 50 = 220. If the work
    // area allows 200, the visible part is room + 30 and the other 20 scroll. The max keeps a low
    // screen from shrinking the box below its base height.
    const int most = std::max(m.window.height(),
                              PrimaryWorkArea().height() - 2 * kScreenMargin);
    const int wanted = m.window.height() + (m.text_height - room);
    m.window.setHeight(std::min(wanted, most));
    m.visible_height = room + (m.window.height() - 170);
    m.scrolls = m.visible_height < m.text_height;
  }
  return m;
}

int ZembraStyleMessageBox::ShowMessageBox(QWidget* parent,
                                          const std::u16string& text,
                                          const std::u16string& caption,
                                          unsigned flags,
                                          MessageBoxDelegate* delegate,
                                          int context) {
  const MessageBoxButtonSet set = ButtonSetForFlags(flags);
  std::vector<std::u16string> labels;
  for (int id : set.label_ids)
    labels.push_back(Text(id));
  ZDCHECK(!caption.empty());
  return Open(parent, text, caption, labels, MessageBoxIconForFlags(flags),
              set.close_answer, set.escape_answer, delegate, context);
}

int ZembraStyleMessageBox::Create(
    QWidget* parent,
    const std::u16string& text,
    const std::u16string& caption,
    const std::vector<std::u16string>& button_labels,
    int icon_id,
    MessageBoxDelegate* delegate,
    int context) {
  // The close button answers with the last button, Escape with the second. With three labels that
  // is 3 and 2; with one it is 1 and 0, so Escape does nothing.
  const int n = static_cast<int>(button_labels.size());
  return Open(parent, text, caption, button_labels, icon_id, n, n >= 2 ? 2 : 0,
              delegate, context);
}

int ZembraStyleMessageBox::Open(QWidget* parent,
                                const std::u16string& text,
                                const std::u16string& caption,
                                const std::vector<std::u16string>& labels,
                                int icon_id,
                                int close_answer,
                                int escape_answer,
                                MessageBoxDelegate* delegate,
                                int context) {
  auto* box = new ZembraStyleMessageBox(text, caption, labels,
                                        icon_id == 0 ? 39216 : icon_id,
                                        close_answer, escape_answer, delegate,
                                        context);
  box->Build(parent);
  return box->ShowCentered();
}

std::vector<ZembraStyleMessageBox*> ZembraStyleMessageBox::OpenBoxes() {
  // A copy, so boxes may leave the list while the caller walks it; its pointers stay valid only as
  // long as their boxes.
  return Boxes();
}

bool OpenMessageBoxList::Add(ZembraStyleMessageBox* box) {
  auto& boxes = Boxes();
  if (std::find(boxes.begin(), boxes.end(), box) != boxes.end())
    return false;
  boxes.push_back(box);
  return true;
}

bool OpenMessageBoxList::Remove(ZembraStyleMessageBox* box) {
  auto& boxes = Boxes();
  auto it = std::find(boxes.begin(), boxes.end(), box);
  // Normal on destruction after Close, which has already removed the box.
  if (it == boxes.end())
    return false;
  boxes.erase(it);
  return true;
}

std::vector<ZembraStyleMessageBox*> OpenMessageBoxList::Snapshot() {
  return Boxes();
}

ZembraStyleMessageBox* ZembraStyleMessageBox::last_shown() {
  return g_last_shown;
}

ZembraStyleMessageBox::ZembraStyleMessageBox(
    const std::u16string& text,
    const std::u16string& caption,
    const std::vector<std::u16string>& labels,
    int icon_id,
    int close_answer,
    int escape_answer,
    MessageBoxDelegate* delegate,
    int context)
    : client_view_(std::make_unique<StyleClientView>(false)),
      labels_(labels),
      caption_(caption.empty() ? Text(kMessageBoxDefaultCaption) : caption),
      text_(text),
      icon_id_(icon_id),
      result_(static_cast<int>(labels.size())),
      close_answer_(close_answer),
      escape_answer_(escape_answer),
      delegate_(delegate),
      context_(context) {
  setFocusPolicy(Qt::StrongFocus);
}

ZembraStyleMessageBox::~ZembraStyleMessageBox() {
  OpenMessageBoxList::Remove(this);
  if (g_last_shown == this)
    g_last_shown = nullptr;
}

void ZembraStyleMessageBox::Build(QWidget* parent) {
  widget_ = new Widget(this, Widget::Params{parent, false, false, false});
  // The unchecked cast relies on CreateNonClientFrameView making a frame derived from this type.
  auto* frame =
      static_cast<ZembraStyleNonClientFrameView*>(widget_->frame_view());
  const TitleBar bar = AddTitleBar(frame, this);
  title_icon_ = bar.icon;
  title_label_ = bar.label;
  close_button_ = bar.close;
  frame->Layout();
  for (size_t i = 0; i < labels_.size(); ++i) {
    auto* button = new CustomTextButton(this, labels_[i]);
    // The first button is the default answer.
    style::StyleDialogButton(button, i == 0);
    button->setParent(this);
    buttons_.push_back(button);
  }
  icon_view_ = new QLabel(this);
  icon_view_->setPixmap(QPixmap::fromImage(ThemeImage(icon_id_)));
  message_label_ = new MessageText(text_);
  message_label_->setParent(this);
  SetTitle(caption_);
  setFocus(Qt::OtherFocusReason);
}

int ZembraStyleMessageBox::ShowCentered() {
  // Measured first, because the window bounds, the scroll area and Layout all read metrics_.
  metrics_ = MeasureMessageBox(text_);
  if (metrics_.scrolls && !scroll_) {
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always on, so that Layout can add a fixed bar width beside the text.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setStyleSheet(QStringLiteral("background: transparent;"));
    // The scroll area takes over the label, which from now on is placed inside it and no longer on
    // the box.
    scroll_->setWidget(message_label_);
    scroll_->setFocusPolicy(Qt::NoFocus);
  }
  widget_->SetBounds(CentredIn(PrimaryScreenRect(), metrics_.window));
  Layout();
  widget_->Show();
  ForceForegroundWindow(widget_);
  setFocus(Qt::OtherFocusReason);
  OpenMessageBoxList::Add(this);
  g_last_shown = this;
  // Until a button is pressed the result is the button count, which is also the return value; the
  // user's answer goes to the delegate in WindowClosing.
  result_ = static_cast<int>(buttons_.size());
  return result_;
}

void ZembraStyleMessageBox::Close() {
  OpenMessageBoxList::Remove(this);
  // CanClose asks the client view, so this is set before the widget is told to close.
  client_view_->set_can_close(true);
  widget_->Close();
}

bool ZembraStyleMessageBox::SetTitle(const std::u16string& caption) {
  if (!title_label_)
    return false;
  title_label_->setText(ToQString(caption));
  widget_->setWindowTitle(ToQString(caption));
  widget_->setWindowIcon(AppIcon());
  widget_->frame_view()->Layout();
  return true;
}

QRect ZembraStyleMessageBox::icon_bounds() const {
  return icon_view_ ? icon_view_->geometry() : QRect();
}

QRect ZembraStyleMessageBox::text_bounds() const {
  // In a scrolling box the label's own geometry is relative to the scroll area's viewport, so the
  // area's is used.
  if (scroll_)
    return scroll_->geometry();
  return message_label_ ? message_label_->geometry() : QRect();
}

bool ZembraStyleMessageBox::CanClose() {
  return client_view_->CanClose();
}

void ZembraStyleMessageBox::WindowClosing() {
  if (delegate_)
    delegate_->OnMessageBoxClosed(context_, result_);
}

NonClientFrameView* ZembraStyleMessageBox::CreateNonClientFrameView(
    Widget* widget) {
  auto* frame = new ZembraStyleMessageBoxNonClient(widget);
  frame->SetMinimumSize(100, 50);
  return frame;
}

void ZembraStyleMessageBox::ButtonPressed(QWidget* sender) {
  client_view_->set_can_close(true);
  if (sender == close_button_) {
    result_ = close_answer_;
    Close();
    return;
  }
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (sender == buttons_[i]) {
      result_ = static_cast<int>(i) + 1;
      Close();
      return;
    }
  }
}

void ZembraStyleMessageBox::Layout() {
  const int w = width();
  const int h = height();
  // The buttons from the right, 12 pixels apart, each as wide as its text
  // needs (at least 60).
  int right = w - 12;
  // Counts down so that the last button ends up rightmost. At w = 340 with two 60-pixel buttons,
  // the last starts at 268 and the first at 196.
  for (size_t i = buttons_.size(); i-- > 0;) {
    const int bw = style::DialogButtonWidth(labels_[i]);
    buttons_[i]->setGeometry(right - bw, h - 33, bw, style::kButtonHeight);
    right -= bw + 12;
  }
  const bool one_line = metrics_.line_count <= 1;
  if (icon_view_)
    icon_view_->setGeometry(17, one_line ? 10 : 15, 50, 50);
  const int content = h - kButtonStripHeight;
  const int visible = metrics_.visible_height;
  // A text that just fills a content area of kContentHeight gives (kContentHeight -
  // (kContentHeight - 24)) / 2 = 12, the margin itself.
  const int y = one_line ? 22 : std::max(kTextMargin, (content - visible) / 2);
  if (scroll_) {
    const int bar = scroll_->verticalScrollBar()->sizeHint().width();
    scroll_->setGeometry(78, y, metrics_.text_width + bar, visible);
    message_label_->setFixedSize(metrics_.text_width, metrics_.text_height);
  } else if (message_label_) {
    message_label_->setGeometry(78, y, metrics_.text_width,
                                metrics_.text_height);
  }
}

void ZembraStyleMessageBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width();
  const int h = height();
  // With h = 100 the body takes rows 0 to 58, the line row 59 and the strip rows 60 to 99.
  painter.fillRect(QRect(0, 0, w, h - kButtonStripHeight),
                   QColor::fromRgba(style::kBody));
  painter.fillRect(QRect(0, h - kButtonStripHeight, w, 1),
                   QColor::fromRgba(style::kButtonStripLine));
  painter.fillRect(QRect(0, h - 40, w, 40),
                   QColor::fromRgba(style::kButtonStrip));
}

void ZembraStyleMessageBox::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (!buttons_.empty())
        ButtonPressed(buttons_[0]);
      break;
    case Qt::Key_Escape:
      // The range check covers boxes without an Escape answer (0), where the key does nothing.
      if (escape_answer_ >= 1 &&
          escape_answer_ <= static_cast<int>(buttons_.size()))
        ButtonPressed(buttons_[escape_answer_ - 1]);
      break;
    default:
      break;
  }
  // Accepted for every key, so none travels on to the parent widget.
  event->accept();
}

void ZembraStyleMessageBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void ZembraStyleMessageBox::mousePressEvent(QMouseEvent* event) {
  // An ignored press goes on to the parent widget.
  event->ignore();
}

}  // namespace qui
