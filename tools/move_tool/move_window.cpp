#include "tools/move_tool/move_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "client/qui/views/kit.h"

namespace move_tool {

namespace {

QString Q(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The classic dialog look of the window and its box (the "Windows" style
// of Qt), made once and kept for the process's life. It also keeps the
// painting on the window's thread: the default style hands parts of its
// drawing to Qt's pooled threads.
QStyle* ClassicStyle() {
  static QStyle* style = QStyleFactory::create("Windows");
  return style;
}

void UseClassicStyle(QWidget* w) {
  if (QStyle* style = ClassicStyle())
    w->setStyle(style);
}

// Refuses every close the user could ask for.
class Frame : public QWidget {
 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape)
      return;
    QWidget::keyPressEvent(event);
  }
};

}  // namespace

struct MoveWindow::Impl {
  Frame frame;
  QLabel* status = nullptr;
  QLabel* time = nullptr;
  QProgressBar* bar = nullptr;
  QPointer<QMessageBox> box;
};

MoveWindow::MoveWindow() : impl_(std::make_unique<Impl>()) {
  QWidget& w = impl_->frame;
  // A caption without a close button; the icon is the program's.
  w.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  w.setFixedSize(400, 160);
  w.setFont(qui::BaseFont());
  // The lines and the bar at the template's places (dialog units of the
  // 9-point Tahoma template turned into pixels).
  impl_->status = new QLabel(&w);
  impl_->status->setGeometry(27, 20, 300, 16);
  impl_->time = new QLabel(&w);
  impl_->time->setGeometry(29, 77, 340, 16);
  impl_->bar = new QProgressBar(&w);
  impl_->bar->setGeometry(30, 46, 330, 17);
  impl_->bar->setRange(0, 100);
  impl_->bar->setTextVisible(false);
  for (QWidget* part : {&w, static_cast<QWidget*>(impl_->status),
                        static_cast<QWidget*>(impl_->time),
                        static_cast<QWidget*>(impl_->bar)})
    UseClassicStyle(part);
}

MoveWindow::~MoveWindow() {
  delete impl_->box.data();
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
  return impl_->box.data();
}

void MoveWindow::SetTitle(const std::u16string& text) {
  impl_->frame.setWindowTitle(Q(text));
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
  // Not modal to the loop: the window's timers and reports go on while the
  // box is open; the worker waits for `closed`.
  auto* box = new QMessageBox(QMessageBox::Critical, Q(kFailureCaption),
                              Q(text), QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  UseClassicStyle(box);
  for (QWidget* part : box->findChildren<QWidget*>())
    UseClassicStyle(part);
  QObject::connect(box, &QMessageBox::finished, box, [closed] {
    if (closed)
      closed();
  });
  impl_->box = box;
  box->show();
}

}  // namespace move_tool
