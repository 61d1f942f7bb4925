// The engine object's frame messages and their payloads, the speed limits
// and the hand-over of pending cloud deletes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "common/asyn_io_frame/asyn_socket_device.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/com_utility/setting_view.h"
#include "engine/core/engine_plugin_host.h"
#include "engine/facade/plexa_messages.h"
#include "engine/facade/test/plexa_fixture.h"
#include "interfaces/framework.h"

namespace engine {

namespace engine_test {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class recording_limit : public platform::com_object_root<ISpeedLimit> {
 public:
  HRESULT SetLimit(uint32_t bytes) override {
    limits.push_back(bytes);
    return S_OK;
  }
  HRESULT GetLimit(uint32_t* v) override {
    *v = limits.empty() ? 0xFFFFFFFFu : limits.back();
    return S_OK;
  }
  HRESULT Request(uint32_t wanted, uint32_t* granted, uint32_t* wait) override {
    *granted = wanted;
    *wait = 0;
    return S_OK;
  }
  HRESULT Report(uint32_t) override { return S_OK; }
  HRESULT GetSpeed(uint32_t* v) override {
    *v = 0;
    return S_OK;
  }
  HRESULT SetParent(ISpeedLimit*) override { return E_NOTIMPL; }
  HRESULT GetParent(ISpeedLimit**) override { return E_NOTIMPL; }
  std::vector<uint32_t> limits;  // frame thread (the test's)
};

class PlexaDispatchTest : public PlexaTest {
 protected:
  // Starting the engine makes calls on the links as well; they are cleared so that each test sees
  // its own calls alone.
  PlexaDispatchTest() {
    start();
    links_.clear();
  }
  // The plugin host is shared by the whole process, so it is taken back here, also for the host
  // that SpeedLimitTest installs.
  ~PlexaDispatchTest() override { set_engine_plugin_host(nullptr); }

  // The calls of the frame thread once the queued messages ran.
  std::vector<std::string> after_pump() {
    pump();
    return calls();
  }
};

// Each row is one public call and the single links call it must lead to. The share id 0x1234567890
// needs more than 32 bits, so a narrowed field on the way would change the printed 78187493520.
TEST_F(PlexaDispatchTest, MessagesRunTheirRequestsOnTheFrameThread) {
  text_list users({u"ann", u"bob"});
  const struct {
    std::function<HRESULT()> call;
    std::string expected;
  } cases[] = {
      {[&] { return plexa_->GetWebLoginUrl(); },
       "frame: do_get_web_login_url()"},
      {[&] { return plexa_->StopTasksForQuit(); },
       "frame: stop_tasks_for_quit()"},
      {[&] { return plexa_->SetHttpsEnabled(1); },
       "frame: set_https_enabled(true)"},
      {[&] { return plexa_->SetHttpsEnabled(0); },
       "frame: set_https_enabled(false)"},
      {[&] { return plexa_->GetShareList(); }, "frame: do_get_shared_list()"},
      {[&] { return plexa_->AcceptShare(0x1234567890ull, 2); },
       "frame: do_share_accept(78187493520, 2)"},
      {[&] { return plexa_->InviteShare(u"/共享", u"hi", users.get()); },
       "frame: do_share_invite(/共享, hi, [ann bob])"},
      {[&] { return plexa_->SendPhoneCode(u"13800000000"); },
       "frame: do_send_phone_code(13800000000)"},
      {[&] { return plexa_->GetAccountDetails(42); },
       "frame: do_account_details(42)"},
      {[&] { return plexa_->SendPhoneSMS(u"138", 3, u"短信"); },
       "frame: do_send_phone_sms(138, 3, 短信)"},
      {[&] { return plexa_->CreateShareSingleFileExternal(9, 1, u"/a.txt"); },
       "frame: create_share_single_file_external(/a.txt, 9)"},
      // A zero selector makes the folder link and never asks the dispatcher.
      {[&] { return plexa_->CreateShareSingleFileExternal(9, 0, u"/d"); },
       "frame: do_share_folder_link(/d)"},
      {[&] { return plexa_->CloseShareSingleFileExternal(4, 0, u"id7"); },
       "frame: close_share_single_file_external(id7, 4, false)"},
      {[&] { return plexa_->CloseShareSingleFileExternal(4, 0x10000, u"id7"); },
       "frame: close_share_single_file_external(id7, 4, true)"},
      // Always without a captcha address.
      {[&] { return plexa_->GetLoginCaptcha(); },
       "frame: do_get_login_captcha(, 0)"},
  };
  for (const auto& c : cases) {
    // Cleared per row, so that ElementsAre below proves exactly one call for this row.
    links_.clear();
    EXPECT_EQ(c.call(), S_OK);
    // Checked before the pump: a request run directly on the caller's thread would show up here.
    EXPECT_THAT(calls(), IsEmpty()) << "runs only on the frame thread";
    EXPECT_THAT(after_pump(), ElementsAre(c.expected));
  }
  // Every payload of the table must be gone once its message has run; a code missing from
  // carries_payload would leave its record counted.
  EXPECT_EQ(facade::plexa_payload::live_count(), 0);
}

// The password travels as the 16 bytes of its UTF-8 MD5 digest.
TEST_F(PlexaDispatchTest, RegisterPhoneSendsThePasswordDigest) {
  // The fake prints the digest as it received it, so the match also proves that the raw 16 bytes
  // were sent and not a 32-character hex text.
  EXPECT_EQ(plexa_->RegisterPhone(u"138", u"pw", u"6666"), S_OK);
  const std::string digest(
      "\x8f\xe4\xc1\x14\x51\x28\x1c\x09\x4a\x65\x78\xe6\xdd\xbf\x5e\xed", 16);
  EXPECT_THAT(after_pump(), ElementsAre("frame: do_register_phone(138, " +
                                        digest + ", 6666)"));
}

TEST_F(PlexaDispatchTest, ProxyIsSetAtOnceAndTransfersReconnectOnTheFrame) {
  // Value-initialised, so the user and password lengths are zero and both texts come out empty.
  proxy_record record{};
  record.type = 2;
  record.host_length = 9;
  // Copied without a terminator on purpose of the layout: host_length alone tells where the host
  // ends.
  std::memcpy(record.host, "127.0.0.1", 9);
  record.port = 0x10000 + 3128;  // the low 16 bits count
  EXPECT_EQ(plexa_->SetProxyInfo(&record, 0), S_OK);
  // Read back before the pump, which shows that the proxy is in place before the reconnect message
  // runs.
  frame_client::proxy_info now;
  frame_client::get_proxy_info(&now, nullptr);
  EXPECT_EQ(now.type, 2);
  EXPECT_EQ(now.host, "127.0.0.1");
  EXPECT_EQ(now.port, 3128);
  EXPECT_THAT(after_pump(), ElementsAre("frame: reconnect_transfers()"));
  EXPECT_EQ(plexa_->SetProxyInfo(nullptr, 1), E_POINTER);
  // The proxy is process-wide state, so it is put back to the empty one for the tests that follow.
  frame_client::set_proxy_info_for_testing(frame_client::proxy_info());
}

TEST_F(PlexaDispatchTest, UnknownCodesAreIgnored) {
  // The post itself succeeds, since codes are sorted out in the handler and not when queuing. With
  // p1 at 0 there is no payload that could be freed by mistake.
  EXPECT_EQ(plexa_->post_message(99, 0, 0), S_OK);
  EXPECT_EQ(plexa_->post_message(2, 0, 0), S_OK);
  EXPECT_THAT(after_pump(), IsEmpty());
}

// A message the frame drops with the sink (Uninitialize with work queued)
// frees its payload, and a post after that frees it at once.
TEST_F(PlexaDispatchTest, PayloadsOfDroppedMessagesAreFreed) {
  text_list users({u"ann"});
  plexa_->AcceptShare(1, 1);
  plexa_->InviteShare(u"/f", u"t", users.get());
  plexa_->SendPhoneSMS(u"1", 2, u"3");
  // The three records are alive because nothing has been pumped yet; without this check the zero
  // further down could also mean that none had been made.
  EXPECT_EQ(facade::plexa_payload::live_count(), 3);
  // Drops the sink with all three messages still queued, which sends them through discard_message
  // instead of the handler.
  plexa_->Uninitialize();
  EXPECT_EQ(facade::plexa_payload::live_count(), 0);
  // The caller still gets S_OK after the sink is gone; the record is freed inside post_payload.
  EXPECT_EQ(plexa_->AcceptShare(1, 1), S_OK);
  EXPECT_EQ(facade::plexa_payload::live_count(), 0);
  // The two stop calls come from Uninitialize. That no share or SMS call stands beside them shows
  // that the dropped messages were not run.
  EXPECT_THAT(after_pump(), ElementsAre("sync_thread: hash_pool_stop()",
                                        "sync_thread: dispatcher_stop()"));
}

// Gives each direction its own recorder. The two reach the engine by different ways: the download
// limit is published as a service of the plugin host, the upload limit is set in the frame client.
class SpeedLimitTest : public PlexaDispatchTest {
 protected:
  SpeedLimitTest()
      : download_(platform::make_com_object<recording_limit>()),
        upload_(platform::make_com_object<recording_limit>()) {
    env_.host().publish(SID_GlobalDownloadSpeedLimit, download_.get(),
                        ISpeedLimit::iid);
    set_engine_plugin_host(&env_.host());
    frame_client::set_process_upload_speed_limit(upload_.get());
  }
  ~SpeedLimitTest() override {
    // The frame client would otherwise keep this test's recorder as its upload limit after the
    // test; the host is reset by the base fixture.
    frame_client::set_process_upload_speed_limit(nullptr);
  }

  // Reads the setting back. The inner check fails the test when the key is missing, so the 0
  // returned then cannot pass for a stored value.
  int64_t stored(std::string_view key) {
    int64_t value = 0;
    EXPECT_EQ(setting_view::get_int64(&env_.settings(), setting_name::kEnv, key,
                                      &value),
              S_OK);
    return value;
  }

  platform::com_ptr<recording_limit> download_, upload_;
};

// The figure is stored at once (the host builds the download limit from it
// at its next start) and applied on the frame thread.
TEST_F(SpeedLimitTest, KibibytesBecomeBytesWithinTheirBounds) {
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  // The rows sit on both sides of each bound: for downloads 5 * 1024 = 5120 is raised, 20 * 1024 =
  // 20480 meets the floor exactly and 30 * 1024 = 30720 passes unchanged. The upload row 2097152
  // gives 2147483648, which is above the signed 32-bit range but below the ceiling and so must
  // come through as it is.
  const struct {
    bool download;
    int32_t kib;
    // Signed 64 bits against the unsigned 32 of the applied figure: "no limit" is stored as -1 and
    // applied as 0xFFFFFFFF.
    int64_t stored;
    uint32_t applied;
  } cases[] = {
      {true, 5, 20480, 20480},
      {true, 20, 20480, 20480},
      {true, 30, 30720, 30720},
      {true, 0, 20480, 20480},
      {true, -1, -1, 0xFFFFFFFFu},
      {true, kMax, 0xFFFFFFFE, 0xFFFFFFFEu},
      {true, 4194304, 0xFFFFFFFE, 0xFFFFFFFEu},  // 4 GiB/s: no 32-bit wrap
      {false, 5, 10240, 10240},
      {false, 10, 10240, 10240},
      {false, 11, 11264, 11264},
      {false, -1, -1, 0xFFFFFFFFu},
      {false, 2097152, 2147483648, 2147483648u},
      {false, 4194304, 0xFFFFFFFE, 0xFFFFFFFEu},
  };
  for (const auto& c : cases) {
    links_.clear();
    download_->limits.clear();
    upload_->limits.clear();
    const HRESULT hr = c.download ? plexa_->SetDownloadSpeedLimit(c.kib)
                                  : plexa_->SetUploadSpeedLimit(c.kib);
    ASSERT_EQ(hr, S_OK) << c.kib;
    // Checked before the pump, because the setting has to be written by the call itself and not by
    // the frame message.
    EXPECT_EQ(stored(c.download ? setting_name::kUserDownloadSpeedLimit
                                : setting_name::kUserUploadSpeedLimit),
              c.stored)
        << c.kib;
    pump();
    // The pump runs the frame messages; the speed sample is a task of the sync thread, so the test
    // has to wait for that thread too before it looks at the calls.
    sync_barrier();
    EXPECT_THAT(c.download ? download_->limits : upload_->limits,
                ElementsAre(c.applied))
        << c.kib;
    // The other direction must stay untouched, which catches a mix-up of the two settings or
    // message codes.
    EXPECT_THAT(c.download ? upload_->limits : download_->limits, IsEmpty());
    EXPECT_THAT(
        calls(),
        ElementsAre(c.download ? "sync_thread: sample_download_speed(true)"
                               : "sync_thread: sample_upload_speed(true)"));
  }
}

TEST_F(SpeedLimitTest, NegativeLimitsOtherThanNoneAreRefused) {
  // A known figure is stored first, so that a refused call that wrote anyway would be noticed.
  env_.settings().set_number("env", "user_download_speed_limit", 30720);
  // Takes the value next to the allowed -1, one in the middle and the smallest possible, since -1
  // is the one negative number that passes.
  for (int32_t kib : {-2, -1024, std::numeric_limits<int32_t>::min()}) {
    EXPECT_EQ(plexa_->SetDownloadSpeedLimit(kib), E_INVALIDARG);
    EXPECT_EQ(plexa_->SetUploadSpeedLimit(kib), E_INVALIDARG);
  }
  EXPECT_EQ(stored(setting_name::kUserDownloadSpeedLimit), 30720);
  pump();
  sync_barrier();
  // Neither a limit nor a speed sample may follow: the refusal comes before all three steps of the
  // setter.
  EXPECT_THAT(download_->limits, IsEmpty());
  EXPECT_THAT(upload_->limits, IsEmpty());
  EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(SpeedLimitTest, WithoutTheHostsLimitTheFigureStaysStored) {
  // With the host gone the engine has no download limit object to pass the figure to. The call
  // must still succeed, and the recorder must stay empty.
  set_engine_plugin_host(nullptr);
  EXPECT_EQ(plexa_->SetDownloadSpeedLimit(30), S_OK);
  pump();
  EXPECT_EQ(stored(setting_name::kUserDownloadSpeedLimit), 30720);
  EXPECT_THAT(download_->limits, IsEmpty());
}

// ---- Pending cloud deletes ----

TEST_F(PlexaDispatchTest, NothingPendingRaisesTheDeleteEventAtOnce) {
  plexa_->PostPendingCloudDeletes();
  // Looked at before the pump, since the event is raised inside the call and not by a frame
  // message.
  EXPECT_THAT(sink_->events(), ElementsAre("OnDeleteCloudFiles(0)"));
  EXPECT_THAT(after_pump(), IsEmpty());
}

// Only paths inside the sync folder are sent: an empty server path names no
// cloud item. When none is left the request is not sent at all.
TEST_F(PlexaDispatchTest, PendingDeletesAreSentWithServerPathsOnly) {
  // The middle path lies outside the sync folder, so the request must carry the other two, still
  // in their order.
  links_.pending_list = {local("a.txt"), u"/elsewhere/b.txt", local("d")};
  plexa_->PostPendingCloudDeletes();
  EXPECT_THAT(after_pump(),
              ElementsAre("frame: do_delete_node([{root}/a.txt {root}/d])"));
  // While a request is on its way the event must not be raised yet.
  EXPECT_THAT(sink_->events(), IsEmpty());

  links_.clear();
  // The list has an entry but none with a server path, so it must behave exactly like an empty
  // list.
  links_.pending_list = {u"/elsewhere/b.txt"};
  plexa_->PostPendingCloudDeletes();
  EXPECT_THAT(after_pump(), IsEmpty());
  EXPECT_THAT(sink_->events(), ElementsAre("OnDeleteCloudFiles(0)"));
}

TEST_F(PlexaDispatchTest, CommittedDeletesReleaseTheNextList) {
  links_.has_pending_set = true;
  links_.pending_set = {server_path(u"/a"), server_path(u"/b")};
  links_.pending_list = {local("c")};

  // One awaited path and one that nobody waits for: /b remains, so the next list is held back.
  plexa_->OnCommittedDeletes({server_path(u"/a"), server_path(u"/x")});
  EXPECT_THAT(links_.pending_set, ElementsAre(server_path(u"/b")));
  EXPECT_THAT(after_pump(), IsEmpty());

  // The last awaited path empties the set, and this releases the listed c.
  plexa_->OnCommittedDeletes({server_path(u"/b")});
  EXPECT_THAT(links_.pending_set, IsEmpty());
  EXPECT_THAT(after_pump(), ElementsAre("frame: do_delete_node([{root}/c])"));

  // A set that was empty already, or none at all: nothing happens.
  links_.clear();
  plexa_->OnCommittedDeletes({server_path(u"/b")});
  links_.has_pending_set = false;
  plexa_->OnCommittedDeletes({server_path(u"/b")});
  EXPECT_THAT(after_pump(), IsEmpty());
  EXPECT_THAT(sink_->events(), IsEmpty());
}

// The last commit moves on to a list that is empty, so the chain ends with the event instead of
// another delete request.
TEST_F(PlexaDispatchTest, CommittingEverythingWithNothingListedRaisesTheEvent) {
  links_.has_pending_set = true;
  links_.pending_set = {server_path(u"/a")};
  plexa_->OnCommittedDeletes({server_path(u"/a")});
  EXPECT_THAT(sink_->events(), ElementsAre("OnDeleteCloudFiles(0)"));
  EXPECT_THAT(after_pump(), IsEmpty());
}

}  // namespace

}  // namespace engine_test

}  // namespace engine
