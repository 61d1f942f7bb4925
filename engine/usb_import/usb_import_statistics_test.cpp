// The import's usage counters, reported into the real host's analytics
// records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/ct_data.h"
#include "engine/core/engine_plugin_host.h"
#include "engine/database/database_sync.h"
#include "engine/statistics/statistics_test_util.h"
#include "engine/usb_import/sync_usb_info_mgr.h"
#include "engine/usb_import/usb_collection_mgr.h"
#include "platform/text/utf.h"

namespace engine {
namespace {


// The real host for the analytics records (statistics_test_util.h), the
// import's counters emptied.
class UsbImportStatisticsTest : public statistics_test::host_fixture {
 protected:
  void SetUp() override {
    host_fixture::SetUp();
    clear_usb_import_statistic();
    clear_usb_add_statistic();
  }
};

TEST_F(UsbImportStatisticsTest, ReportsCountsByKeyAndLeavesEmptyOnesAlone) {
  ct_data empty;
  EXPECT_FALSE(report_usb_add_statistic(empty));
  EXPECT_FALSE(report_usb_import_statistic(empty));
  EXPECT_EQ(empty.name(), "");

  count_usb_add_event("disk");
  count_usb_add_event("disk");
  count_usb_add_event("camera");
  count_usb_import_event("USB_API initialize WIA error :5");
  ct_data added;
  ASSERT_TRUE(report_usb_add_statistic(added));
  EXPECT_EQ(encoded(added), "d6:camerai1e4:diski2e4:name16:statistic_usbadde");
  // Reporting keeps the counts; clearing empties them.
  ct_data again;
  EXPECT_TRUE(report_usb_add_statistic(again));
  clear_usb_add_statistic();
  EXPECT_FALSE(report_usb_add_statistic(again));

  ct_data errors;
  ASSERT_TRUE(report_and_clear_usb_import_statistic(errors));
  EXPECT_EQ(encoded(errors),
            "d31:USB_API initialize WIA error :5i1e4:name19:statistic_"
            "usbimporte");
  EXPECT_FALSE(report_usb_import_statistic(errors));
}

// A device queued for import counts once, a portable device twice (the
// collection counts it again for every item), under its kind when the
// scanner gave it no key.
TEST_F(UsbImportStatisticsTest, QueuedDevicesCountByKind) {
  platform::at_exit_list singletons;
  DatabaseSync db;
  ASSERT_TRUE(db.open_sync_db(platform::utf8_to_utf16(dir_.string())));
  sync_usb_info_mgr::GetInstance()->set_database(&db);
  USB_DEVICE_CHANGE phone;
  phone.kind = 2;
  phone.state = 1;
  phone.series = "P";
  phone.device_id = "P";
  USB_DEVICE_CHANGE card;
  card.kind = 3;
  card.state = 1;
  card.series = "C";
  card.path = u"/media/c";
  usb_collection_mgr* queue = usb_collection_mgr::GetInstance();
  queue->SetDeviceMap({{"P", phone}, {"C", card}});
  queue->StartDevice("P");
  queue->StartDevice("C");
  ct_data added;
  EXPECT_TRUE(report_and_clear_usb_add_statistic(added));
  EXPECT_EQ(encoded(added), "d6:camerai2e4:diski1e4:name16:statistic_usbadde");
  queue->StopAll();
}

// Counts made on other threads while reports are taken are never lost.
TEST_F(UsbImportStatisticsTest, CountsFromSeveralThreadsAddUp) {
  constexpr int kThreads = 4;
  constexpr int kCounts = 500;
  std::vector<std::thread> counters;
  for (int t = 0; t < kThreads; ++t)
    counters.emplace_back([] {
      for (int i = 0; i < kCounts; ++i)
        count_usb_import_event("k");
    });
  int64_t reported = 0;
  auto take = [&] {
    ct_data r;
    if (!report_and_clear_usb_import_statistic(r))
      return;
    const std::string text = encoded(r);
    const size_t at = text.find("1:ki");
    ASSERT_NE(at, std::string::npos) << text;
    reported += std::stoll(text.substr(at + 4));
  };
  for (int n = 0; n < 50; ++n)
    take();
  for (auto& t : counters)
    t.join();
  take();
  EXPECT_EQ(reported, kThreads * kCounts);
}

}  // namespace
}  // namespace engine
