/*
 * Shows the account in the title bar as an icon, a name link and a level badge, with a details
 * panel that opens on hover. Resting on the icon starts a delay timer; when it fires, the panel is
 * refilled and shown, and a second timer then watches the cursor and closes the panel once it is
 * over neither icon nor panel. Both views fill themselves from a fresh UserMgr copy of the account
 * and share the level pictures and tooltips. Opening or closing the panel changes the preferred
 * size, so it ends in Relayout, which also informs the host. Init must run before an update has
 * any effect.
 */
#include "client/finder/views/app_titlebar_vip_view.h"

#include <QCursor>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "client/common/client_utils.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/account/user_vip.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/web_helper.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/frame/browser_link.h"
#include "client/qui/views/kit.h"
#include "platform/base/clock.h"

namespace {

std::u16string Num(int64_t n) {
  return qui::FromQString(QString::number(n));
}

std::u16string Text(int id, std::u16string_view fallback) {
  return qui::LocalizedStringOr(id, fallback);
}

// A text-less button that draws its state's image centred over its whole
// bounds.
class BadgeButton : public qui::CustomTextButton {
 public:
  explicit BadgeButton(qui::ButtonListener* listener)
      : qui::CustomTextButton(listener, u"") {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const QImage image = GetImageToPaint();
    // A badge given picture id 0 holds a null image: it keeps its place in the row but paints
    // nothing.
    if (image.isNull())
      return;
    QPainter painter(this);
    const QSize size = qui::LogicalSize(image);
    painter.drawImage(QPoint((width() - size.width()) / 2,
                             (height() - size.height()) / 2),
                      image);
  }
};

// A badge: an image in all four states, its tooltip; the display-only
// ones are disabled and so never react to clicks.
qui::CustomTextButton* MakeBadge(qui::ButtonListener* listener,
                                 QWidget* parent,
                                 int image) {
  auto* badge = new BadgeButton(listener);
  badge->setParent(parent);
  badge->SetShowPerStateIcons(true);
  // One picture serves all four states, so a disabled badge looks the same as an enabled one.
  const QImage picture = qui::ThemeImage(image);
  badge->SetIcon(picture);
  badge->SetHoverIcon(picture);
  badge->SetPushedIcon(picture);
  badge->SetDisabledIcon(picture);
  return badge;
}

BrowserLink* MakeLink(QWidget* parent,
                      const std::u16string& text,
                      QRgb enabled,
                      QRgb pressed,
                      QRgb disabled,
                      std::function<void()> clicked) {
  auto* link = new BrowserLink(text, std::move(clicked));
  link->setParent(parent);
  link->SetColors(enabled, pressed, disabled);
  return link;
}

void SetPreferred(QWidget* view, int x, int y) {
  view->setGeometry(QRect(QPoint(x, y), view->sizeHint()));
}

UserInfo CurrentAccount() {
  UserInfo info;
  UserMgr::GetUserInfo(&info);
  return info;
}

}  // namespace

// ---- VipIconView ----

VipIconView::VipIconView(AppTitlebarVipView* owner)
    : owner_(owner), image_(qui::ThemeImage(40247)) {
  setAttribute(Qt::WA_Hover);
}

void VipIconView::enterEvent(QEnterEvent*) {
  // isVisibleTo asks whether the panel itself is hidden, whatever the state of the window around
  // it. An inactive window does not open the panel on hover.
  if (!owner_->panel_->isVisibleTo(owner_) && window()->isActiveWindow())
    owner_->StartShowVipExpansion();
}

void VipIconView::leaveEvent(QEvent*) {
  // Leaving before the delay has passed cancels the opening. Once the panel is open this does
  // nothing, and the check timer decides when to close it.
  if (!owner_->panel_->isVisibleTo(owner_) && window()->isActiveWindow() &&
      owner_->show_timer_.is_running())
    owner_->show_timer_.stop();
}

void VipIconView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QSize size = qui::LogicalSize(image_);
  painter.drawImage(QPoint((width() - size.width()) / 2,
                           (height() - size.height()) / 2),
                    image_);
}

// ---- VipExpansionView ----

VipExpansionView::VipExpansionView() {
  UserMgr::CommandAsync(39, 0, 0);
  font_ = qui::ApplyDefaultUIFont();
  font_.setPixelSize(12);
  setFont(font_);
  account_label_ = new QLabel(this);
  account_label_->setFont(font_);
  level_badge_ = MakeBadge(this, this, 40261);
  level_badge_->SetEnabled(false);
  email_button_ = MakeBadge(this, this, 40255);
  mobile_button_ = MakeBadge(this, this, 40259);
  storage_bar_ = new qui::CustomProgressBar;
  storage_bar_->setParent(this);
  const int parts[4] = {40422, 40423, 40424, 40425};
  for (int i = 0; i < 4; ++i) {
    bar_images_[i] = qui::ThemeImage(parts[i]);
    // The bar is given the address of each image, which is why the images are members that live as
    // long as the panel.
    storage_bar_->SetImage(i, &bar_images_[i]);
  }
  storage_bar_->SetDisplayRange(0.0, 1.0);
  QFont small = font_;
  small.setPixelSize(10);
  // Both labels are children of the bar, so Layout places them in the bar's coordinates and not in
  // the panel's.
  used_label_ = new QLabel(QStringLiteral("0 B/0 GB"), storage_bar_);
  used_label_->setFont(small);
  used_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  percent_label_ = new QLabel(QStringLiteral("0.0%"), storage_bar_);
  percent_label_->setFont(small);
  percent_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  growth_arrow_ = MakeBadge(this, this, 40404);
  const QRgb kBlue = 0xff0070af, kPink = 0xffff0084, kPale = 0xfffcfcfc;
  task_link_ = MakeLink(this, Text(15710, u"任务"), kBlue, kPink, kPale,
                        [this] { OpenWebPage(u"/html/jump.html?jump=task"); });
  renew_link_ =
      MakeLink(this, Text(15714, u"续费"), kBlue, kPink, kPale, [this] {
        OpenWebPage(u"/loginbyclient.php?jump=vip_order");
      });
  // The empty argument removes the marker and leaves the bare caption. UpdateVipInfo changes only
  // this label's visibility; the number stands in the points link beside it.
  growth_label_ = new QLabel(
      QString::fromStdU16String(AppTitlebarVipView::WithArgument(
          Text(15711, u"成长：%s"), u"")),
      this);
  growth_label_->setFont(font_);
  // Used as coloured text: it has no click handler and is disabled, and its disabled colour is the
  // same blue as the enabled one. The text is a placeholder until UpdateVipInfo shows the growth
  // rows.
  points_link_ = MakeLink(this, u"2012点", kBlue, kPink, kBlue, {});
  points_link_->setEnabled(false);
  daily_label_ = new QLabel(
      QString::fromStdU16String(AppTitlebarVipView::WithArgument(
          Text(15712, u"每日：%s"), u"15点/天")),
      this);
  daily_label_->setFont(font_);
  upgrade_link_ =
      MakeLink(this, Text(15720, u"升级"), kBlue, kPink, kPale, [this] {
        OpenWebPage(u"/loginbyclient.php?jump=vip_intro_upgrade");
      });
  expiry_label_ = new QLabel(
      QString::fromStdU16String(AppTitlebarVipView::WithArgument(
          Text(15713, u"到期：%s"), u"2016-02-22")),
      this);
  expiry_label_->setFont(font_);
  honour_row_ = new QWidget(this);
  const int tooltips[4] = {15716, 15717, 15718, 15715};
  const char16_t* fallbacks[4] = {u"VIP", u"资深粉丝", u"存储", u"账号安全"};
  const int first_images[4] = {40427, 40428, 40429, 40438};
  // The three tables run parallel to kHonourBits, so a change in the order of one needs the same
  // change in the others. The badges are then looked up by the bit itself, not by its position.
  for (int i = 0; i < 4; ++i) {
    qui::CustomTextButton* badge =
        MakeBadge(this, honour_row_, first_images[i]);
    badge->setToolTip(QString::fromStdU16String(Text(tooltips[i], fallbacks[i])));
    badge->SetEnabled(false);
    honour_badges_[kHonourBits[i]] = badge;
    honour_images_[kHonourBits[i]] = first_images[i];
  }
  // Qt holds back the resize event of a hidden widget until it is shown, so the children are
  // placed by a direct call.
  resize(GetPreferredSize());
  Layout();
}

// The panel is as large as its background picture, so a change of `background_id_` must be
// followed by a resize and a new layout, as UpdateVipInfo does.
QSize VipExpansionView::GetPreferredSize() const {
  return qui::LogicalSize(qui::ThemeImage(background_id_));
}

// Divides by 1024 until the value is below 1024 or the unit is PB. One decimal is shown only for
// scaled values under 100: 1536 gives "1.5 KB", 104857600 gives "100 MB", 512 gives "512 B" and 0
// gives "0 B".
std::u16string VipExpansionView::FormatBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  int divisions = 0;
  while (value >= 1024 && divisions < 5) {
    value /= 1024;
    ++divisions;
  }
  char text[64];
  const bool decimal = bytes != 0 && divisions > 0 && value < 100;
  std::snprintf(text, sizeof text, decimal ? "%.1lf %s" : "%.0lf %s", value,
                kUnits[divisions]);
  return qui::FromQString(QString::fromUtf8(text));
}

// Cuts the share to tenths of a percent instead of rounding it. For 2 of 3, `whole` is 66 and
// `tenth` is 666 - 660 = 6, which gives "66.6%". A total of zero gives "0%" without a division.
std::u16string VipExpansionView::PercentText(uint64_t used, uint64_t total) {
  if (total == 0)
    return u"0%";
  const double share = static_cast<double>(used) / static_cast<double>(total);
  const int64_t whole = static_cast<int64_t>(share * 100);
  const int64_t tenth = static_cast<int64_t>(share * 1000) - 10 * whole;
  return Num(whole) + u"." + Num(tenth) + u"%";
}

// The integer division groups the values in steps of 50: 0 to 49 give 40450, 120 gives 2 and so
// 40452, and 150 gives 3, which has no picture. Negative values are turned away first because -10
// / 50 is also 0 and would pick the first picture.
int VipExpansionView::StorageHonourImage(int64_t value) {
  if (value < 0)
    return 0;
  switch (value / 50) {
    case 0:
      return 40450;
    case 1:
      return 40451;
    case 2:
      return 40452;
    case 4:
      return 40454;
    case 10:
      return 40460;
    default:
      return 0;  // no picture for this value: the badge paints nothing
  }
}

void VipExpansionView::SetBadgeImage(qui::CustomTextButton* button, int id) {
  const QImage picture = id ? qui::ThemeImage(id) : QImage();
  button->SetIcon(picture);
  button->SetHoverIcon(picture);
  button->SetPushedIcon(picture);
  button->SetDisabledIcon(picture);
  button->SchedulePaint();
}

// Refills the whole panel from one copy of the account. Texts, pictures and visibility come first
// and Layout last, since Layout measures the new texts and places several rows only if they are
// visible. It works on a hidden panel too, which is how the owner prepares it before showing it.
void VipExpansionView::UpdateVipInfo() {
  const UserInfo info = CurrentAccount();
  const VipInfo& vip = info.vip;
  const int level = UserVip::LevelOf(vip);
  const int growth = UserVip::GrowthStateOf(vip);
  const int64_t points = vip.Int64At(VipInfo::kPoints);
  // The growth rows need both a growth state and points. Without them the panel takes its other
  // background, and with it that picture's size.
  const bool show_growth = growth != 0 && points != 0;
  background_id_ = show_growth ? 40400 : 40401;

  const QString name =
      QString::fromStdU16String(GetEmailUserName(info.account));
  account_label_->setText(name);
  account_label_->setToolTip(name);

  level_image_ = AppTitlebarVipView::LevelImage(level, growth);
  SetBadgeImage(level_badge_, level_image_);
  level_badge_->setToolTip(QString::fromStdU16String(
      AppTitlebarVipView::LevelTooltip(level, growth)));
  level_badge_->SetEnabled(false);

  // A known address turns the badge into a display with the address as its tooltip; without one
  // the badge is enabled and a click reaches ButtonPressed.
  if (!info.email.empty()) {
    email_button_->setToolTip(QString::fromStdU16String(
        AppTitlebarVipView::WithArgument(Text(15727, u"邮箱：%s"),
                                         info.email)));
    email_image_ = 40252;
    email_button_->SetEnabled(false);
  } else {
    email_button_->setToolTip(
        QString::fromStdU16String(Text(15723, u"添加邮箱地址")));
    email_image_ = 40255;
    email_button_->SetEnabled(true);
  }
  SetBadgeImage(email_button_, email_image_);
  // Goes by the activation flag and not by the number: a phone number that is stored but not
  // activated still leaves the badge clickable.
  if (info.phone_activated) {
    mobile_button_->setToolTip(QString::fromStdU16String(
        AppTitlebarVipView::WithArgument(Text(15728, u"手机：%s"),
                                         info.phone)));
    mobile_image_ = 40256;
    mobile_button_->SetEnabled(false);
  } else {
    mobile_button_->setToolTip(
        QString::fromStdU16String(Text(15724, u"绑定手机")));
    mobile_image_ = 40259;
    mobile_button_->SetEnabled(true);
  }
  SetBadgeImage(mobile_button_, mobile_image_);

  const uint64_t used = static_cast<uint64_t>(info.used_bytes);
  const uint64_t total = static_cast<uint64_t>(info.total_bytes);
  used_label_->setText(QString::fromStdU16String(FormatBytes(used) + u"/" +
                                                 FormatBytes(total)));
  percent_label_->setText(QString::fromStdU16String(PercentText(used, total)));
  // The bar takes a fraction of its 0 to 1 range; an unknown or zero total leaves it empty instead
  // of dividing by zero.
  storage_bar_->SetValue(total == 0 ? 0.0
                                    : static_cast<double>(used) /
                                          static_cast<double>(total));

  growth_label_->setVisible(show_growth);
  points_link_->setVisible(show_growth);
  daily_label_->setVisible(show_growth);
  expiry_label_->setVisible(show_growth);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // Shown when the expiry lies less than 30 days (2592000 seconds) ahead, and also once it has
  // passed: 10 days left shows the link, 40 days left hides it.
  renew_link_->setVisible(show_growth &&
                          vip.Int64At(VipInfo::kExpiry) < now + 30LL * 86400);
  if (show_growth) {
    points_link_->SetText(
        AppTitlebarVipView::WithArgument(Text(15729, u"积分：%d"), Num(points)));
    points_link_->setToolTip(
        QString::fromStdU16String(UserVip::UpgradeTextOf(vip)));
    daily_label_->setText(QString::fromStdU16String(
        AppTitlebarVipView::WithArgument(Text(15712, u"每日：%s"),
                                         UserVip::DailyPointsTextOf(vip))));
    const std::u16string growth_text = UserVip::GrowthTextOf(growth);
    // State 2 offers the upgrade link and the other states an arrow. Only one of the two is
    // visible at a time, because Layout puts both at the same x.
    if (growth == 2) {
      upgrade_link_->setVisible(true);
      upgrade_link_->setToolTip(QString::fromStdU16String(growth_text));
      growth_arrow_->setVisible(false);
    } else {
      upgrade_link_->setVisible(false);
      growth_arrow_->setVisible(true);
      growth_arrow_->SetEnabled(false);
      growth_arrow_image_ = growth == 3 ? 40405 : 40404;
      SetBadgeImage(growth_arrow_, growth_arrow_image_);
      growth_arrow_->setToolTip(QString::fromStdU16String(growth_text));
    }
    expiry_label_->setText(QString::fromStdU16String(
        AppTitlebarVipView::WithArgument(Text(15713, u"到期：%s"),
                                         UserVip::ExpiryTextOf(vip))));
  } else {
    // The link and the arrow are missing from the visibility calls above, as their state depends
    // on `growth`; without the growth rows both must be hidden here.
    upgrade_link_->setVisible(false);
    growth_arrow_->setVisible(false);
  }

  // The honour badges.
  uint32_t lit = 0;
  if (vip.Int32At(VipInfo::kMember))
    lit |= 1;
  if (vip.Int32At(VipInfo::kAnnual))
    lit |= 2;
  // The value is kept beside its bit because it also selects the picture below.
  const int32_t storage_value = vip.Int32At(VipInfo::kExtra);
  if (storage_value)
    lit |= 4;
  if (vip.Int32At(VipInfo::kFlags56))
    lit |= 8;
  const bool senior = vip.Int32At(VipInfo::kFlags60) != 0;
  if (senior)
    lit |= 16;
  // Every badge is shown, lit or not, except the one of bit 16: it is dropped unless the account
  // has it or kFlags64 is set. With only kFlags64 set it appears unlit, as 40443.
  uint32_t shown = ~0u;
  if (!senior && vip.Int32At(VipInfo::kFlags64) == 0)
    shown &= ~16u;
  for (int bit : kHonourBits) {
    qui::CustomTextButton* badge = honour_badges_[bit];
    if (!(shown & bit)) {
      badge->setVisible(false);
      continue;
    }
    const bool on = (lit & bit) != 0;
    int image = 0;
    switch (bit) {
      case 1:
        // The level is an offset into a run of pictures: level 2 gives 40428 when lit and 40434
        // when not.
        image = (on ? 40426 : 40432) + level;
        break;
      case 16:
        image = on ? 40442 : 40443;
        break;
      case 4:
        image = on ? StorageHonourImage(storage_value) : 40450;
        break;
      case 8:
        image = on ? 40438 : 40439;
        break;
    }
    honour_images_[bit] = image;
    SetBadgeImage(badge, image);
    badge->setVisible(true);
  }
  // The background may have changed since the last update, so the size is taken again before the
  // children are placed.
  resize(GetPreferredSize());
  Layout();
  update();
}

void VipExpansionView::Layout() {
  // A long name is cut to 99 pixels so that the badges after it stay in the panel. At that width
  // the level badge starts at 12 + 99 + 5 = 116, the email badge at 159 and the mobile badge at
  // 185.
  const int name_width = std::min(account_label_->sizeHint().width(), 99);
  account_label_->setGeometry(12, 13, name_width,
                              account_label_->sizeHint().height());
  const int badge_x = 12 + name_width + 5;
  level_badge_->setGeometry(badge_x, 13, 43, 15);
  // QRect::right() is the last pixel inside the rectangle, hence the + 1 to start right after it.
  email_button_->setGeometry(level_badge_->geometry().right() + 1, 12, 26, 18);
  mobile_button_->setGeometry(email_button_->geometry().right() + 1, 9, 18,
                              22);
  SetPreferred(storage_bar_, 13, 44);
  const QSize bar = storage_bar_->size();
  const QSize used = used_label_->sizeHint();
  used_label_->setGeometry(5, (bar.height() - used.height()) / 2, used.width(),
                           used.height());
  // Takes what the used text leaves, with 5 pixels free at the right end: in a bar 150 wide with a
  // text of 60 it starts at 65 and is 80 wide.
  percent_label_->setGeometry(used.width() + 5,
                              (bar.height() - used.height()) / 2,
                              bar.width() - used.width() - 10, used.height());
  const QSize task = task_link_->sizeHint();
  task_link_->setGeometry(177, 44 + (bar.height() - task.height()) / 2,
                          task.width(), task.height());
  // Asked relative to the panel, because the layout also runs while the panel is still hidden and
  // isVisible() would then be false for every child.
  if (growth_label_->isVisibleTo(this)) {
    SetPreferred(growth_label_, 13, 70);
    SetPreferred(points_link_, growth_label_->geometry().right() + 1, 70);
  }
  if (daily_label_->isVisibleTo(this)) {
    SetPreferred(daily_label_, 13, 96);
    const int x = 13 + daily_label_->width() + 5;
    growth_arrow_->setGeometry(
        x, 96 + (daily_label_->height() - 20) / 2, 21, 20);
    SetPreferred(upgrade_link_, x, 96);
  }
  if (expiry_label_->isVisibleTo(this)) {
    SetPreferred(expiry_label_, 13, 122);
    SetPreferred(renew_link_, expiry_label_->geometry().right() + 1 + 10, 122);
  }
  const int H = GetPreferredSize().height();
  // Anchored to the bottom edge, as the two backgrounds may differ in height: the row is 30 high
  // and leaves 12 pixels below it.
  honour_row_->setGeometry(13, H - 42, 187, 30);
  int x = 2;
  for (int bit : kHonourBits) {
    qui::CustomTextButton* badge = honour_badges_[bit];
    // Hidden badges take no space, so the rest close up. Each step is 30 pixels of badge and 8 of
    // gap, which puts four visible ones at 2, 40, 78 and 116.
    if (!badge->isVisibleTo(honour_row_))
      continue;
    badge->setGeometry(x, 0, 30, 30);
    x += 38;
  }
}

void VipExpansionView::OpenWebPage(const std::u16string& page) {
  WebHelper::OpenPage(WebPageRequest(WebSites::Get().www + page), true);
}

void VipExpansionView::ButtonPressed(QWidget* sender) {
  // The partner's pages, without the session; the badges are disabled.
  if (sender == email_button_) {
    WebHelper::OpenPage(
        WebPageRequest(WebSites::Get().passport +
                       u"/ac/email_add.htm?fromSite=11"),
        false);
  } else if (sender == mobile_button_) {
    WebHelper::OpenPage(
        WebPageRequest(WebSites::Get().passport +
                       u"/ac/mobile_bind.htm?fromSite=11"),
        false);
  }
}

void VipExpansionView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), qui::ThemeImage(background_id_));
}

void VipExpansionView::resizeEvent(QResizeEvent*) {
  Layout();
}

void VipExpansionView::showEvent(QShowEvent*) {
  Layout();
}

void AppTitlebarVipView::showEvent(QShowEvent*) {
  Layout();
}

// ---- AppTitlebarVipView ----

AppTitlebarVipView::AppTitlebarVipView(intptr_t owner_value)
    : owner_value_(owner_value) {}

AppTitlebarVipView::~AppTitlebarVipView() {
  // The timers' callbacks capture `this`, so they must not fire once the view is being destroyed.
  show_timer_.stop();
  check_timer_.stop();
}

std::u16string AppTitlebarVipView::WithArgument(const std::u16string& text,
                                                const std::u16string& argument) {
  // Replaces a single marker, trying the kinds in this order; every one is two characters long,
  // which is the 2 in replace(). "VIP 等级 %d" with "3" becomes "VIP 等级 3". A text without a marker
  // comes back unchanged and the argument is dropped.
  for (const char16_t* marker : {u"%s", u"%d", u"%1"}) {
    const size_t at = text.find(marker);
    if (at != std::u16string::npos) {
      std::u16string out = text;
      out.replace(at, 2, argument);
      return out;
    }
  }
  return text;
}

int AppTitlebarVipView::LevelImage(int level, int growth) {
  // The level is added to one of two picture runs: level 3 gives 40263 in growth states 1 and 2,
  // and 40323 in the others.
  return growth == 1 || growth == 2 ? 40260 + level : 40320 + level;
}

std::u16string AppTitlebarVipView::LevelTooltip(int level, int growth) {
  if (growth == 1 || growth == 2)
    return WithArgument(Text(15725, u"VIP 等级 %d"), Num(level));
  // Level 0 outside growth states 1 and 2 gets a general caption instead of a number.
  if (level == 0)
    return Text(15709, u"等级徽章");
  return WithArgument(Text(15721, u"等级 %d"), Num(level));
}

void AppTitlebarVipView::Init() {
  // `account_icon_` doubles as the mark that the children exist: a second call does nothing, and
  // UpdateUserInfo and Layout return early while it is null.
  if (account_icon_)
    return;
  account_icon_ = new VipIconView(this);
  account_icon_->setParent(this);
  panel_ = new VipExpansionView;
  panel_->setParent(this);
  panel_->hide();
  auto* mark = new QLabel(this);
  mark->setPixmap(QPixmap::fromImage(qui::ThemeImage(40251)));
  mark->hide();
  warning_mark_ = mark;
  account_link_ = MakeLink(this, u"", 0xffdfdfdf, 0xffb7b7b7, 0xfffcfcfc,
                           [this] { AccountLinkClicked(); });
  // Stays disabled until UpdateUserInfo finds an account that has neither its email nor its phone
  // activated.
  account_link_->setEnabled(false);
  level_badge_ = MakeBadge(nullptr, this, 40261);
  level_badge_->SetEnabled(false);
  resize(GetPreferredSize());
  Layout();
}

void AppTitlebarVipView::UpdateUserInfo() {
  if (!account_icon_)
    return;
  const UserInfo info = CurrentAccount();
  // One activated contact is enough to hide the warning mark and disable the link, which leaves
  // the name as plain text.
  const bool unverified = !info.email_activated && !info.phone_activated;
  warning_mark_->setVisible(unverified);
  account_link_->setEnabled(unverified);
  const std::u16string name = GetEmailUserName(info.account);
  account_link_->SetText(name);
  account_link_->setToolTip(QString::fromStdU16String(name));
  const int level = UserVip::LevelOf(info.vip);
  const int growth = UserVip::GrowthStateOf(info.vip);
  level_image_ = LevelImage(level, growth);
  const QImage badge = qui::ThemeImage(level_image_);
  level_badge_->SetIcon(badge);
  level_badge_->SetHoverIcon(badge);
  level_badge_->SetPushedIcon(badge);
  level_badge_->SetDisabledIcon(badge);
  level_badge_->setToolTip(
      QString::fromStdU16String(LevelTooltip(level, growth)));
  level_badge_->SetEnabled(false);
  // The panel is refreshed even while it is closed, together with the badge, so both show the same
  // account.
  panel_->UpdateVipInfo();
  Layout();
}

QSize AppTitlebarVipView::GetPreferredSize() const {
  // The height of 330 is the 50 pixels of the title bar part plus 280 below it, where Layout
  // places the panel.
  return panel_ && panel_->isVisibleTo(this) ? QSize(220, 330)
                                             : QSize(159, 50);
}

void AppTitlebarVipView::Layout() {
  if (!account_icon_)
    return;
  account_icon_->setGeometry(8, 6, 38, 38);
  panel_->setGeometry(QRect(QPoint(0, 50), panel_->GetPreferredSize()));
  warning_mark_->setGeometry(56, 8, 16, 16);
  const QSize link = account_link_->GetPreferredSize();
  // The name moves left into the place of a hidden warning mark. At most 72 wide, it ends by 73 +
  // 72 = 145, inside the closed view's 159 pixels.
  account_link_->setGeometry(warning_mark_->isVisibleTo(this) ? 73 : 57, 8,
                             std::min(link.width(), 72), link.height());
  level_badge_->setGeometry(56, 27, 44, 15);
}

// Tests the visible direct children, with `point` in this view's coordinates. The gaps between
// them do not count, so TitleBarHitArea reports them as caption.
bool AppTitlebarVipView::IsPointOnChild(const QPoint& point) const {
  for (QObject* object : children()) {
    auto* child = qobject_cast<QWidget*>(object);
    if (child && child->isVisibleTo(this) && child->geometry().contains(point))
      return true;
  }
  return false;
}

bool AppTitlebarVipView::HitTest(const QPoint& point) const {
  // Stricter than TitleBarHitArea: the part of a child that reaches beyond this view's own bounds
  // is left out.
  return IsPointOnChild(point) && rect().contains(point);
}

qui::HitArea AppTitlebarVipView::TitleBarHitArea(
    const AppTitlebarVipView* view,
    const QPoint& point) {
  // A null view counts as caption, so the caller may ask before the view exists.
  return view && view->IsPointOnChild(point) ? qui::HitArea::kClient
                                             : qui::HitArea::kCaption;
}

void AppTitlebarVipView::StartShowVipExpansion() {
  // A running delay is left alone, so a further call does not push the opening back.
  if (!show_timer_.is_running())
    show_timer_.start(FROM_HERE, kShowDelayMs, [this] { OnShowTimer(); });
}

void AppTitlebarVipView::StartTime() {
  if (!check_timer_.is_running())
    check_timer_.start(FROM_HERE, kCheckMs, [this] { OnCheckTimer(); });
}

void AppTitlebarVipView::OnShowTimer() {
  // The panel may have been opened through ShowVipExpansion while the delay was running.
  if (panel_->isVisibleTo(this))
    return;
  panel_->UpdateVipInfo();
  StartTime();
  // Shown only after UpdateVipInfo has filled and sized it, and before Relayout, whose preferred
  // size depends on the panel being visible.
  panel_->setVisible(true);
  Relayout();
}

void AppTitlebarVipView::OnCheckTimer() {
  const QPoint cursor = QCursor::pos();
  // Compared in screen coordinates, since icon and panel are separate widgets and moving from one
  // to the other leaves the first. The icon ends at y 44 and the panel starts at 50; a cursor in
  // that strip when the timer fires is over neither and closes the panel.
  const QRect icon(account_icon_->mapToGlobal(QPoint(0, 0)),
                   account_icon_->size());
  const QRect panel(panel_->mapToGlobal(QPoint(0, 0)), panel_->size());
  if (!icon.contains(cursor) && !panel.contains(cursor))
    ShowVipExpansion(false);
}

void AppTitlebarVipView::ShowVipExpansion(bool show) {
  // Returns before Init, and when the panel is already in the wanted state, so repeated calls
  // neither refill it nor call the host back.
  if (!panel_ || panel_->isVisibleTo(this) == show)
    return;
  if (show) {
    panel_->UpdateVipInfo();
    StartTime();
  } else {
    // The cursor is watched only while the panel is open; StartTime begins again at the next
    // opening.
    check_timer_.stop();
  }
  panel_->setVisible(show);
  Relayout();
}

void AppTitlebarVipView::Relayout() {
  // The size comes first, from the panel's new visibility, and the host's callback last, so that
  // the host sees the final size and the placed children.
  resize(GetPreferredSize());
  if (panel_->isVisibleTo(this))
    raise();  // the panel covers the views below the title bar
  Layout();
  updateGeometry();
  if (layout_callback_)
    layout_callback_();
}

// Reached only while the link is enabled, that is for an account with no activated contact, and so
// leads to the verification page.
void AppTitlebarVipView::AccountLinkClicked() {
  WebHelper::OpenPage(WebPageRequest(WebSites::Get().www +
                                     u"/html/jump.html?jump=verifyEmail"),
                      true);
  zembra_task_statistic* stats = zembra_task_statistic::GetInstance();
  stats->SetUserFields("P102", "V1008");
  stats->ReportEvent("E1042", "");
}
