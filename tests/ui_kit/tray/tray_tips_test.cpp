// The incremental tips (when to ask, whether to show, the tip window and its
// figure) and the sync status summary (the remaining-time reader and the
// summary view's lines), on the panels' fixture with the UI loop on the
// manual clock; screenshots of the tip and the summary.
#include <gtest/gtest.h>

#include <QTest>

#include <thread>

#include "client/coresync/event_sinks.h"
#include "client/coresync/incremental_tips_handler.h"
#include "client/coresync/sync_status_json.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/sync_status/sync_status_view.h"
#include "client/qui/views/tips/incremental_tips.h"
#include "client/qui/views/widget.h"
#include "client/qui/views/wizard_bubble/wizard_box.h"
#include "platform/text/utf.h"
#include "tests/ui_kit/tray/tray_test_util.h"

namespace {

using platform::utf8_to_utf16;

class IncrementalTipsTest : public tray_test::TrayTest {
 protected:
  IncrementalTipsTest() { IncrementalTipsHandler::ResetForTesting(); }
  ~IncrementalTipsTest() override { IncrementalTipsHandler::ResetForTesting(); }
  static IncrementalTips* open_tip() {
    return IncrementalTipsWindows::GetInstance()->tip();
  }
  static IncrementalTipsHandler* tips() {
    return IncrementalTipsHandler::GetInstance();
  }
};

TEST_F(IncrementalTipsTest, FirstRunAsksAtTheFirstTransferNotAtSyncStart) {
  ASSERT_TRUE(prefs_);
  EXPECT_EQ(0, prefs_->GetInt64(prefs::kIncrementalTipsTime));
  tips()->GetIncrementalData(true);  // sync start: nothing
  Settle();
  EXPECT_EQ(0, Starts());
  EXPECT_FALSE(tips()->busy());
  tips()->GetIncrementalData(false);  // a transfer: at once
  EXPECT_EQ(1, Starts());
  EXPECT_TRUE(tips()->busy());
  tips()->GetIncrementalData(false);  // busy: nothing more
  Advance(IncrementalTipsHandler::kRequestDelayMs);
  EXPECT_EQ(1, Starts());
  // An answer that shows nothing still ends the busy state.
  tips()->OnIncrementalData(0, 0);
  EXPECT_FALSE(tips()->busy());
  EXPECT_FALSE(open_tip());
}

TEST_F(IncrementalTipsTest, AfterTheIntervalTheRequestFollowsTheLastTransfer) {
  const int64_t day = 86400;
  prefs_->SetInt64(prefs::kIncrementalTipsTime, NowSeconds() - 6 * day - 1);
  tips()->GetIncrementalData(false);
  EXPECT_FALSE(tips()->request_pending());  // 6 whole days: nothing
  prefs_->SetInt64(prefs::kIncrementalTipsTime, NowSeconds() - 7 * day);
  tips()->GetIncrementalData(false);
  EXPECT_TRUE(tips()->request_pending());
  Advance(179 * 1000);
  tips()->GetIncrementalData(true);  // another transfer: the wait restarts
  Advance(179 * 1000);
  EXPECT_EQ(0, Starts());
  Advance(1000);
  EXPECT_EQ(1, Starts());
  EXPECT_FALSE(tips()->request_pending());
  EXPECT_FALSE(tips()->busy());
}

TEST_F(IncrementalTipsTest, OnlyAGrownUploadFigureIsShownAndStored) {
  prefs_->SetInt64(prefs::kIncrementalTipsUpload, 1023);
  prefs_->SetInt64(prefs::kIncrementalTipsTime, 5);
  tips()->OnIncrementalData(1023, 9);  // equal: nothing
  Settle();
  EXPECT_FALSE(open_tip());
  EXPECT_EQ(5, prefs_->GetInt64(prefs::kIncrementalTipsTime));

  prefs_->SetInt64(prefs::kIncrementalTipsUpload, 0);
  tips()->OnIncrementalData(1023, 9);
  Settle();
  IncrementalTips* tip = open_tip();
  ASSERT_TRUE(tip);
  EXPECT_TRUE(tip->widget()->isVisible());
  EXPECT_EQ(1023, tip->save_space());
  EXPECT_NE(std::u16string::npos, tip->Message().find(u"1023 B"));
  EXPECT_EQ(1023, prefs_->GetInt64(prefs::kIncrementalTipsUpload));
  EXPECT_EQ(NowSeconds(), prefs_->GetInt64(prefs::kIncrementalTipsTime));
  // The tip sits in the work area's bottom-right corner.
  const QRect g = tip->widget()->geometry();
  EXPECT_EQ(qui::PrimaryWorkArea().right() - 4, g.right());
  EXPECT_EQ(qui::PrimaryWorkArea().bottom() - 4, g.bottom());
  // At (188, 127) where its text leaves room (the Chinese one does);
  // further left, inside the tip, for a longer one.
  EXPECT_EQ(127, tip->link()->y());
  EXPECT_LE(tip->link()->x(), 188);
  EXPECT_LE(tip->link()->geometry().right(), tip->width() - 8);
  if (qui::LocalizedString(15600).size() <= 4) {
    EXPECT_EQ(QPoint(188, 127), tip->link()->pos());
  }
  panels_test::Shoot("incremental_tip", tip->widget());

  // Its link closes it, and the handler forgets it.
  QPointer<QWidget> window = tip->widget();
  QTest::mouseClick(tip->link(), Qt::LeftButton, {},
                    tip->link()->rect().center());
  Settle();
  EXPECT_FALSE(open_tip());
  EXPECT_FALSE(window && window->isVisible());
}

TEST_F(IncrementalTipsTest, TheSinkHandsTheFiguresToTheTip) {
  NotifyObserver* observer = nullptr;
  ASSERT_EQ(S_OK, NotifyObserver::Create(&observer));
  std::thread service([observer] {
    observer->OnGetIncrementalData(7, 4096, 0);  // a failure: dropped
    observer->OnGetIncrementalData(0, 2048, 0);
  });
  service.join();
  Settle();
  ASSERT_TRUE(open_tip());
  EXPECT_EQ(2048, open_tip()->save_space());
  EXPECT_EQ(2048, prefs_->GetInt64(prefs::kIncrementalTipsUpload));
  observer->Release();
}

TEST(IncrementalTipsFigure, StepsOf1024) {
  const struct {
    int64_t bytes;
    const char16_t* text;
  } cases[] = {
      {0, u"0 B"},
      {1023, u"1023 B"},
      {1024, u"1.0 KB"},
      {1536, u"1.5 KB"},
      {102399, u"100.0 KB"},  // 99.999 rounds up in its one decimal
      {102400, u"100 KB"},
      {204800, u"200 KB"},
      {5LL << 30, u"5.0 GB"},
      {3LL << 50, u"3.0 PB"},
      {4096LL << 50, u"4096 PB"},  // at most five divisions
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::u16string(c.text), IncrementalTips::FormatSize(c.bytes))
        << c.bytes;
}

// ---- The sync status summary ----

TEST(SyncStatusJson, RemainingTimeReadsOnlyANonEmptyDictionary) {
  const struct {
    const char* json;
    int64_t seconds;
  } cases[] = {
      {"", 0},
      {"not json", 0},
      {"[1, 2]", 0},
      {"{\"sync_time_remaining\": {}}", 0},
      {"{\"sync_time_remaining\": \"5\"}", 0},
      {"{\"sync_time_remaining\": {\"head\": \"x\"}}", 0},
      {"{\"sync_time_remaining\": {\"time_int64\": 3600}}", 3600},
      {"{\"sync_time_remaining\": {\"time_int64\": \"120\"}}", 120},
      {"{\"sync_time_remaining\": {\"time_int64\": \"12a\"}}", 0},
  };
  for (const auto& c : cases) {
    SetLastStatusJson(utf8_to_utf16(c.json));
    int64_t seconds = -1;
    EXPECT_EQ(c.seconds, GetSyncTimeRemaining(&seconds)) << c.json;
    EXPECT_EQ(c.seconds, seconds) << c.json;
  }
  SetLastStatusJson(u"");
}

class RecordingBox : public WizardBoxOwner {
 public:
  void CloseBox() override { ++closes; }
  int closes = 0;
};

const char kFullStatus[] = R"({
  "sync_status_panel": "正在同步",
  "sync_time_remaining": {"head": "剩余", "time": "3小时", "tail": "完成",
                          "time_int64": 10800},
  "sync_get_down_list": "正在获取下载列表",
  "sync_indexing_file": {"head": "正在索引", "count": 12, "tail": "个文件"},
  "sync_change_count": {},
  "sync_uploading": {"head": "上传", "count": 3, "tail": "个",
                     "seperator": "，", "speed": "1.2MB/s"},
  "sync_downloading": {"head": "下载", "count": 2, "tail": "个"},
  "sync_cannot_sync": {"count": 4, "tail": "个文件无法同步"}
})";

// The same status as an English client's engine writes it (the pictures).
const char kFullStatusEnglish[] = R"({
  "sync_status_panel": "Syncing",
  "sync_time_remaining": {"head": "About ", "time": "3 hours", "tail": " left",
                          "time_int64": 10800},
  "sync_get_down_list": "Getting the download list",
  "sync_indexing_file": {"head": "Indexing ", "count": 12, "tail": " files"},
  "sync_change_count": {},
  "sync_uploading": {"head": "Uploading ", "count": 3, "tail": "",
                     "seperator": ", ", "speed": "1.2MB/s"},
  "sync_downloading": {"head": "Downloading ", "count": 2, "tail": ""},
  "sync_cannot_sync": {"count": 4, "tail": " files cannot sync"}
})";

std::vector<std::string> Texts(const SyncStatusView::Line& line) {
  std::vector<std::string> out;
  for (const auto& piece : line)
    out.push_back(piece.image ? "#" + std::to_string(piece.image)
                              : platform::utf16_to_utf8(piece.text));
  return out;
}

using Strings = std::vector<std::string>;

class SummaryView : public panels_test::PanelsTest {};

TEST_F(SummaryView, LinesFollowTheKeysThatQualify) {
  RecordingBox box;
  SyncStatusView view(&box);
  view.SetStatus(utf8_to_utf16(kFullStatus));
  const auto lines = view.Layout();
  ASSERT_EQ(6u, lines.size());
  EXPECT_EQ((Strings{"#37500", "剩余", "3小时", "完成"}), Texts(lines[0]));
  EXPECT_EQ((Strings{"正在获取下载列表"}), Texts(lines[1]));
  EXPECT_EQ((Strings{"正在索引", "12", "个文件"}), Texts(lines[2]));
  // An empty "sync_change_count" has no line.
  EXPECT_EQ((Strings{"#37501", "上传", "3", "个", "，", "1.2MB/s"}),
            Texts(lines[3]));
  // Without "speed" the line ends after its tail.
  EXPECT_EQ((Strings{"#37502", "下载", "2", "个"}), Texts(lines[4]));
  EXPECT_EQ((Strings{"4", "个文件无法同步"}), Texts(lines[5]));
  // Numbers and the time in #4C4C4C, labels in #808080.
  EXPECT_EQ(0xFF4C4C4Cu, lines[0][2].color);
  EXPECT_EQ(0xFF808080u, lines[0][1].color);
  EXPECT_EQ(0xFF4C4C4Cu, lines[5][0].color);

  // Panel-only mode: the one line, whatever else is there.
  view.SetPanelOnly(true);
  ASSERT_EQ(1u, view.Layout().size());
  EXPECT_EQ((Strings{"正在同步"}), Texts(view.Layout()[0]));

  // An empty remaining-time dictionary draws no line; bad JSON nothing.
  view.SetPanelOnly(false);
  view.SetStatus(u"{\"sync_time_remaining\": {}}");
  EXPECT_TRUE(view.Layout().empty());
  view.SetStatus(u"{\"sync_time_remaining\": ");
  EXPECT_TRUE(view.Layout().empty());
}

TEST_F(SummaryView, SizeClickAndScreenshot) {
  RecordingBox box;
  auto* view = new SyncStatusView(&box);
  view->SetStatus(panels_test::InLanguage(utf8_to_utf16(kFullStatus),
                                          utf8_to_utf16(kFullStatusEnglish)));
  view->SetLineCount(6);
  EXPECT_EQ(QSize(250, 6 * 22 + 2), view->sizeHint());
  QWidget window;
  window.setAttribute(Qt::WA_DontShowOnScreen, false);
  view->setParent(&window);
  window.setStyleSheet("background: white");
  window.resize(view->sizeHint());
  view->resize(view->sizeHint());
  ShowAndActivate(&window);
  panels_test::Shoot("sync_status_summary", &window);
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_EQ(1, box.closes);
}

}  // namespace
