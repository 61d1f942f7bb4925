// AppTitlebarVipView: the account corner at the left of the browser's title
// bar: the account icon, the account name as a link (enabled, with a
// warning mark, while neither the e-mail address nor the mobile number is
// activated) and the VIP level badge. Hovering the icon for 500 ms while
// the window is active opens VipExpansionView below it (level, e-mail and
// mobile binding, storage with a bar, growth, expiry, honour badges); it
// closes within 200 ms once the cursor has left both the icon and the
// panel.
//
//   auto* bar = new AppTitlebarVipView(owner_value);
//   bar->setParent(main_view);   // placed at (x, y) with its preferred size
//   bar->Init();
//   bar->UpdateUserInfo();       // and on every Finder::RefreshAccountInfo
//   ... bar->ShowVipExpansion(false);   // the window's activation changed
//
// The view resizes itself to its preferred size when the panel opens or
// closes (220 x 330 open, 159 x 50 closed) and calls the layout callback,
// so the main view can lay out again; the panel is drawn over the views
// below the title bar.
//
// Links open pages of the web site (WebSites::www, signed in through the
// engine's web login) and of the account partner (WebSites::passport,
// without the session); both hosts are settings (section "web" of
// i18n_config.ini).
//
// Thread-safety: the UI thread; the two timers run on its loop and clock.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/frame_geometry.h"
#include "platform/base/timer.h"

class AppTitlebarVipView;
class BrowserLink;
class QLabel;
struct UserInfo;

namespace qui {
class CustomProgressBar;
}

// The account icon: an image view that starts and stops the panel's show
// timer as the mouse enters and leaves it.
class VipIconView : public QWidget {
 public:
  explicit VipIconView(AppTitlebarVipView* owner);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  AppTitlebarVipView* owner_;
  QImage image_;
};

class VipExpansionView : public QWidget, public qui::ButtonListener {
 public:
  // Honour bits of the badges, in the row's order.
  static constexpr int kHonourBits[4] = {1, 16, 4, 8};

  VipExpansionView();

  void UpdateVipInfo();
  QSize GetPreferredSize() const;
  QSize sizeHint() const override { return GetPreferredSize(); }
  void Layout();

  void ButtonPressed(QWidget* sender) override;

  // "1023 B", "1.0 KB", "150 GB": the panel's byte counts.
  static std::u16string FormatBytes(uint64_t bytes);
  // "12.3%" (truncated), "0%" for a total of 0.
  static std::u16string PercentText(uint64_t used, uint64_t total);
  // The storage honour's lit image for `value`; 0 where there is none
  // (values 150-199, 250-499 and 550 and above).
  static int StorageHonourImage(int64_t value);

  int background_id() const { return background_id_; }
  QLabel* account_label() const { return account_label_; }
  qui::CustomTextButton* level_badge() const { return level_badge_; }
  qui::CustomTextButton* email_button() const { return email_button_; }
  qui::CustomTextButton* mobile_button() const { return mobile_button_; }
  qui::CustomProgressBar* storage_bar() const { return storage_bar_; }
  QLabel* used_label() const { return used_label_; }
  QLabel* percent_label() const { return percent_label_; }
  qui::CustomTextButton* growth_arrow() const { return growth_arrow_; }
  int growth_arrow_image() const { return growth_arrow_image_; }
  BrowserLink* task_link() const { return task_link_; }
  BrowserLink* renew_link() const { return renew_link_; }
  QLabel* growth_label() const { return growth_label_; }
  BrowserLink* points_link() const { return points_link_; }
  QLabel* daily_label() const { return daily_label_; }
  BrowserLink* upgrade_link() const { return upgrade_link_; }
  QLabel* expiry_label() const { return expiry_label_; }
  qui::CustomTextButton* honour_badge(int bit) const {
    auto it = honour_badges_.find(bit);
    return it == honour_badges_.end() ? nullptr : it->second;
  }
  // The image a badge shows now (0: none).
  int honour_image(int bit) const {
    auto it = honour_images_.find(bit);
    return it == honour_images_.end() ? 0 : it->second;
  }
  int level_image() const { return level_image_; }
  int email_image() const { return email_image_; }
  int mobile_image() const { return mobile_image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void SetBadgeImage(qui::CustomTextButton* button, int id);
  void OpenWebPage(const std::u16string& page);

  int background_id_ = 40401;
  QFont font_;
  QLabel* account_label_ = nullptr;
  qui::CustomTextButton* level_badge_ = nullptr;
  qui::CustomTextButton* email_button_ = nullptr;
  qui::CustomTextButton* mobile_button_ = nullptr;
  qui::CustomProgressBar* storage_bar_ = nullptr;
  QImage bar_images_[4];
  QLabel* used_label_ = nullptr;
  QLabel* percent_label_ = nullptr;
  qui::CustomTextButton* growth_arrow_ = nullptr;
  BrowserLink* task_link_ = nullptr;
  BrowserLink* renew_link_ = nullptr;
  QLabel* growth_label_ = nullptr;
  BrowserLink* points_link_ = nullptr;
  QLabel* daily_label_ = nullptr;
  BrowserLink* upgrade_link_ = nullptr;
  QLabel* expiry_label_ = nullptr;
  QWidget* honour_row_ = nullptr;
  std::map<int, qui::CustomTextButton*> honour_badges_;
  std::map<int, int> honour_images_;
  int level_image_ = 40261;
  int email_image_ = 40255;
  int mobile_image_ = 40259;
  int growth_arrow_image_ = 40404;
};

class AppTitlebarVipView : public QWidget {
 public:
  static constexpr int kShowDelayMs = 500;
  static constexpr int kCheckMs = 200;

  // `owner_value`: the main view's opaque value, kept.
  explicit AppTitlebarVipView(intptr_t owner_value = 0);
  ~AppTitlebarVipView() override;

  void Init();
  void UpdateUserInfo();
  void ShowVipExpansion(bool show);
  void StartShowVipExpansion();
  void StartTime();
  // True when `point` (this view's coordinates) lies on a shown child.
  virtual bool IsPointOnChild(const QPoint& point) const;
  // Inside a shown child and inside the view.
  bool HitTest(const QPoint& point) const;
  // The main view's non-client answer for a point of the title bar that
  // lies on this view (`point` in this view's coordinates): client on its
  // controls, caption elsewhere.
  static qui::HitArea TitleBarHitArea(const AppTitlebarVipView* view,
                                      const QPoint& point);
  QSize GetPreferredSize() const;
  QSize sizeHint() const override { return GetPreferredSize(); }
  void Layout();
  // Run after the view changed its size (the main view lays out again).
  void SetLayoutCallback(std::function<void()> callback) {
    layout_callback_ = std::move(callback);
  }

  // The account link's click.
  void AccountLinkClicked();

  VipIconView* account_icon() const { return account_icon_; }
  VipExpansionView* panel() const { return panel_; }
  QWidget* warning_mark() const { return warning_mark_; }
  BrowserLink* account_link() const { return account_link_; }
  qui::CustomTextButton* level_badge() const { return level_badge_; }
  int level_image() const { return level_image_; }
  bool show_timer_running() const { return show_timer_.is_running(); }
  bool check_timer_running() const { return check_timer_.is_running(); }
  intptr_t owner_value() const { return owner_value_; }

  // The level badge's rule, shared with the panel: the image and tooltip
  // for level `level` in growth state `growth`.
  static int LevelImage(int level, int growth);
  static std::u16string LevelTooltip(int level, int growth);
  // `text` with its first "%s", "%d" or "%1" replaced by `argument`.
  static std::u16string WithArgument(const std::u16string& text,
                                     const std::u16string& argument);

 protected:
  // Shown, the fonts are final: the links are measured again.
  void showEvent(QShowEvent* event) override;

 private:
  friend class VipIconView;
  void OnShowTimer();
  void OnCheckTimer();
  void Relayout();

  intptr_t owner_value_;
  VipIconView* account_icon_ = nullptr;
  VipExpansionView* panel_ = nullptr;
  QWidget* warning_mark_ = nullptr;
  BrowserLink* account_link_ = nullptr;
  qui::CustomTextButton* level_badge_ = nullptr;
  int level_image_ = 40261;
  platform::one_shot_timer show_timer_;
  platform::repeating_timer check_timer_;
  std::function<void()> layout_callback_;
};
