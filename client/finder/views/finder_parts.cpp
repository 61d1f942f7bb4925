#include "client/finder/views/finder_parts.h"

#include <QPainter>

#include "client/finder/views/app_titlebar_vip_view.h"
#include "client/finder/views/statusbar_view.h"
#include "client/qui/views/info_panels/info_panel_cloud_new_use.h"

namespace finder_parts {

namespace {

// The status bar: the real view filling the band the main view gives.
class StatusBarHolder : public StatusBar {
 public:
  explicit StatusBarHolder(Finder* finder) : view_(new StatusbarView(finder)) {
    view_->setParent(this);
    view_->Init();
  }
  QSize sizeHint() const override {
    return QSize(5, view_->GetPreferredSize().height());
  }
  void SetSelectionText(const std::u16string& text) override {
    view_->SetSelectionText(text);
  }
  void UpdateSyncStatus(int type,
                        const std::u16string& text,
                        bool show_link) override {
    view_->UpdateSyncStatus(type, text, show_link);
  }
  QRect GetStatusButtonBounds() const override {
    return view_->GetStatusButtonBounds();
  }
  StatusbarView* view() const { return view_; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    view_->setGeometry(rect());
    view_->Layout();
  }

 private:
  StatusbarView* view_;  // a child
};

// The title bar's account and VIP view at its preferred size (159 x 50,
// 220 x 330 with the VIP panel open): the main view lays out again when
// that size changes.
class TitleBarHolder : public TitleBar {
 public:
  TitleBarHolder() : view_(new AppTitlebarVipView()) {
    view_->setParent(this);
    view_->Init();
    view_->SetLayoutCallback([this] {
      view_->setGeometry(QRect(QPoint(), view_->GetPreferredSize()));
      view_->Layout();
      if (parentWidget())
        setGeometry(QRect(pos(), sizeHint()));
    });
  }
  QSize sizeHint() const override { return view_->GetPreferredSize(); }
  void UpdateUserInfo() override { view_->UpdateUserInfo(); }
  bool IsPointOnChild(QPoint point) const override {
    return view_->IsPointOnChild(point);
  }
  void ShowVipExpansion(bool show) override { view_->ShowVipExpansion(show); }
  AppTitlebarVipView* view() const { return view_; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    view_->setGeometry(rect());
    view_->Layout();
  }

 private:
  AppTitlebarVipView* view_;  // a child
};

}  // namespace

StatusBar* CreateStatusBar(Finder* finder) {
  return new StatusBarHolder(finder);
}

TitleBar* CreateTitleBar(Finder*) {
  return new TitleBarHolder();
}

void ShowCloudNewUseGuide(QWidget* frame, int mode) {
  // The panel owns itself once shown: its window closes it.
  auto* guide = new InfoPanelCloudNewUse(frame);
  guide->SetMode(mode);
  guide->ShowPanel();
}

}  // namespace finder_parts
