// The track reporter on the manual frame and clock: the request and body it
// builds (written out by hand here), the order in which waiting requests
// leave, what each answer does to the batch, and the reply time-out. The
// channel itself is replaced: requests are recorded, replies and errors are
// handed to the reporter as the channel would hand them.
#include "stat/http_report_handler.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/whole_file.h"
#include "platform/sysinfo/sysinfo.h"
#include "stat/stat_plugin_state.h"
#include "stat/stat_test_util.h"
#include "common/dll_factory/frame_env_test_util.h"

namespace stat_service {

namespace {

namespace fs = std::filesystem;

// EVP_EncodeBlock writes 4 characters for each 3 input bytes, rounded up, and a closing NUL: 4
// bytes need 4 * 2 + 1 = 9, and n = 8 then cuts the NUL off.
std::string base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(in.data()),
                      static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string md5_hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : stat_test::md5(stat_test::text_bytes(text))) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Requests are recorded instead of sent; the channel counts as busy until
// the reporter resets it.
class recording_reporter : public http_report_handler {
 public:
  recording_reporter() : http_report_handler("127.0.0.1", 8080) {}
  ~recording_reporter() override = default;
  void reply(const std::string& body) {
    // Calls the reporter directly on the test's thread, so the outcome and the next queued request
    // are recorded by the time reply returns.
    handle_response(reinterpret_cast<const uint8_t*>(body.data()),
                    static_cast<uint32_t>(body.size()));
  }
  bool busy() const { return status() != status_idle; }
  std::vector<std::string> sent;

 protected:
  void transmit(std::string request) override {
    sent.push_back(std::move(request));
    // Makes send_batch see a busy channel and stack what follows; left idle, each request would go
    // out at once.
    _status = status_sending;
  }
};

class recording_delivery : public delivery_center {
 public:
  void deliver(IStatObject*,
               const GUID&,
               int32_t,
               const std::string&) override {}
  void on_batch_done(IStatObject* source,
                     const GUID& id,
                     int32_t result) override {
    EXPECT_EQ(source, nullptr);
    // An outcome is kept as "key:result", the key being the number send() made the identifier
    // from: batch 7 timing out gives "7:258".
    done.push_back(std::to_string(batch_key(id)) + ":" +
                   std::to_string(result));
  }
  std::vector<std::string> done;
};

stat_record record(const std::string& event,
                   const std::string& properties = "",
                   const std::string& userid = "",
                   int64_t time = 1) {
  stat_record r;
  r.userid = userid;
  r.event = event;
  r.properties = properties;
  r.time = time;
  return r;
}

class StatReporter : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stat_test::test_folder() / "root";
    // System facts are read from this folder and not from the real machine, so the expected
    // document can be written out in full: the PRETTY_NAME text ends up in "os", sys_vendor in
    // "manufacturer", and "6.1.0-18-amd64" with "#1" in the "6.1.0 #1" of "os_version".
    const std::pair<const char*, const char*> files[] = {
        {"etc/os-release", "PRETTY_NAME=\"Debian 12\"\n"},
        {"sys/class/dmi/id/sys_vendor", "Maker\n"},
        {"proc/sys/kernel/osrelease", "6.1.0-18-amd64\n"},
        {"proc/sys/kernel/version", "#1\n"},
    };
    for (const auto& [path, text] : files) {
      fs::create_directories((root_ / path).parent_path());
      ASSERT_TRUE(platform::write_file_atomic((root_ / path).string(), text));
    }
    platform::set_sysinfo_root(root_.string());
    env_.settings().set_text("env", "Channel", "10086");
    env_.settings().set_number("env", "screen_width", 1920);
    env_.settings().set_number("env", "screen_height", 1080);
    // Made last: its constructor already reads the OS name, the manufacturer and the screen size,
    // so the folder and the settings must be in place.
    reporter_ = std::make_unique<recording_reporter>();
  }
  void TearDown() override {
    // Members are destroyed in reverse order, which would end delivery_ before the reporter that
    // points to it; releasing the reporter here turns that round.
    reporter_.reset();
    platform::set_sysinfo_root("");
  }
  void send(uint32_t key, const stat_batch& batch) {
    reporter_->send_batch(batch_identifier(key), batch, &delivery_);
  }

  dll_factory::frame_env env_;
  stat_test::test_service_ini ini_;
  fs::path root_;
  std::unique_ptr<recording_reporter> reporter_;
  recording_delivery delivery_;
};

TEST_F(StatReporter, RequestAndBodyAsWrittenByHand) {
  EXPECT_EQ(reporter_->make_body({record("E1001")}), "");  // not started
  reporter_->start();
  // The text ends in a blank because "os_version" is os and the version text joined with nothing
  // between: "Debian 12 64-bit " + "6.1.0 #1".
  const std::string os =
      sizeof(void*) == 8 ? "Debian 12 64-bit " : "Debian 12 32-bit ";
  // "b" stands before "a" in the properties, so a parser that sorts keys would fail the
  // comparison. The second record has no properties and keeps "" as a text.
  const std::string document =
      "[{\"api_version\":\"1\",\"app_key\":\"test-app-key\",\"device_id\":\"" +
      md5_hex("FFFFFFFFFFFF") +
      "\",\"app_id\":2,\"channel_id\":\"10086\",\"platform_id\":1,"
      "\"app_version\":\"\",\"os\":\"" +
      os + "\",\"os_version\":\"" + os +
      "6.1.0 #1\",\"manufacturer\":\"Maker\",\"screen_width\":1920,"
      "\"screen_height\":1080,\"signal\":\"None\",\"hardware_version\":"
      "\"None\",\"user_id\":\"42\",\"events\":["
      "{\"event\":\"E1001\",\"time\":1704067200123,\"properties\":"
      "{\"b\":1,\"a\":\"x\"}},"
      "{\"event\":\"E1002\",\"time\":1704067200456,\"properties\":\"\"}]}]";
  const std::string t = "1704067200";
  const std::string data = base64(document);
  const std::string body = "t=" + t + "&data=" + data +
                           "&sign=" + md5_hex(t + data + "test-app-secret");
  const stat_batch batch = {
      record("E1001", "{\"b\":1,\"a\":\"x\"}", "42", 1704067200123),
      record("E1002", "", "", 1704067200456)};
  EXPECT_EQ(reporter_->make_body(batch), body);
  EXPECT_EQ(reporter_->make_document(batch), document);

  send(3, batch);
  ASSERT_EQ(reporter_->sent.size(), 1u);
  const std::string& request = reporter_->sent[0];
  EXPECT_EQ(request.rfind("POST /track HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n"),
            std::string::npos)
      << request;
  EXPECT_EQ(request.find("Content-Length: 0"), std::string::npos);
  ASSERT_GE(request.size(), body.size());
  EXPECT_EQ(request.substr(request.size() - body.size()), body);
  // The first blank line ends the header, and its 4 bytes are followed at once by the body, so
  // Content-Length covers exactly what comes after.
  EXPECT_EQ(request.find("\r\n\r\n") + 4, request.size() - body.size());
}

TEST_F(StatReporter, UserIdAndProperties) {
  reporter_->start();
  struct row {
    const char* name;
    std::vector<std::string> userids;
    std::string user_id;
  };
  // In "none: the last one's", "0" is taken and then replaced by "", since neither stops the
  // search; in the last row "" gives way to "0" the same way.
  const row rows[] = {
      {"empty batch", {}, "0"},
      {"first neither empty nor 0", {"", "0", "7", "8"}, "7"},
      {"none: the last one's", {"0", ""}, ""},
      {"none: the last one's 0", {"", "0"}, "0"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    stat_batch batch;
    for (const std::string& u : r.userids)
      batch.push_back(record("E1", "", u));
    const auto doc = nlohmann::json::parse(reporter_->make_document(batch));
    EXPECT_EQ(doc.at(0).at("user_id"), r.user_id);
    EXPECT_EQ(doc.at(0).at("events").size(), r.userids.size());
  }
  // Properties: "" stays a text; an object is kept as it was; a record whose
  // properties are not an object is left out.
  const auto doc = nlohmann::json::parse(reporter_->make_document(
      {record("A", ""), record("B", "[1]"), record("C", "{broken"),
       record("D", "{}"), record("E", "\"text\"")}));
  const auto& events = doc.at(0).at("events");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("event"), "A");
  EXPECT_EQ(events[0].at("properties"), "");
  EXPECT_EQ(events[1].at("event"), "D");
  // "{}" is not an empty text, so it passes as an object and is not turned into "".
  EXPECT_TRUE(events[1].at("properties").is_object());
}

TEST_F(StatReporter, WaitingRequestsLeaveNewestFirstOnePerReply) {
  reporter_->start();
  send(1, {record("E1")});
  send(2, {record("E2")});
  send(3, {record("E3")});
  send(4, {record("E4")});
  ASSERT_EQ(reporter_->sent.size(), 1u);
  EXPECT_EQ(reporter_->queued_count(), 3u);
  auto event_of = [](const std::string& request) {
    // 6 is the length of "&data="; the Base64 text runs up to "&sign=", which cannot occur inside
    // it, as '&' is not a Base64 character.
    const size_t at = request.find("&data=") + 6;
    const std::string data = request.substr(at, request.find("&sign=") - at);
    std::string json(data.size(), '\0');
    // EVP_DecodeBlock counts padding as data: 8 characters give n = 6 even when they end in "==",
    // leaving two zero bytes that the JSON parser would reject.
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(json.data()),
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
    json.resize(static_cast<size_t>(n));
    json.erase(json.find_last_of(']') + 1);  // the decoder's zero padding
    return nlohmann::json::parse(json)
        .at(0)
        .at("events")
        .at(0)
        .at("event")
        .get<std::string>();
  };
  // Reply 1 answers E1 and releases E4, reply 2 releases E3, reply 3 releases E2; reply 4 answers
  // E2 and finds nothing waiting, which leaves the channel idle.
  for (int i = 0; i < 4; ++i)
    reporter_->reply("{\"code\":\"0\"}");
  std::vector<std::string> order;
  for (const std::string& r : reporter_->sent)
    order.push_back(event_of(r));
  EXPECT_EQ(order, (std::vector<std::string>{"E1", "E4", "E3", "E2"}));
  EXPECT_EQ(delivery_.done,
            (std::vector<std::string>{"1:0", "4:0", "3:0", "2:0"}));
  EXPECT_FALSE(reporter_->busy());
}

TEST_F(StatReporter, AnswersAndErrors) {
  reporter_->start();
  struct row {
    const char* name;
    std::function<void(recording_reporter&)> outcome;
    std::vector<std::string> done;
  };
  const row rows[] = {
      {"code 0 confirms",
       [](auto& r) { r.reply("{\"code\":\"0\"}"); },
       {"9:0"}},
      {"code 101 fails",
       [](auto& r) { r.reply("{\"code\":\"101\",\"msg\":\"later\"}"); },
       {"9:101"}},
      {"code 5 leaves it in flight",
       [](auto& r) { r.reply("{\"code\":\"5\"}"); },
       {}},
      {"a number is not a code",
       [](auto& r) { r.reply("{\"code\":0}"); },
       {"9:104"}},
      {"not a decimal code",
       [](auto& r) { r.reply("{\"code\":\"ok\"}"); },
       {"9:104"}},
      {"not JSON", [](auto& r) { r.reply("<html>"); }, {"9:104"}},
      {"no code", [](auto& r) { r.reply("{}"); }, {"9:104"}},
      {"nested past the reader's limit",
       [](auto& r) {
         // Valid but for its 100 nested arrays: the code "0" alone would confirm, so the 104 comes
         // from the depth.
         r.reply("{\"code\":\"0\",\"x\":" + std::string(100, '[') +
                 std::string(100, ']') + "}");
       },
       {"9:104"}},
      {"network error",
       [](auto& r) { r.handle_network_error(103, 10054); },
       {"9:103"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // One reporter serves all rows, so each row must leave the channel idle, or the next batch
    // would be stacked instead of sent.
    delivery_.done.clear();
    send(9, {record("E1")});
    ASSERT_TRUE(reporter_->busy());
    r.outcome(*reporter_);
    EXPECT_EQ(delivery_.done, r.done);
    EXPECT_FALSE(reporter_->busy());
    // The reply timer went with the outcome.
    env_.frame().advance(kReplyTimeoutMs);
    // A timer still armed would have fired by now and added "9:258".
    EXPECT_EQ(delivery_.done, r.done);
  }
}

TEST_F(StatReporter, NoReplyWithinThirtySecondsFails) {
  reporter_->start();
  send(7, {record("E1")});
  send(8, {record("E2")});  // waits
  // One millisecond short of the limit nothing may be reported; the next one reaches 30000 and
  // fails batch 7.
  env_.frame().advance(kReplyTimeoutMs - 1);
  EXPECT_TRUE(delivery_.done.empty());
  env_.frame().advance(1);
  EXPECT_EQ(delivery_.done, (std::vector<std::string>{"7:258"}));
  EXPECT_FALSE(reporter_->busy());
  // The waiting request stays until a later request is answered.
  EXPECT_EQ(reporter_->queued_count(), 1u);
  // Still only batch 7: the time-out, unlike a reply, does not release a waiting request.
  EXPECT_EQ(reporter_->sent.size(), 1u);
  send(10, {record("E3")});
  reporter_->reply("{\"code\":\"0\"}");
  // Batch 10 found the channel idle and went out ahead of the waiting 8; its reply then released
  // 8, making 7, 10 and 8 the three sent. Batch 8 is now in flight, so it has no outcome yet.
  EXPECT_EQ(reporter_->sent.size(), 3u);
  EXPECT_EQ(reporter_->queued_count(), 0u);
  EXPECT_EQ(delivery_.done, (std::vector<std::string>{"7:258", "10:0"}));
}

}  // namespace

}  // namespace stat_service
