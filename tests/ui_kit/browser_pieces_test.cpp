// The kit's browser pieces that stand alone: the clipboard watcher and the
// transfer details window's native side.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>

#include <string>
#include <thread>
#include <vector>

#include "client/coresync/account/account_test_util.h"
#include "client/qui/views/frame/clipboard_viewer_window.h"
#include "client/qui/views/frame/sync_details_frame.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/styled_frames.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace {

// ---- The clipboard watcher ----

class Observer : public ClipboardObserver {
 public:
  Observer(std::vector<std::string>* log, std::string name)
      : log_(log), name_(std::move(name)) {}
  void OnClipboardChanged() override { log_->push_back(name_); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

TEST(ClipboardWatcher, EachChangeReachesEveryObserverOnceInOrder) {
  client_test::EnsureApplication();
  std::vector<std::string> log;
  Observer a(&log, "a"), b(&log, "b"), c(&log, "c");
  ClipboardViewerWindow watcher;
  ASSERT_TRUE(watcher.watching());
  EXPECT_TRUE(watcher.CreateViewerWindow());  // once: no second notice
  watcher.AddObserver(&a);
  watcher.AddObserver(&b);
  watcher.AddObserver(&c);
  QGuiApplication::clipboard()->setText("one");
  ui_kit_test::Settle();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  QGuiApplication::clipboard()->setText("two");
  ui_kit_test::Settle();
  EXPECT_EQ(log.size(), 6u);
  EXPECT_EQ(log[5], "c");
  // Gone: the observers hear nothing more.
  log.clear();
  {
    ClipboardViewerWindow second;
    second.AddObserver(&b);
    QGuiApplication::clipboard()->setText("three");
    ui_kit_test::Settle();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "b"}));
}

TEST(ClipboardWatcher, AWatcherOffTheUiThreadNeverNotifies) {
  client_test::EnsureApplication();
  std::vector<std::string> log;
  Observer a(&log, "a");
  std::unique_ptr<ClipboardViewerWindow> watcher;
  std::thread([&] { watcher = std::make_unique<ClipboardViewerWindow>(); })
      .join();
  EXPECT_FALSE(watcher->watching());
  EXPECT_FALSE(watcher->CreateViewerWindow());
  watcher->AddObserver(&a);
  QGuiApplication::clipboard()->setText("four");
  ui_kit_test::Settle();
  EXPECT_TRUE(log.empty());
}

// ---- The transfer details window's native side ----

class DetailsPanel : public QWidget, public qui::WidgetDelegate {
 public:
  bool CanResize() const override { return true; }
  bool CanMaximize() const override { return true; }
  QWidget* GetContentsView() override { return this; }
  qui::NonClientFrameView* CreateNonClientFrameView(
      qui::Widget* widget) override {
    return new qui::ZembraStyleNonClientFrameView(widget);
  }
};

class DetailsFrame : public ::testing::Test {
 protected:
  DetailsFrame() {
    client_test::EnsureApplication();
    qui::Hooks hooks;
    hooks.analytics = [this](const std::string& e) { events_.push_back(e); };
    qui::SetHooks(hooks);
    panel_ = new DetailsPanel();
    native_ = CreateNativeSyncDetailsFrame(panel_);
    widget_ = native_->AsNativeWidget();
    widget_->SetBounds(QRect(100, 100, 600, 400));
    widget_->Show();
    ui_kit_test::Settle();
    frame_ = widget_->frame_view();
    // A point of each kind, found through the frame's own hit test.
    for (int y = 0; y < frame_->height(); ++y) {
      const qui::HitArea area =
          frame_->NonClientHitTest(QPoint(frame_->width() / 2, y));
      if (area == qui::HitArea::kCaption && caption_.y() < 0)
        caption_ = QPoint(frame_->width() / 2, y);
    }
    border_ = QPoint(1, frame_->height() / 2);
    client_ = frame_->GetBoundsForClientView().center();
  }
  ~DetailsFrame() override {
    widget_->close();
    ui_kit_test::Settle();
    qui::SetHooks({});
  }
  void Send(QEvent::Type type, QPoint at) {
    const Qt::MouseButton button =
        type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), frame_->mapToGlobal(QPointF(at)), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton
                                                     : Qt::MouseButtons(button),
                  Qt::NoModifier);
    QApplication::sendEvent(frame_, &e);
  }
  void Resize(int w) {
    widget_->resize(w, 400);
    ui_kit_test::Settle();
  }

  std::vector<std::string> events_;
  DetailsPanel* panel_;
  NativeSyncDetailsFrame* native_;
  qui::Widget* widget_;
  qui::NonClientFrameView* frame_;
  QPoint caption_{-1, -1}, border_, client_;
};

TEST_F(DetailsFrame, ReportsOneResizePerFrameDrag) {
  ASSERT_GE(caption_.y(), 0);
  ASSERT_EQ(frame_->NonClientHitTest(border_), qui::HitArea::kLeft);
  EXPECT_FALSE(widget_->windowIcon().isNull());
  // A border drag: one event however many sizes it goes through.
  Send(QEvent::MouseButtonPress, border_);
  Resize(610);
  Resize(620);
  Resize(630);
  Send(QEvent::MouseButtonRelease, border_);
  EXPECT_EQ(events_, std::vector<std::string>{"E1107"});
  // A second drag, a second event.
  Send(QEvent::MouseButtonPress, border_);
  Resize(640);
  EXPECT_EQ(events_.size(), 2u);
  // A double click on the title clears the flag before maximising.
  events_.clear();
  Send(QEvent::MouseButtonPress, caption_);
  Send(QEvent::MouseButtonRelease, caption_);
  Send(QEvent::MouseButtonDblClick, caption_);
  Resize(650);
  EXPECT_TRUE(events_.empty());
  // A title press, the mouse over the frame, then a size by the program.
  Send(QEvent::MouseButtonPress, caption_);
  Send(QEvent::MouseButtonRelease, caption_);
  Send(QEvent::MouseMove, caption_);
  Resize(660);
  EXPECT_TRUE(events_.empty());
  // A press that only moves the window keeps the flag until the next move.
  Send(QEvent::MouseButtonPress, caption_);
  EXPECT_TRUE(static_cast<SyncDetailsFrameWin*>(widget_)
                  ->non_client_lbutton_down());
  Send(QEvent::MouseMove, border_);
  EXPECT_FALSE(static_cast<SyncDetailsFrameWin*>(widget_)
                   ->non_client_lbutton_down());
  Resize(670);
  EXPECT_TRUE(events_.empty());
  // Presses inside the window's contents are not the frame's.
  Send(QEvent::MouseButtonPress, client_);
  Resize(680);
  EXPECT_TRUE(events_.empty());
  ui_kit_test::Shoot("details_frame", widget_);
}

}  // namespace
