// The browser's status bar, the title bar's account and VIP view and the
// send-to-phone panel, driven by real mouse and key events with the timers
// on the manual clock; their joins to the browser's controller (the title
// bar fed through the window interface, the toolbar's send-to-phone
// command, the engine's answer as a tip).
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QTest>
#include <QTextDocument>

#include "client/coresync/account/user_info.h"
#include "client/coresync/sync_details_panel_handler.h"
#include "client/coresync/web_helper.h"
#include "client/coresync/finder_events.h"
#include "client/finder/views/app_titlebar_vip_view.h"
#include "client/finder/views/statusbar_view.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/frame/browser_link.h"
#include "client/qui/views/info_panels/info_panel_send_to_phone.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "tests/ui_kit/browser_bars_test_util.h"

namespace bars_test {
namespace {

using platform::utf16_to_utf8;

std::string U8(const QString& s) {
  return s.toStdString();
}

// ---- Status bar ----

class StatusBar : public BarsTest {
 protected:
  StatusBar() {
    // The screenshots' language, when they are taken, before the bar takes
    // its texts.
    UseShownPack();
    window_ = std::make_unique<QWidget>();
    window_->resize(878, 30);
    // The parent set on the next line owns the bar, so it goes with window_ and bar_ must not be
    // deleted on its own.
    bar_ = new StatusbarView(nullptr);
    bar_->setParent(window_.get());
    bar_->Init();
    bar_->setGeometry(0, 0, 878, 30);
    window_->show();
  }
  // The link 60 wide, the button 70 wide (short texts below the minimum).
  void FixWidths() {
    // With both widths given by their minimums, the positions the tests expect do not depend on
    // the font.
    bar_->details_link()->SetText(u"d");
    bar_->details_link()->setMinimumWidth(60);
    bar_->sync_status_button()->setMinimumWidth(70);
  }
  std::unique_ptr<QWidget> window_;
  StatusbarView* bar_ = nullptr;
};

TEST_F(StatusBar, LaysOutFromTheRightAndClipsTheSelection) {
  FixWidths();
  EXPECT_EQ(bar_->GetPreferredSize(), QSize(878, 30));
  // The preferred height is 30 either way. The width is 878 for the bar laid out above and 5 for a
  // fresh one that had neither Init() nor a geometry.
  EXPECT_EQ(StatusbarView(nullptr).GetPreferredSize(), QSize(5, 30));
  bar_->UpdateSyncStatus(0, u"s", true);
  EXPECT_EQ(bar_->sync_throbber()->width(), 16);
  // Counted from the right edge: the link starts at 878 - 10 - 60 = 808, and the button's bounds
  // end 10 before it, at 702 + 96 = 798. The throbber stands 8 inside their left edge, at 710.
  EXPECT_EQ(bar_->sync_throbber()->x(), 710);
  EXPECT_EQ(bar_->GetStatusButtonBounds().x(), 702);
  EXPECT_EQ(bar_->GetStatusButtonBounds().width(), 96);
  EXPECT_EQ(bar_->details_link()->geometry(), QRect(808, bar_->details_link()->y(), 60, bar_->details_link()->height()));
  // Without the link the button moves 10 + the link's width to the right.
  bar_->UpdateSyncStatus(0, u"s", false);
  EXPECT_FALSE(bar_->details_link()->isVisibleTo(bar_));
  EXPECT_EQ(bar_->GetStatusButtonBounds().x(), 702 + 70);
  EXPECT_EQ(bar_->sync_throbber()->x(), 710 + 70);
  // A long selection text ends at the button's left edge.
  bar_->UpdateSyncStatus(0, u"s", true);
  bar_->SetSelectionText(std::u16string(400, u'W'));
  EXPECT_EQ(bar_->selection_label()->x(), 12);
  // QRect::right() is the last column inside the rectangle, so the 1 added gives the first column
  // after the label, which is where the button may begin.
  EXPECT_EQ(bar_->selection_label()->geometry().right() + 1,
            bar_->GetStatusButtonBounds().x());
  // A short one keeps its own width.
  bar_->SetSelectionText(u"2");
  EXPECT_LT(bar_->selection_label()->geometry().right() + 1,
            bar_->GetStatusButtonBounds().x());
  ui_kit_test::Shoot("status_bar_synced", window_.get());
}

TEST_F(StatusBar, StatusTypesChooseTheIcon) {
  EXPECT_EQ(bar_->icon_id(), 36831);
  EXPECT_FALSE(bar_->sync_throbber()->running());
  // The rows run one after another on the same bar, so each also checks the change from the row
  // before. Type 0 comes after type 1 because its icon, 36831, is the one the bar starts with, and
  // would prove nothing if it came first. The running rows alternate with still ones, so the
  // throbber has to start and stop again.
  const struct {
    int type;
    int icon;
    bool running;
  } cases[] = {{1, 36830, true},  {0, 36831, false}, {2, 36832, false},
               {5, 36835, true},  {3, 36833, false}, {6, 36829, false}};
  for (const auto& c : cases) {
    bar_->UpdateSyncStatus(c.type,
                           std::u16string(u"t").append(
                               platform::utf8_to_utf16(std::to_string(c.type))),
                           true);
    EXPECT_EQ(bar_->icon_id(), c.icon) << c.type;
    EXPECT_EQ(bar_->sync_throbber()->running(), c.running) << c.type;
    EXPECT_EQ(bar_->last_status_type(), c.type);
  }
  // The animated strips have several frames.
  bar_->UpdateSyncStatus(1, u"a", true);
  EXPECT_GT(bar_->sync_throbber()->frame_count(), 1);
  // The same type again changes only the text; the icon keeps animating.
  Advance(100);
  bar_->UpdateSyncStatus(1, u"b", true);
  EXPECT_EQ(bar_->sync_status_button()->text(), u"b");
  EXPECT_TRUE(bar_->sync_throbber()->running());
  EXPECT_EQ(bar_->icon_id(), 36830);
  ui_kit_test::Shoot("status_bar_syncing", window_.get());
  // Type 4 keeps the icon but is recorded; the type before sets it again.
  bar_->UpdateSyncStatus(4, u"c", true);
  EXPECT_EQ(bar_->icon_id(), 36830);
  EXPECT_TRUE(bar_->sync_throbber()->running());
  EXPECT_EQ(bar_->last_status_type(), 4);
  // The same type 4 now follows an error and leaves 36832, where it left 36830 above: it has no
  // icon of its own. Because 4 was recorded as the last type, the type 2 that follows counts as a
  // change and goes through the icon choice again.
  bar_->UpdateSyncStatus(2, u"error", true);
  bar_->UpdateSyncStatus(4, u"c", true);
  EXPECT_EQ(bar_->icon_id(), 36832);
  bar_->UpdateSyncStatus(2, u"error", true);
  EXPECT_EQ(bar_->icon_id(), 36832);
  EXPECT_FALSE(bar_->sync_throbber()->running());
  ui_kit_test::Shoot("status_bar_error", window_.get());
}

TEST_F(StatusBar, TheLinkOpensTheTransferHistory) {
  bar_->UpdateSyncStatus(1, u"busy", true);
  ASSERT_TRUE(bar_->details_link()->isVisible());
  // The count is compared with an earlier reading, since events recorded before the click may
  // already include this one.
  const size_t before = CountEvent("E1089");
  ui_kit_test::Click(bar_->details_link());
  EXPECT_EQ(CountEvent("E1089"), before + 1);
  ASSERT_NE(SyncDetailsPanelHandler::GetInstance()->panel(), nullptr);
  // The handler is reached as a single instance, so a panel left open here would still be there
  // for whatever uses it next.
  SyncDetailsPanelHandler::GetInstance()->ClosePanel();
  // The status button's presses do nothing.
  ui_kit_test::Click(bar_->sync_status_button());
  EXPECT_EQ(CountEvent("E1089"), before + 1);
}

// ---- Title bar ----

class TitleBar : public BarsTest {
 protected:
  TitleBar() {
    UseShownPack();  // as the status bar's
    window_ = std::make_unique<QWidget>();
    // Large enough for the opened view, 220 by 330, with room left over: the hover test needs a
    // place in the window that is outside both the icon and the panel.
    window_->resize(400, 400);
    // The title bar's dark band.
    QPalette dark = window_->palette();
    dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
    window_->setPalette(dark);
    window_->setAutoFillBackground(true);
    // The 7 has no effect on the layout checks; it is there to be read back through owner_value().
    view_ = new AppTitlebarVipView(7);
    view_->setParent(window_.get());
    view_->Init();
    view_->move(0, 0);
  }
  // Sets the account's VIP record: level, growth points, member, annual.
  void SetVip(int level, int64_t points, bool member, bool annual) {
    // Writes only the record. The view shows it after the next UpdateUserInfo(), and fields not
    // named here, such as the expiry time, keep what an earlier step gave them.
    VipInfo& vip = user_->info.vip;
    vip.SetInt32At(VipInfo::kLevel, level);
    vip.SetInt64At(VipInfo::kPoints, points);
    vip.SetInt32At(VipInfo::kMember, member);
    vip.SetInt32At(VipInfo::kAnnual, annual);
  }
  VipExpansionView* panel() { return view_->panel(); }
  std::unique_ptr<QWidget> window_;
  AppTitlebarVipView* view_ = nullptr;
};

TEST_F(TitleBar, HitTestsAndSizes) {
  view_->UpdateUserInfo();
  EXPECT_EQ(view_->GetPreferredSize(), QSize(159, 50));
  EXPECT_EQ(view_->size(), QSize(159, 50));
  EXPECT_EQ(view_->owner_value(), 7);
  // (8, 6) and (45, 43) are opposite corners of a child 38 pixels square, both inside it; (7, 6)
  // and (46, 20) are one pixel outside. (150, 45) lies in the 159 by 50 view but on no child, and
  // (0, 60) lies below the view.
  const struct {
    QPoint point;
    bool on_child;
  } cases[] = {
      {{8, 6}, true},     {{45, 43}, true},   {{7, 6}, false},
      {{46, 20}, false},  {{60, 30}, true},   {{99, 41}, true},
      {{150, 45}, false}, {{130, 10}, false}, {{0, 60}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view_->IsPointOnChild(c.point), c.on_child) << c.point.x() << "," << c.point.y();
    EXPECT_EQ(view_->HitTest(c.point), c.on_child) << c.point.x() << "," << c.point.y();
    // The same answer decides what the window does with the mouse: over a child the point belongs
    // to the client area, and elsewhere it counts as the caption.
    EXPECT_EQ(AppTitlebarVipView::TitleBarHitArea(view_, c.point),
              c.on_child ? qui::HitArea::kClient : qui::HitArea::kCaption);
  }
  // Inside a child but outside the view: no hit.
  view_->ShowVipExpansion(true);
  EXPECT_EQ(view_->GetPreferredSize(), QSize(220, 330));
  EXPECT_EQ(view_->size(), QSize(220, 330));
  // Row 100 lies below the closed view's 50 pixels, so this point is hit only while the panel is
  // open; the last check of the test finds it missed again after closing.
  EXPECT_TRUE(view_->IsPointOnChild(QPoint(10, 100)));
  EXPECT_TRUE(view_->HitTest(QPoint(10, 100)));
  EXPECT_TRUE(view_->IsPointOnChild(QPoint(217, 170)));
  EXPECT_FALSE(view_->HitTest(QPoint(-1, 100)));
  view_->ShowVipExpansion(false);
  EXPECT_EQ(view_->size(), QSize(159, 50));
  EXPECT_FALSE(view_->HitTest(QPoint(10, 100)));
}

TEST_F(TitleBar, NoUserShowsTheDefaults) {
  // Takes away the user that the other title bar tests fill in through user_, so the update below
  // has no account to read.
  UserMgr::ResetForTesting();
  view_->UpdateUserInfo();
  EXPECT_TRUE(view_->account_link()->text().empty());
  EXPECT_TRUE(view_->account_link()->isEnabled());
  EXPECT_TRUE(view_->warning_mark()->isVisibleTo(view_));
  // The warning mark takes 16 pixels: the link starts at 73 with it and at 57 without it, as the
  // verified account in AccountBadgesAndStorage shows.
  EXPECT_EQ(view_->account_link()->x(), 73);
  EXPECT_EQ(view_->level_image(), 40320);
  EXPECT_EQ(view_->level_badge()->toolTip().toStdU16String(), M(15709));
  EXPECT_FALSE(view_->level_badge()->isEnabled());
  EXPECT_EQ(U8(panel()->used_label()->text()), "0 B/0 B");
  EXPECT_EQ(U8(panel()->percent_label()->text()), "0%");
  EXPECT_EQ(panel()->background_id(), 40401);
  EXPECT_EQ(panel()->GetPreferredSize(), QSize(218, 127));
  // The panel has not been opened yet, so isVisible() would be false for each row whatever its
  // state. isVisibleTo() asks whether the row would show once the panel does. The casts give the
  // list a single element type.
  for (QWidget* row : {static_cast<QWidget*>(panel()->growth_label()),
                       static_cast<QWidget*>(panel()->points_link()),
                       static_cast<QWidget*>(panel()->daily_label()),
                       static_cast<QWidget*>(panel()->expiry_label()),
                       static_cast<QWidget*>(panel()->upgrade_link()),
                       static_cast<QWidget*>(panel()->renew_link()),
                       static_cast<QWidget*>(panel()->growth_arrow())})
    EXPECT_FALSE(row->isVisibleTo(panel()));
  window_->show();
  view_->ShowVipExpansion(true);
  ui_kit_test::Shoot("title_bar_no_user", window_.get());
}

// The account's name is the cloud's text: the label shows it as it is,
// and the tooltips of the label and the link render to it.
TEST_F(TitleBar, TheAccountsNameIsShownAsText) {
  for (const char16_t* name : {u"<b>x</b>", u"<img src=file:///etc/passwd>"}) {
    user_->info.account = name;
    view_->UpdateUserInfo();
    // Gives the text a reader of the tooltip would see. Qt renders a tip as rich text when it
    // looks like it, so a name passed on raw would show "x" for "<b>x</b>", while an escaped one
    // such as "<p>&lt;b&gt;x&lt;/b&gt;</p>" comes back whole. A tip Qt takes as plain is compared
    // as it stands, so either way of keeping the markup visible passes.
    const auto shown = [](const QString& tip) {
      if (!Qt::mightBeRichText(tip))
        return tip;
      QTextDocument doc;
      doc.setHtml(tip);
      return doc.toPlainText();
    };
    const QString raw = QString::fromStdU16String(name);
    EXPECT_EQ(panel()->account_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(panel()->account_label()->text(), raw);
    EXPECT_EQ(shown(panel()->account_label()->toolTip()), raw);
    EXPECT_EQ(shown(view_->account_link()->toolTip()), raw);
  }
}

TEST_F(TitleBar, AccountBadgesAndStorage) {
  // Verified account: no warning, a disabled link at x 57, cut at 72.
  user_->info.email_activated = true;
  user_->info.account = u"a-very-long-account-name-for-the-title-bar@example.com";
  user_->info.email = user_->info.account;
  view_->UpdateUserInfo();
  EXPECT_FALSE(view_->warning_mark()->isVisibleTo(view_));
  EXPECT_FALSE(view_->account_link()->isEnabled());
  // The link shows the part before the "@" and keeps it whole as its text; only the width is
  // limited, to 72.
  EXPECT_EQ(view_->account_link()->text(), u"a-very-long-account-name-for-the-title-bar");
  EXPECT_EQ(view_->account_link()->x(), 57);
  EXPECT_EQ(view_->account_link()->width(), 72);
  EXPECT_EQ(panel()->account_label()->width(), 99);
  EXPECT_EQ(panel()->email_image(), 40252);
  EXPECT_FALSE(panel()->email_button()->isEnabled());
  EXPECT_EQ(panel()->mobile_image(), 40259);
  EXPECT_TRUE(panel()->mobile_button()->isEnabled());

  // The level badge by growth state and level.
  const struct {
    int level;
    bool member;
    bool annual;
    int image;
  } badges[] = {{0, false, false, 40320}, {2, false, false, 40322},
                {3, true, true, 40263},   {1, true, false, 40261}};
  for (const auto& c : badges) {
    SetVip(c.level, 0, c.member, c.annual);
    view_->UpdateUserInfo();
    EXPECT_EQ(view_->level_image(), c.image) << c.level;
    EXPECT_EQ(panel()->level_image(), c.image) << c.level;
  }

  // Byte counts and the share.
  const struct {
    uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.0 KB"},
               {1536 * 1024, "1.5 MB"},
               {150ull << 30, "150 GB"},
               {99ull << 40, "99.0 TB"}};
  for (const auto& c : sizes)
    EXPECT_EQ(utf16_to_utf8(VipExpansionView::FormatBytes(c.bytes)), c.text);
  // A total of 0 gives "0%" even with 5 bytes used, so nothing is divided by zero. 1999 of 2000 is
  // 99.95% and shows as 99.9%, not as a full 100.0%. More used than the total is not capped: 3 of
  // 2 is 150.0%.
  const struct {
    uint64_t used, total;
    const char* text;
  } shares[] = {{0, 0, "0%"},
                {5, 0, "0%"},
                {12345, 100000, "12.3%"},
                {1999, 2000, "99.9%"},
                {3, 2, "150.0%"}};
  for (const auto& c : shares)
    EXPECT_EQ(utf16_to_utf8(VipExpansionView::PercentText(c.used, c.total)),
              c.text);
  user_->info.used_bytes = 3;
  user_->info.total_bytes = 2;
  view_->UpdateUserInfo();
  // The bar gets the share as a fraction, 3 / 2 = 1.5, uncapped like the text, and falls back to
  // 0.0 when the total is 0.
  EXPECT_DOUBLE_EQ(panel()->storage_bar()->value(), 1.5);
  user_->info.total_bytes = 0;
  view_->UpdateUserInfo();
  EXPECT_DOUBLE_EQ(panel()->storage_bar()->value(), 0.0);
  EXPECT_EQ(U8(panel()->percent_label()->text()), "0%");

  // Storage-honour values without a picture show none.
  const struct {
    int64_t value;
    int image;
  } honours[] = {{0, 40450},   {49, 40450}, {50, 40451},  {149, 40452},
                 {150, 0},     {199, 0},    {200, 40454}, {250, 0},
                 {499, 0},     {500, 40460}, {549, 40460}, {550, 0}};
  for (const auto& c : honours)
    EXPECT_EQ(VipExpansionView::StorageHonourImage(c.value), c.image)
        << c.value;
}

TEST_F(TitleBar, GrowthRowsFollowTheGrowthState) {
  // The rows need both a level and points: 900 points at level 0 show nothing, nor does level 2
  // with 0 points. With both present, membership and the annual plan choose between the rising
  // arrow, the upgrade link without an arrow, and the declining arrow.
  const struct {
    int level;
    int64_t points;
    bool member, annual;
    bool rows;
    bool arrow;
    int arrow_image;
    bool upgrade;
  } cases[] = {
      {2, 900, true, true, true, true, 40404, false},    // 1: growing
      {2, 900, true, false, true, false, 0, true},       // 2: VIP, no plan
      {2, 900, false, false, true, true, 40405, false},  // 3: declining
      {2, 0, true, true, false, false, 0, false},        // no points
      {0, 900, false, false, false, false, 0, false},    // 0: none
  };
  int n = 0;
  for (const auto& c : cases) {
    SetVip(c.level, c.points, c.member, c.annual);
    view_->UpdateUserInfo();
    EXPECT_EQ(panel()->growth_label()->isVisibleTo(panel()), c.rows) << n;
    EXPECT_EQ(panel()->daily_label()->isVisibleTo(panel()), c.rows) << n;
    EXPECT_EQ(panel()->expiry_label()->isVisibleTo(panel()), c.rows) << n;
    EXPECT_EQ(panel()->growth_arrow()->isVisibleTo(panel()), c.arrow) << n;
    // The picture is compared only when the arrow shows; the 0 in the other rows is a filler, not
    // an expected value.
    if (c.arrow) {
      EXPECT_EQ(panel()->growth_arrow_image(), c.arrow_image) << n;
    }
    EXPECT_EQ(panel()->upgrade_link()->isVisibleTo(panel()), c.upgrade) << n;
    // The background goes with the rows: 40400 has the growth part, 40401 is used when it is
    // hidden.
    EXPECT_EQ(panel()->background_id(), c.rows ? 40400 : 40401) << n;
    ++n;
  }
  // The renew link: growth shown and the VIP period ends within 30 days.
  SetVip(3, 2000, true, true);
  // The period's end is wall-clock time in seconds, so 86400 is one day ahead, inside the 30 days.
  // The 40 days set further down lie outside them and hide the link again with the rest of the
  // record unchanged.
  user_->info.vip.SetInt64At(VipInfo::kExpiry, std::time(nullptr) + 86400);
  user_->info.vip.SetInt32At(VipInfo::kExtra, 520);
  user_->info.vip.SetInt32At(VipInfo::kFlags56, 1);
  user_->info.used_bytes = 12ull << 30;
  user_->info.total_bytes = 100ull << 30;
  user_->info.email = u"ann@example.com";
  user_->info.email_activated = true;
  view_->UpdateUserInfo();
  EXPECT_TRUE(panel()->renew_link()->isVisibleTo(panel()));
  EXPECT_EQ(panel()->honour_image(1), 40426 + 3);
  // The 520 set above falls in step 520 / 50 = 10 of the storage honours, so the picture is 40450
  // + 10.
  EXPECT_EQ(panel()->honour_image(4), 40460);
  EXPECT_EQ(panel()->honour_image(8), 40438);
  EXPECT_FALSE(panel()->honour_badge(16)->isVisibleTo(panel()));
  // Badges stand 38 pixels apart from x 2, so this one is in the third place, at 78.
  EXPECT_EQ(panel()->honour_badge(8)->x(), 2 + 2 * 38);
  user_->info.vip.SetInt64At(VipInfo::kExpiry, std::time(nullptr) + 40 * 86400);
  view_->UpdateUserInfo();
  EXPECT_FALSE(panel()->renew_link()->isVisibleTo(panel()));
  window_->show();
  view_->ShowVipExpansion(true);
  ui_kit_test::Shoot("title_bar_vip", window_.get());
  // A lapsed VIP: growth declining, grey arrow.
  SetVip(2, 700, false, false);
  user_->info.vip.SetInt64At(VipInfo::kExpiry, std::time(nullptr) - 86400);
  view_->UpdateUserInfo();
  ui_kit_test::Shoot("title_bar_lapsed", window_.get());
}

TEST_F(TitleBar, ThePanelOpensOnHoverAndClosesOnLeaving) {
  SetVip(1, 300, true, true);
  view_->UpdateUserInfo();
  Activate(window_.get());
  QWidget* icon = view_->account_icon();
  const QPoint on_icon = icon->mapToGlobal(icon->rect().center());
  // The real cursor is moved as well as the events being sent, because further down the panel
  // stays or closes by where the cursor is, with no event telling it so.
  QCursor::setPos(on_icon);
  QTest::mouseMove(icon, icon->rect().center());
  // Sent directly, so that the icon gets an enter event whatever the platform makes of the moved
  // cursor. The same event is used again for the later attempts.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(on_icon));
  QApplication::sendEvent(icon, &enter);
  EXPECT_TRUE(view_->show_timer_running());
  // Still closed after 490 ms and open after 510 pins the hover delay between the two. The manual
  // clock makes this exact, however slowly the test runs.
  Advance(490);
  EXPECT_FALSE(view_->panel()->isVisible());
  Advance(20);
  ASSERT_TRUE(view_->panel()->isVisible());
  EXPECT_TRUE(view_->check_timer_running());
  EXPECT_EQ(view_->size(), QSize(220, 330));
  // The cursor moves onto the panel: it stays.
  QCursor::setPos(view_->panel()->mapToGlobal(QPoint(100, 60)));
  QEvent leave(QEvent::Leave);
  // The icon is told that the mouse has left while the cursor is over the panel. Leaving the icon
  // alone must not close it, or its links could never be reached.
  QApplication::sendEvent(icon, &leave);
  Advance(1000);
  EXPECT_TRUE(view_->panel()->isVisible());
  // Away from both: closed within 200 ms.
  QCursor::setPos(window_->mapToGlobal(QPoint(390, 390)));
  Advance(200, 200);
  EXPECT_FALSE(view_->panel()->isVisible());
  // The check timer runs only while the panel is open. The view also has to shrink back, or its
  // empty area would go on covering the window below it.
  EXPECT_FALSE(view_->check_timer_running());
  EXPECT_EQ(view_->size(), QSize(159, 50));

  // Leaving the icon before the delay: the timer stops.
  QApplication::sendEvent(icon, &enter);
  Advance(300);
  QApplication::sendEvent(icon, &leave);
  EXPECT_FALSE(view_->show_timer_running());
  // 300 + 500 ms is well past the delay that opened the panel above, so a timer left running by
  // the leave event would show here.
  Advance(500);
  EXPECT_FALSE(view_->panel()->isVisible());

  // An inactive window never opens it.
  auto other = std::make_unique<QWidget>();
  other->resize(50, 50);
  Activate(other.get());
  // A premise of the checks below: if the first window were still active, a timer that does not
  // start would say nothing about inactive windows.
  ASSERT_FALSE(window_->isActiveWindow());
  QApplication::sendEvent(icon, &enter);
  EXPECT_FALSE(view_->show_timer_running());
  Advance(1000);
  EXPECT_FALSE(view_->panel()->isVisible());
}

TEST_F(TitleBar, LinksOpenTheirPages) {
  view_->UpdateUserInfo();  // unverified: the account link is enabled
  window_->show();
  view_->ShowVipExpansion(true);
  SetVip(2, 900, true, false);  // growth state 2: the upgrade link
  user_->info.vip.SetInt64At(VipInfo::kExpiry, std::time(nullptr) + 86400);
  view_->UpdateUserInfo();
  // Both links are hidden in other states of the account, and a click on a hidden one would test
  // nothing. The upgrade link needs membership without the annual plan, the renew link an end
  // within 30 days.
  ASSERT_TRUE(panel()->upgrade_link()->isVisible());
  ASSERT_TRUE(panel()->renew_link()->isVisible());
  const struct {
    QWidget* control;
    std::u16string page;
    // True: the click leaves the address parked in WebHelper and opens nothing yet. False: the
    // address goes straight to opens() and nothing is parked.
    bool session;
  } cases[] = {
      {view_->account_link(), u"http://w.test/html/jump.html?jump=verifyEmail", true},
      {panel()->task_link(), u"http://w.test/html/jump.html?jump=task", true},
      {panel()->renew_link(), u"http://w.test/loginbyclient.php?jump=vip_order", true},
      {panel()->upgrade_link(), u"http://w.test/loginbyclient.php?jump=vip_intro_upgrade", true},
      {panel()->email_button(), u"https://p.test/ac/email_add.htm?fromSite=11", false},
      {panel()->mobile_button(), u"https://p.test/ac/mobile_bind.htm?fromSite=11", false},
  };
  for (const auto& c : cases) {
    // Both records are emptied before each click, so the single entry found afterwards belongs to
    // this control.
    WebHelper::ClearParkedForTesting();
    opens().clear();
    ui_kit_test::Click(c.control);
    if (c.session) {
      ASSERT_EQ(WebHelper::ParkedForTesting().size(), 1u) << utf16_to_utf8(c.page);
      EXPECT_EQ(WebHelper::ParkedForTesting()[0].url, c.page);
      EXPECT_TRUE(opens().empty());
    } else {
      EXPECT_TRUE(WebHelper::ParkedForTesting().empty());
      EXPECT_EQ(opens(), std::vector<std::string>{utf16_to_utf8(c.page)});
    }
  }
  // The account link's statistics.
  auto records = bars_engine().Records();
  // Other clicks leave records too, so the event is looked for by name. Without the flag, a
  // missing record would skip the comparison and the test would still pass.
  bool found = false;
  for (const auto& r : records) {
    if (r->event == "E1042") {
      found = true;
      EXPECT_EQ(r->properties,
                (std::map<std::string, std::string>{{"P102", "V1008"}}));
    }
  }
  EXPECT_TRUE(found);
  // Display-only badges do nothing.
  WebHelper::ClearParkedForTesting();
  opens().clear();
  ui_kit_test::Click(panel()->level_badge());
  ui_kit_test::Click(panel()->points_link());
  ui_kit_test::Click(panel()->honour_badge(1));
  EXPECT_TRUE(opens().empty());
  EXPECT_TRUE(WebHelper::ParkedForTesting().empty());
}

// The controller feeds the title bar and the status bar through its window.
class BarsWindow : public client_test::RecordingWindow {
 public:
  explicit BarsWindow(Lines* log) : RecordingWindow(log) {
    host.resize(600, 400);
    // Both bars become children of host, which is a member and deletes them when the window goes.
    // The title is filled once here, so it starts from the current account before the controller
    // has sent anything.
    title = new AppTitlebarVipView(0);
    title->setParent(&host);
    title->Init();
    title->UpdateUserInfo();
    status = new StatusbarView(nullptr);
    status->setParent(&host);
    status->Init();
    status->setGeometry(0, 370, 600, 30);
  }
  void UpdateUserInfo() override {
    // The base class writes the log line that the test compares, so the call has to be passed on
    // to it as well as to the real bar.
    RecordingWindow::UpdateUserInfo();
    title->UpdateUserInfo();
  }
  void UpdateSyncStatus(int code, const std::u16string& text, int extra) override {
    RecordingWindow::UpdateSyncStatus(code, text, extra);
    // The bar's last argument is always true here, so its link shows whatever extra is; extra
    // itself goes only to the recording base.
    status->UpdateSyncStatus(code, text, true);
  }
  QWidget host;
  AppTitlebarVipView* title;
  StatusbarView* status;
};

// A browser whose window holds the real bars, as the main view does.
struct BarsBrowser {
  explicit BarsBrowser(Profile* profile) {
    // Set before the window is opened: the factory captures nothing and finds the views and the
    // window through this pointer. For that reason only one BarsBrowser can exist at a time.
    current_ = this;
    Finder::SetWindowFactoryForTesting([](Finder* finder) -> FinderWindow* {
      finder->SetFileViews(&current_->icon, &current_->list);
      return &current_->window;
    });
    finder = Finder::OpenBrowserWindow(profile, u"/nowhere");
    // Opening the browser writes lines of its own; they are dropped so that a test sees only what
    // it causes.
    log.clear();
  }
  ~BarsBrowser() {
    // The destructor's body runs before the members are destroyed, so the browsers are reset while
    // the window and the views they point to still exist.
    Finder::ResetForTesting();
    current_ = nullptr;
  }
  // Declared before the views and the window, which keep its address, so it is made first and
  // destroyed after them.
  Lines log;
  client_test::RecordingFileView icon{"icon", &log};
  client_test::RecordingFileView list{"list", &log};
  BarsWindow window{&log};
  std::shared_ptr<Finder> finder;

 private:
  static inline BarsBrowser* current_ = nullptr;
};

TEST_F(TitleBar, TheControllerRefreshesItThroughTheWindow) {
  BarsBrowser browser(GetDefaultProfile());
  ASSERT_TRUE(browser.finder);
  user_->info.account = u"bob@example.com";
  user_->info.used_bytes = 1024;
  user_->info.total_bytes = 150ull << 30;
  // The account model's refresh reaches the open browser's title bar.
  Finder::RefreshAccountInfo();
  // The whole log is compared, so a second refresh or any other call to the window would fail here
  // too.
  EXPECT_EQ(browser.log, (Lines{"window: UpdateUserInfo"}));
  EXPECT_EQ(browser.window.title->account_link()->text(), u"bob");
  EXPECT_EQ(U8(browser.window.title->panel()->used_label()->text()),
            "1.0 KB/150 GB");
  // The tray's status reaches its status bar.
  browser.finder->UpdateSyncStatus(1, u"{\"sync_status\": \"正在同步\"}", 0);
  EXPECT_EQ(browser.window.status->sync_status_button()->text(), u"正在同步");
  EXPECT_EQ(browser.window.status->icon_id(), 36830);
  EXPECT_TRUE(browser.window.status->sync_throbber()->running());
}

// ---- Send-to-phone panel ----

class SendToPhone : public BarsTest {
 protected:
  SendToPhone() {
    owner_ = std::make_unique<QWidget>();
    // A known size and place, from which the position of the panel is worked out.
    owner_->setGeometry(100, 80, 1000, 700);
    Activate(owner_.get());
  }
  InfoPanelSendToPhone* Open() {
    auto* panel = new InfoPanelSendToPhone(owner_.get());
    panel->ShowSendToPhonePanel();
    return panel;
  }
  std::unique_ptr<QWidget> owner_;
};

TEST_F(SendToPhone, NumbersAreCheckedBeforeTheyAreSent) {
  UseShownPack();  // the screenshots' language, when they are taken
  // Eleven digits are sent. A leading space makes eleven characters of ten digits and is refused,
  // so the length alone does not decide; dashes are refused as well, and an empty field has a
  // message of its own. Line breaks, tabs and carriage returns are dropped from a text that is
  // set: "1380013", "80" and "00" join to 13800138000.
  const struct {
    std::u16string typed;  // typed with keys; "\n" set as text
    bool set_text;
    int refused;           // 0: sent
    std::string sent;
  } cases[] = {
      {u"13800138000", false, 0, "13800138000"},
      {u" 1380013800", false, 12636, ""},
      {u"138-0013-800", false, 12636, ""},
      {u"", false, 12635, ""},
      {u"1380013800", false, 12636, ""},
      {u"1380013\n8000", true, 0, "13800138000"},
      {u"1380013\t80\r00", true, 0, "13800138000"},
  };
  size_t e1161 = CountEvent("E1161");
  for (const auto& c : cases) {
    bars_engine().calls.clear();
    InfoPanelSendToPhone* panel = Open();
    // The widget may be deleted when the panel closes. QPointer turns null then, so the checks
    // below can ask about it without touching the panel.
    QPointer<qui::Widget> window = panel->widget();
    ASSERT_TRUE(window);
    // Tabs and line breaks are set as text because, sent as keys, they would move the focus or act
    // as Return instead of entering the field.
    if (c.set_text) {
      panel->number_field()->SetText(c.typed);
    } else {
      QWidget* field = panel->number_field()->textfield();
      field->setFocus();
      QTest::keyClicks(field, QString::fromStdU16String(c.typed));
    }
    QTest::mouseClick(panel->send_button(), Qt::LeftButton);
    // The event counts presses of the button, so it rises by one for refused numbers as well as
    // for sent ones.
    ++e1161;
    EXPECT_EQ(CountEvent("E1161"), e1161);
    // Lets the pending events run, so that a panel which closes itself is really gone before the
    // pointer is looked at.
    ui_kit_test::Settle();
    if (c.refused) {
      EXPECT_EQ(bars_engine().Count("SendPhoneSMS"), 0);
      ASSERT_TRUE(window) << "the panel stays for a correction";
      ASSERT_NE(panel->message_box(), nullptr);
      EXPECT_EQ(panel->message_box()->text(), M(c.refused));
      EXPECT_EQ(panel->message_box()->title(), M(12634));
      if (c.typed.empty())
        ui_kit_test::Shoot("send_to_phone_empty", panel->message_box()->widget());
      // A refused panel stays open, so it is closed by hand; the next case then starts with a new
      // panel and an empty field.
      window->close();
      ui_kit_test::Settle();
    } else {
      // The full list of calls is compared: the number goes to the engine once, cleaned of its
      // separators, and nothing else is asked of it.
      EXPECT_EQ(bars_engine().calls,
                (Lines{"SendPhoneSMS(" + c.sent + ", 1, )"}));
      EXPECT_FALSE(window) << "sent: the panel closes";
    }
  }
}

TEST_F(SendToPhone, CentredTwentyFivePixelsBelowTheOwnersCentre) {
  UseShownPack();  // the screenshots' language, when they are taken
  InfoPanelSendToPhone* panel = Open();
  ASSERT_TRUE(panel->widget());
  const QRect owner = owner_->frameGeometry();
  const QRect bounds = panel->widget()->geometry();
  EXPECT_EQ(bounds.x(), owner.left() + (owner.width() - bounds.width()) / 2);
  // Adding 50 before halving moves the panel down by 25. With an owner 700 high and a panel of 430
  // the offset is (700 - 430 + 50) / 2 = 160 instead of 135.
  EXPECT_EQ(bounds.y(),
            owner.top() + (owner.height() - bounds.height() + 50) / 2);
  EXPECT_EQ(panel->size(), QSize(780, 430));
  // The field ends at 30 + 122 = 152, which leaves 7 pixels before the button at 159; both have
  // the same top and height.
  EXPECT_EQ(panel->number_field()->geometry(), QRect(30, 281, 122, 36));
  EXPECT_EQ(panel->send_button()->geometry(), QRect(159, 281, 75, 36));
  EXPECT_EQ(panel->home_link()->pos(), QPoint(576, 302));
  EXPECT_EQ(panel->home_link()->text(), u"w.test");
  ui_kit_test::Shoot("send_to_phone_panel", panel->widget());
  // The link opens the home page; without an engine the number is not
  // sent and the panel closes all the same.
  opens().clear();
  ui_kit_test::Click(panel->home_link());
  EXPECT_EQ(opens(), std::vector<std::string>{"http://w.test"});
  panel->number_field()->SetText(u"13800138000");
  service2_.engine->calls.clear();
  QPointer<qui::Widget> window = panel->widget();
  {
    // Read before NoEngine is made, because its constructor puts itself in as the instance. The
    // saved one goes back before the block ends, or the instance would point at a destroyed object
    // during Settle() and the checks after it.
    DownloadService* saved = DownloadService::GetInstance();
    struct NoEngine : DownloadService {
      NoEngine() { DownloadService::SetInstanceForTesting(this); }
      bool Init() override { return true; }
      bool Uninit() override { return true; }
    } none;
    QTest::mouseClick(panel->send_button(), Qt::LeftButton);
    DownloadService::SetInstanceForTesting(saved);
  }
  ui_kit_test::Settle();
  EXPECT_FALSE(window);
  // The service with the recording engine was out of place only during the click, so an empty
  // record shows that the number was not kept and sent later.
  EXPECT_EQ(bars_engine().Count("SendPhoneSMS"), 0);
}

TEST_F(SendToPhone, TheToolbarCommandOpensItAndTheAnswerShowsATip) {
  client_test::FinderFixture browser(GetDefaultProfile());
  Activate(browser.icon.GetWidget());
  const size_t e1160 = CountEvent("E1160");
  browser.finder->SendToPhoneFromToolbar();
  EXPECT_EQ(CountEvent("E1160"), e1160 + 1);
  InfoPanelSendToPhone* panel = nullptr;
  // (No meta-object of its own: found by its C++ type.)
  for (QWidget* w : QApplication::topLevelWidgets()) {
    for (QWidget* child : w->findChildren<QWidget*>()) {
      if (auto* p = dynamic_cast<InfoPanelSendToPhone*>(child))
        panel = p;
    }
  }
  ASSERT_NE(panel, nullptr);
  // The panel belongs to the browser the command came from, here through its icon view's widget.
  EXPECT_EQ(panel->owner(), browser.icon.GetWidget());
  panel->number_field()->SetText(u"13912345678");
  QTest::mouseClick(panel->send_button(), Qt::LeftButton);
  // The count includes the arguments, so it also shows that the number typed in this panel is the
  // one that was sent.
  EXPECT_EQ(bars_engine().Count("SendPhoneSMS(13912345678, 1, )"), 1);
  // The engine's answers come back as tips of the window.
  const struct {
    int32_t code;
    int text;
  } answers[] = {{0, 12650}, {1, 12651}, {3, 12652}};
  for (const auto& a : answers) {
    // Cleared for each answer, so the comparison allows exactly one tip per code.
    browser.log.clear();
    FinderEventsReceiver()->OnSendPhoneSMSResult(a.code, u"");
    EXPECT_EQ(browser.log,
              (Lines{"window: ShowTip " + utf16_to_utf8(M(a.text)) + " auto"}));
  }
}

}  // namespace
}  // namespace bars_test
