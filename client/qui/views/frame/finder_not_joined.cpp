/*
 * Supplies plain widgets and empty actions for parts of the browser's window, and records each
 * use. The factories note the call and return a new widget that keeps what it is told in its own
 * fields. The actions only leave a note.
 */
#include "client/qui/views/frame/finder_not_joined.h"

#include <QPainter>

#include <mutex>
#include <set>

#include "client/app/shell_trace.h"
#include "platform/log/log.h"

namespace finder_not_joined {

namespace {

// Every call goes to ShellStep, but the log gets one line per name. The name is the text before
// the first parenthesis, so "InfoPanelCloudNewUse(1)" and "InfoPanelCloudNewUse(2)" count as one;
// without a parenthesis, find gives npos and the whole text is the key.
void Note(const std::string& call) {
  ShellStep(call);
  static std::mutex lock;
  static std::set<std::string> logged;  // guarded by lock
  {
    // The lock covers only the set and is released before the log is written.
    std::lock_guard<std::mutex> hold(lock);
    if (!logged.insert(call.substr(0, call.find('('))).second)
      return;
  }
  ZLOG_INFO("not joined: " + call + " (further calls are not logged)");
}

class StatusBarStandIn : public StatusBar {
 public:
  StatusBarStandIn() { setFixedHeight(30); }
  QSize sizeHint() const override { return QSize(5, 30); }
  void SetSelectionText(const std::u16string& text) override {
    selection_ = text;
    update();
  }
  // Only the text is kept; the number and the flag are dropped.
  void UpdateSyncStatus(int, const std::u16string& text, bool) override {
    status_ = text;
    update();
  }
  // An empty rectangle, so there is no button area to hit or to anchor to.
  QRect GetStatusButtonBounds() const override { return QRect(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xffd3d3d3));
    p.setPen(QColor(0xff808080));
    p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromStdU16String(selection_));
    p.drawText(rect().adjusted(12, 0, -12, 0),
               Qt::AlignVCenter | Qt::AlignRight,
               QString::fromStdU16String(status_));
  }

 private:
  std::u16string selection_;
  std::u16string status_;
};

class TitleBarStandIn : public TitleBar {
 public:
  QSize sizeHint() const override { return QSize(159, 50); }
  void UpdateUserInfo() override {}
  bool IsPointOnChild(QPoint) const override { return false; }
  void ShowVipExpansion(bool) override {}

 protected:
  void paintEvent(QPaintEvent*) override {}
};

class GuideBubbleStandIn : public GuideBubble {
 public:
  // The widget starts hidden, and ShowBubble changes only the flag. IsShowing therefore reports
  // what was last asked for, not what is on screen.
  GuideBubbleStandIn() { hide(); }
  bool IsContentSet() const override { return true; }
  bool IsShowing() const override { return showing_; }
  int kind() const override { return kind_; }
  void SetKind(int kind) override { kind_ = kind; }
  void SetIcon(int) override {}
  void SetText(const std::u16string& text) override { text_ = text; }
  const std::u16string& text() const override { return text_; }
  void SetAnchor(const QRect& anchor) override { anchor_ = anchor; }
  QRect anchor() const override { return anchor_; }
  void ShowBubble(bool show) override { showing_ = show; }

 private:
  bool showing_ = false;
  int kind_ = -1;
  std::u16string text_;
  QRect anchor_;
};

}  // namespace

// The finder is not used, and the widget is created without a parent, so the caller must give it
// one or delete it. The same holds for the other two factories.
StatusBar* CreateStatusBar(Finder*) {
  Note("StatusbarView");
  return new StatusBarStandIn();
}

TitleBar* CreateTitleBar(Finder*) {
  Note("AppTitlebarVipView");
  return new TitleBarStandIn();
}

GuideBubble* CreateGuideBubble() {
  Note("WizardBox");
  return new GuideBubbleStandIn();
}

void ShowCloudNewUseGuide(QWidget*, int mode) {
  // The mode appears only in the traced text and, for the first call, in the log.
  Note("InfoPanelCloudNewUse(" + std::to_string(mode) + ")");
}

void Banner() {
  Note("FinderView::ShowBanner");
}

void SearchResults() {
  Note("FinderView::AddSearchResults");
}

void DevicesMenu() {
  Note("ToolbarView::ShowDevicesMenu");
}

void CopyOrMoveSelectionTo(bool copy) {
  Note(copy ? "FinderIconViewContents::CopySelectionTo"
            : "FinderIconViewContents::MoveSelectionTo");
}

}  // namespace finder_not_joined
