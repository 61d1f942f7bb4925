#include "tools/move_tool/move_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <QWindow>

#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"
#include "client/qui/views/message_box.h"

namespace move_tool {

namespace {

QString Q(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The plain base style under the kit's style sheets, made once and kept for
// the process's life. It keeps the painting on the window's thread: the
// default style hands parts of its drawing to Qt's pooled threads.
QStyle* PlainStyle() {
  static QStyle* style = QStyleFactory::create("Windows");
  return style;
}

void UsePlainStyle(QWidget* w) {
  if (QStyle* style = PlainStyle())
    w->setStyle(style);
}

// Runs `closed` when the failure box is answered, then goes.
class FailureAnswer : public qui::MessageBoxDelegate {
 public:
  explicit FailureAnswer(std::function<void()> closed)
      : closed_(std::move(closed)) {}
  void OnMessageBoxClosed(int, int) override {
    std::function<void()> closed = std::move(closed_);
    delete this;
    if (closed)
      closed();
  }

 private:
  std::function<void()> closed_;
};

}  // namespace

struct MoveWindow::Impl {
  // The window in the kit's look: the caption band with the product mark and
  // the title but no close button, the body below. Every close the user
  // could ask for is refused; the caption moves the window.
  class Frame : public QWidget {
   public:
    Frame() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {}

    QLabel* title = nullptr;

   protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
    void keyPressEvent(QKeyEvent* event) override {
      if (event->key() == Qt::Key_Escape)
        return;
      QWidget::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      painter.fillRect(rect(), QColor::fromRgba(qui::style::kBody));
      qui::style::PaintFrame(&painter, rect(), false);
      painter.drawImage(QPoint(10, (qui::style::kCaptionHeight - 16) / 2),
                        qui::ThemeImage(qui::style::kCaptionIcon));
    }
    void mousePressEvent(QMouseEvent* event) override {
      if (event->button() == Qt::LeftButton &&
          event->position().y() < qui::style::kCaptionHeight && windowHandle())
        windowHandle()->startSystemMove();
    }
  };

  Frame frame;
  QLabel* status = nullptr;
  QLabel* time = nullptr;
  QProgressBar* bar = nullptr;
  QPointer<qui::ZembraStyleMessageBox> box;
};

MoveWindow::MoveWindow() : impl_(std::make_unique<Impl>()) {
  Impl::Frame& w = impl_->frame;
  w.setFixedSize(400, 160);
  w.setFont(qui::BaseFont());
  w.setWindowIcon(qui::AppIcon());
  UsePlainStyle(&w);
  w.title = new QLabel(&w);
  qui::style::StyleCaptionTitle(w.title);
  w.title->setGeometry(32, 0, 360, qui::style::kCaptionHeight);
  // The lines and the bar below the caption, at the template's places.
  const int top = qui::style::kCaptionHeight;
  impl_->status = new QLabel(&w);
  impl_->status->setGeometry(27, top + 14, 340, 18);
  impl_->bar = new QProgressBar(&w);
  impl_->bar->setGeometry(30, top + 42, 340, 12);
  impl_->bar->setRange(0, 100);
  impl_->time = new QLabel(&w);
  impl_->time->setGeometry(29, top + 66, 340, 18);
  for (QLabel* line : {impl_->status, impl_->time}) {
    UsePlainStyle(line);
    line->setStyleSheet(QStringLiteral("color: #4D4D4D;"));
  }
  UsePlainStyle(impl_->bar);
  qui::style::StyleProgressBar(impl_->bar);
}

MoveWindow::~MoveWindow() {
  // A box still open is answered, so that the worker is not left waiting.
  if (impl_->box)
    impl_->box->Close();
}

void MoveWindow::Show() {
  QWidget& w = impl_->frame;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    w.move(area.center() - QPoint(w.width() / 2, w.height() / 2));
  }
  w.show();
  w.raise();
  w.activateWindow();
}

QWidget* MoveWindow::widget() {
  return &impl_->frame;
}

QWidget* MoveWindow::failure_box() {
  return impl_->box ? impl_->box->widget() : nullptr;
}

void MoveWindow::SetTitle(const std::u16string& text) {
  impl_->frame.setWindowTitle(Q(text));
  impl_->frame.title->setText(Q(text));
}

void MoveWindow::SetStatusLine(const std::u16string& text) {
  impl_->status->setText(Q(text));
}

void MoveWindow::SetTimeLine(const std::u16string& text) {
  impl_->time->setText(Q(text));
}

void MoveWindow::SetProgress(int percent) {
  impl_->bar->setValue(percent);
}

void MoveWindow::ShowFailure(const std::u16string& text,
                             std::function<void()> closed) {
  // The kit's message box with the error icon: not modal to the loop, so
  // the window's timers and reports go on while it is open; the worker
  // waits for `closed`.
  qui::ZembraStyleMessageBox::ShowMessageBox(
      nullptr, text, MoveToolText(kFailureCaptionText), 0x10,
      new FailureAnswer(std::move(closed)), 0);
  impl_->box = qui::ZembraStyleMessageBox::last_shown();
}

}  // namespace move_tool
