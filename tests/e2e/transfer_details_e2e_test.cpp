// The transfer details window with the real engine (plexa.so through the
// host, against the test cloud): files put into the cloud come down slowly
// (a throttle rule on the downloads); the transfers tab lists them from
// the engine's own list with their sizes, rising percentages and speeds;
// finished rows leave; the history tab lists them as downloads from the
// engine's history records; clearing empties the engine's history, which a
// reopened window shows.
#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "client/app/client_links.h"
#include "client/app/client_shell_test_util.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/download_service.h"
#include "client/coresync/sync_details_panel_handler.h"
#include "client/qui/views/detail_list/detail_list_item.h"
#include "client/qui/views/detail_list/sync_details_list_panel.h"
#include "client/qui/views/detail_list/sync_history_list_item.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "platform/text/utf.h"
#include "tests/e2e/plexa_fixture.h"
#include "tests/e2e/ui_loop_fixture.h"
#include "tests/kit/eventually.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TransferDetailsE2E : public e2e::ui_loop_fixture {
 protected:
  void SetUp() override {
    ui_loop_fixture::SetUp();
    // The model reaches the window as in the running client.
    InstallClientLinks();
  }
  void TearDown() override {
    SyncDetailsPanelHandler::ResetForTesting();
    Pump();
    holder_.reset();
    ui_loop_fixture::TearDown();
  }
  // The engine's history answer reaches the window as the client's sink
  // posts it: after the event.
  bool AnswerHistory(size_t mark) {
    if (wait_for("OnGetOperatrionHistory", mark).empty())
      return false;
    SyncDetailsPanelHandler::GetInstance()->OnOperationHistoryReady();
    Pump();
    return true;
  }

  std::unique_ptr<client_test::HeldEngineService> holder_;
};

TEST_F(TransferDetailsE2E, TransfersThenHistoryThenClear) {
  const std::string one = random_bytes(1500 * 1000, 11);
  const std::string two = random_bytes(1200 * 1000, 12);
  ASSERT_TRUE(cloud_ctl_.put_file("/docs/one.bin", one));
  ASSERT_TRUE(cloud_ctl_.put_file("/docs/two.bin", two));
  ASSERT_GT(cloud_.add_rule(R"({"match":{"path":"/rest/1.0/file"},)"
                            R"("action":"throttle","bytes_per_s":300000,)"
                            R"("times":0})"),
            0);
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  holder_ = std::make_unique<client_test::HeldEngineService>(engine());
  SyncDetailsPanelHandler* handler = SyncDetailsPanelHandler::GetInstance();
  ASSERT_TRUE(handler->ShowPanelWithRetry(true));
  SyncDetailsListPanel* panel = SyncDetailsListPanel::Of(handler->panel());
  ASSERT_NE(panel, nullptr);
  qui::ListView* list = panel->transfer_list();

  // The rows the engine lists, seen tick by tick.
  const std::u16string one_path =
      platform::utf8_to_utf16((root() / "docs" / "one.bin").string());
  std::map<std::u16string, double> first_percent, last_percent;
  std::map<std::u16string, int64_t> sizes;
  bool saw_speed = false;
  bool both_done = false;
  ASSERT_TRUE(RunUntil([&] {
    for (int r = 0; r < list->GetItemCount(); ++r) {
      auto* row =
          static_cast<DetailListItem*>(list->contents()->GetRowView(r));
      if (!IsDownloadStatus(row->status()))
        continue;
      sizes[row->path()] = row->size();
      if (!first_percent.count(row->path()))
        first_percent[row->path()] = row->percent();
      last_percent[row->path()] = row->percent();
      saw_speed = saw_speed || (row->status() == 0 && row->column4() > 0);
    }
    both_done = ReadFile(root() / "docs" / "one.bin") == one &&
                ReadFile(root() / "docs" / "two.bin") == two;
    return both_done;
  })) << event_dump();
  ASSERT_TRUE(sizes.count(one_path)) << event_dump();
  EXPECT_EQ(sizes[one_path], static_cast<int64_t>(one.size()));
  EXPECT_GT(last_percent[one_path], first_percent[one_path]);
  EXPECT_TRUE(saw_speed);
  // Finished rows leave.
  EXPECT_TRUE(RunUntil([&] { return list->GetItemCount() == 0; }));

  // The history tab: both files as downloads.
  size_t mark = events().count();
  panel->SwitchTab(1);
  ASSERT_TRUE(AnswerHistory(mark)) << event_dump();
  qui::ListView* history = panel->history_list();
  std::map<std::string, int> types;
  for (int r = 0; r < history->GetItemCount(); ++r) {
    auto* row =
        static_cast<SyncHistoryListItem*>(history->contents()->GetRowView(r));
    types[platform::utf16_to_utf8(row->path())] = row->type();
  }
  EXPECT_EQ(types[(root() / "docs" / "one.bin").string()], 4);
  EXPECT_EQ(types[(root() / "docs" / "two.bin").string()], 4);
  EXPECT_EQ(panel->status_bar()->history_count(), history->GetItemCount());

  // Clearing empties the engine's history: a reopened window shows none.
  panel->OnClearHistoryConfirmed(1);
  EXPECT_EQ(history->GetItemCount(), 0);
  handler->ClosePanel();
  Pump();
  mark = events().count();
  ASSERT_TRUE(handler->ShowPanelWithRetry(false));
  ASSERT_TRUE(AnswerHistory(mark)) << event_dump();
  EXPECT_EQ(SyncDetailsListPanel::Of(handler->panel())
                ->history_list()
                ->GetItemCount(),
            0);
  EXPECT_EQ(
      SyncDetailsListPanel::Of(handler->panel())->status_bar()->history_count(),
      0);
  EXPECT_FALSE(handler->HasHistoryBuffer());
}

}  // namespace
