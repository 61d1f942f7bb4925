#include "client/qui/views/message_box.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

#include "client/common/check.h"
#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/styled_frames.h"

namespace qui {

namespace {

std::vector<ZembraStyleMessageBox*>& Boxes() {
  static std::vector<ZembraStyleMessageBox*> boxes;
  return boxes;
}

ZembraStyleMessageBox* g_last_shown = nullptr;

constexpr int kButtonStripHeight = 41;

// The line pitch of the UI font: its size in pixels, as the texts of the
// windows are laid out with it.
int LinePitch() {
  const int size = BaseFont().pixelSize();
  return size > 0 ? size : 12;
}

// The lines of `text` wrapped at any character within `width`.
std::vector<std::pair<int, int>> WrapLines(const QString& text, int width) {
  std::vector<std::pair<int, int>> lines;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    const int offset =
        static_cast<int>(paragraph.constData() - text.constData());
    (void)offset;
    QTextLayout layout(paragraph, BaseFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    bool any = false;
    for (QTextLine line = layout.createLine(); line.isValid();
         line = layout.createLine()) {
      line.setLineWidth(width);
      lines.emplace_back(line.textStart(), line.textLength());
      any = true;
    }
    layout.endLayout();
    if (!any)
      lines.emplace_back(0, 0);
  }
  return lines;
}

int MeasureHeight(const std::u16string& text, int width) {
  if (text.empty())
    return 0;
  return static_cast<int>(WrapLines(ToQString(text), width).size()) *
         LinePitch();
}

// The message text, painted line by line at the UI font's pitch.
class MessageText : public QWidget {
 public:
  explicit MessageText(const std::u16string& text) : text_(ToQString(text)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(BaseFont());
    painter.setPen(QColor::fromRgba(0xFF4D4D4D));
    int y = 0;
    for (const QString& paragraph : text_.split(QLatin1Char('\n'))) {
      QTextLayout layout(paragraph, BaseFont());
      QTextOption option;
      option.setWrapMode(QTextOption::WrapAnywhere);
      layout.setTextOption(option);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid();
           line = layout.createLine()) {
        line.setLineWidth(width());
        line.setPosition(QPointF(0, y - (line.height() - LinePitch()) / 2));
        y += LinePitch();
      }
      layout.endLayout();
      layout.draw(&painter, QPointF(0, 0));
      if (y >= height())
        break;
    }
  }

 private:
  QString text_;
};

}  // namespace

MessageBoxMetrics MeasureMessageBox(const std::u16string& text) {
  MessageBoxMetrics m;
  int h = MeasureHeight(text, 240);
  if (h <= 12) {
    m.window = QSize(340, 150);
    m.text_width = 240;
  } else if ((h = MeasureHeight(text, 310)) <= 72) {
    m.window = QSize(410, 170);
    m.text_width = 310;
  } else {
    h = std::min(MeasureHeight(text, 530), 72);
    m.window = QSize(630, 170);
    m.text_width = 530;
  }
  m.text_height = h;
  return m;
}

int ZembraStyleMessageBox::ShowMessageBox(QWidget* parent,
                                          const std::u16string& text,
                                          const std::u16string& caption,
                                          unsigned flags,
                                          MessageBoxDelegate* delegate,
                                          int context) {
  std::vector<std::u16string> labels;
  switch (flags & ~0xF0u) {
    case 0:
      labels = {u"确定"};
      break;
    case 1:
      labels = {u"确定", u"取消"};
      break;
    default:
      break;
  }
  int icon = 39216;
  switch (flags & ~0x0Fu) {
    case 0x10:
      icon = 39214;
      break;
    case 0x30:
      icon = 39217;
      break;
    case 0x80:
      icon = 39215;
      break;
    default:
      break;
  }
  ZDCHECK(!caption.empty());
  return Create(parent, text, caption, labels, icon, delegate, context);
}

int ZembraStyleMessageBox::Create(
    QWidget* parent,
    const std::u16string& text,
    const std::u16string& caption,
    const std::vector<std::u16string>& button_labels,
    int icon_id,
    MessageBoxDelegate* delegate,
    int context) {
  auto* box = new ZembraStyleMessageBox(text, caption, button_labels,
                                        icon_id == 0 ? 39216 : icon_id,
                                        delegate, context);
  box->Build(parent);
  return box->ShowCentered();
}

std::vector<ZembraStyleMessageBox*> ZembraStyleMessageBox::OpenBoxes() {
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
    MessageBoxDelegate* delegate,
    int context)
    : client_view_(std::make_unique<StyleClientView>(false)),
      labels_(labels),
      caption_(caption.empty() ? std::u16string(u"Zembra提示") : caption),
      text_(text),
      icon_id_(icon_id),
      result_(static_cast<int>(labels.size())),
      delegate_(delegate),
      context_(context) {
  setFocusPolicy(Qt::StrongFocus);
}

ZembraStyleMessageBox::~ZembraStyleMessageBox() {
  auto& boxes = Boxes();
  boxes.erase(std::remove(boxes.begin(), boxes.end(), this), boxes.end());
  if (g_last_shown == this)
    g_last_shown = nullptr;
}

void ZembraStyleMessageBox::Build(QWidget* parent) {
  widget_ = new Widget(this, Widget::Params{parent, false, false, false});
  auto* frame =
      static_cast<ZembraStyleNonClientFrameView*>(widget_->frame_view());
  const TitleBar bar =
      AddTitleBar(frame, this, "#4D4D4D", {36712, 36713, 36714, 36715});
  title_icon_ = bar.icon;
  title_label_ = bar.label;
  close_button_ = bar.close;
  frame->Layout();
  for (size_t i = 0; i < labels_.size(); ++i) {
    auto* button = new CustomTextButton(this, labels_[i]);
    const bool first = i == 0;
    const QImage n = ThemeImage(first ? 38781 : 38770),
                 h = ThemeImage(first ? 38782 : 38771),
                 p = ThemeImage(first ? 38783 : 38772);
    button->SetBorder(SkinImageBorder::Create(&n, &h, &p, nullptr));
    const QRgb color = first ? 0xFFFFFFFF : 0xFF4D4D4D;
    button->SetEnabledColor(color);
    button->SetHoverColor(color);
    button->SetCentred(true);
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
  const MessageBoxMetrics m = MeasureMessageBox(text_);
  text_width_ = m.text_width;
  text_height_ = m.text_height;
  widget_->SetBounds(CentredIn(PrimaryScreenRect(), m.window));
  Layout();
  widget_->Show();
  ForceForegroundWindow(widget_);
  setFocus(Qt::OtherFocusReason);
  Boxes().push_back(this);
  g_last_shown = this;
  result_ = static_cast<int>(buttons_.size());
  return result_;
}

void ZembraStyleMessageBox::Close() {
  auto& boxes = Boxes();
  boxes.erase(std::remove(boxes.begin(), boxes.end(), this), boxes.end());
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
    result_ = static_cast<int>(buttons_.size());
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
  const size_t n = buttons_.size();
  if (n >= 1)
    buttons_[n - 1]->setGeometry(w - 72, h - 33, 60, 26);
  if (n >= 2)
    buttons_[n - 2]->setGeometry(w - 144, h - 33, 60, 26);
  for (size_t i = 0; i + 2 < n; ++i)
    buttons_[i]->hide();
  if (icon_view_)
    icon_view_->setGeometry(17, text_height_ == 12 ? 10 : 15, 50, 50);
  if (message_label_)
    message_label_->setGeometry(
        78, text_height_ == 12 ? 22 : (72 - text_height_) / 2, text_width_,
        text_height_);
}

void ZembraStyleMessageBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width();
  const int h = height();
  painter.fillRect(QRect(0, 0, w, h - kButtonStripHeight),
                   QColor::fromRgba(0xFFF8F9F9));
  painter.setPen(QColor::fromRgba(0xFFCCCCCC));
  painter.drawLine(0, h - kButtonStripHeight, w, h - kButtonStripHeight);
  painter.fillRect(QRect(0, h - 40, w, 40), QColor::fromRgba(0xFFF2F2F2));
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
      if (buttons_.size() >= 2)
        ButtonPressed(buttons_[1]);
      break;
    default:
      break;
  }
  event->accept();
}

void ZembraStyleMessageBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void ZembraStyleMessageBox::mousePressEvent(QMouseEvent* event) {
  event->ignore();
}

}  // namespace qui
