// The command transport and the binary report handler on a channel of the
// test's own: what reaches the channel, what the handlers hear, how often a
// command is released, and what cancelling and destroying do.
#include "stat/command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/com_utility/setter.h"
#include "common/dll_factory/setting.h"
#include "interfaces/stat.h"
#include "platform/com/object.h"
#include "stat/report_handler.h"
#include "stat/stat_command.h"
#include "stat/stat_plugin_state.h"
#include "stat/stat_test_util.h"
#include "tests/kit/fake_settings.h"

namespace stat_service {

namespace {

using stat_test::cat;
using stat_test::hex;
using stat_test::lstr;

// A channel that keeps what it is given and reports outcomes when the test
// says so, the way the network proxy's channel does.
class fake_channel : public platform::com_object_root<ICommandChannel> {
 public:
  // The calls are logged in the order they arrive, so a test can check the sequence as well as the
  // fact that each one was made.
  HRESULT Start() override {
    log.push_back("start");
    return S_OK;
  }
  HRESULT Stop() override {
    log.push_back("stop");
    // Stopping drops the references still held, so a Cancel() that came after it would find
    // nothing and return E_UNEXPECTED.
    held.clear();
    return S_OK;
  }
  HRESULT Send(ICommand* c, BOOL urgent) override {
    log.push_back("send" + std::string(urgent ? " urgent" : ""));
    // The list holds its own reference to the command, apart from the creator's one that the
    // handler releases after the outcome.
    held.emplace_back(c);
    return S_OK;
  }
  HRESULT Cancel(ICommand* c) override {
    // Logged before the lookup, so a cancel for a command no longer held shows up in the log too.
    log.push_back("cancel " + std::to_string(index_of(c)));
    auto it = std::find_if(held.begin(), held.end(),
                           [c](const auto& h) { return h.get() == c; });
    if (it == held.end())
      return E_UNEXPECTED;
    held.erase(it);
    return S_OK;
  }
  size_t index_of(ICommand* c) {
    // The position comes from `sent`, which Send() does not fill: a test that wants to read cancel
    // numbers copies the pointers in first. Unlike `held`, it does not shrink on a cancel, so the
    // numbers stay stable.
    for (size_t i = 0; i < sent.size(); ++i)
      if (sent[i] == c)
        return i;
    // Marks a command not listed in `sent`; the tests here send far fewer than 99, so it cannot be
    // taken for a real position.
    return 99;
  }
  // Reports the outcome of the i-th command held: the reply made by the
  // command and decoded from `frame` when there is one.
  void complete(size_t i, int32_t error, const stat_test::bytes& frame = {}) {
    // This reference keeps the command alive through OnCommand(), during which the handler gives
    // up the creator's reference and the list no longer has one.
    platform::com_ptr<ICommand> c = held.at(i);
    // Removed before the outcome is reported, so the next command moves to the front and repeated
    // complete(0, ...) calls walk through the commands in sending order.
    held.erase(held.begin() + static_cast<long>(i));
    platform::com_ptr<ICommand> reply;
    // An empty frame leaves the reply null, which is how a transport error with no answer looks to
    // the handler.
    if (!frame.empty()) {
      c->GetResponse(reply.put());
      if (reply)
        reply->Decode(frame.data(), static_cast<int32_t>(frame.size()));
    }
    // The handler is reached through the command itself, as a real channel has to do it; a command
    // with no handler gives null and its outcome is dropped.
    platform::com_ptr<ICommandEvents> events;
    c->GetEvents(events.put());
    if (events)
      events->OnCommand(error, c.get(), reply.get());
  }
  std::vector<std::string> log;
  std::vector<platform::com_ptr<ICommand>> held;
  std::vector<ICommand*> sent;  // every command ever sent, no reference
};

class fake_proxy : public platform::com_object_root<INetworkProxy> {
 public:
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT SetProxy(proxy_record*) override { return S_OK; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT CreateChannel(int32_t kind,
                        int32_t length,
                        const char* host,
                        uint16_t port,
                        ICommandChannel** out) override {
    target = std::to_string(kind) + " " + std::string(host, length) + ":" +
             std::to_string(port);
    // The proxy keeps one reference and QueryInterface hands the caller another, so a test can
    // still look at the channel after the handler is gone. A second call replaces the channel kept
    // here.
    channel = platform::make_com_object<fake_channel>();
    return channel->QueryInterface(ICommandChannel::iid,
                                   reinterpret_cast<void**>(out));
  }
  std::string target;
  platform::com_ptr<fake_channel> channel;
};

// Counts constructions less destructions: above zero at the end of a test means a reference was
// not released. SetUp() sets it back to zero.
int g_commands_alive = 0;

// A command that counts its live objects.
class counted_command : public stat_command {
 public:
  counted_command() {
    ++g_commands_alive;
    command_id = 1;
  }
  ~counted_command() override { --g_commands_alive; }
  // Replies are real statistics replies, so the frames the tests seal go through the real decoder.
  command* CreateResponse() override { return new cmd_report_statistic_resp(); }

 protected:
  // A recognisable text for the dump test; the encoded body stays empty, with BodySize() and
  // EncodeBody() both giving 0.
  std::string DumpBody() override { return "body\r\n"; }
  uint32_t EncodeBody(uint8_t*, uint32_t) override { return 0; }
  void DecodeBody(const uint8_t*, uint32_t) override {}
  uint32_t BodySize() override { return 0; }
};

class recording_handler : public cmd_tcp_handler {
 public:
  recording_handler() : cmd_tcp_handler("127.0.0.1", 7) {}
  void on_error(int32_t error, command*, command* reply) override {
    // The text records whether a reply object came along, so one comparison checks the hook, the
    // code, the reply and the order of outcomes.
    heard.push_back("error " + std::to_string(error) +
                    (reply ? " with reply" : ""));
  }
  void on_response(command*, command* reply) override {
    heard.push_back(std::string("response") + (reply ? " with reply" : ""));
  }
  std::vector<std::string> heard;
};

class StatTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_ = platform::make_com_object<fake_proxy>();
    // The proxy is state of the whole module, so it must be set before a handler sends, and
    // TearDown() clears it before `proxy_` lets go of the object.
    set_network_proxy(proxy_.get());
    g_commands_alive = 0;
  }
  void TearDown() override { set_network_proxy(nullptr); }
  // Usable only once a sender has asked the proxy for a channel; until then the pointer behind it
  // is null.
  fake_channel& channel() { return *proxy_->channel; }

  stat_test::test_service_ini ini_;
  platform::com_ptr<fake_proxy> proxy_;
};

TEST_F(StatTransport, EachOutcomeIsHeardOnceAndReleasesItsCommandOnce) {
  auto* handler = new recording_handler();
  handler->send(new counted_command());
  handler->send(new counted_command());
  handler->send(new counted_command());
  EXPECT_EQ(proxy_->target, "0 127.0.0.1:7");
  EXPECT_EQ(channel().log,
            (std::vector<std::string>{"start", "send", "send", "send"}));
  EXPECT_EQ(handler->outstanding_count(), 3u);
  EXPECT_EQ(g_commands_alive, 3);

  const auto reply =
      stat_test::seal(101, 1, cat({hex("00000000 0000 0200"), lstr("de")}));
  // The first command succeeds with a decoded reply and the second fails without one. Each call
  // takes the front of the list, so index 0 is a different command each time.
  channel().complete(0, 0, reply);
  channel().complete(0, 10054);
  // An outcome the channel gives twice for one command is not taken twice.
  ICommand* third = channel().held.at(0).get();
  // The test's own reference keeps the third command valid after its outcome, so that the outcome
  // can be reported again below.
  third->AddRef();
  channel().complete(0, 0, reply);
  platform::com_ptr<ICommandEvents> events;
  third->GetEvents(events.put());
  // By now the command has left the outstanding list, so this repeat must neither reach a hook nor
  // release the creator's reference again. A second release would bring the live count below to 0
  // instead of 1.
  events->OnCommand(0, third, nullptr);
  EXPECT_EQ(handler->heard,
            (std::vector<std::string>{"response with reply", "error 10054",
                                      "response with reply"}));
  EXPECT_EQ(handler->outstanding_count(), 0u);
  // The creator's reference went once each; the test's own is the last.
  EXPECT_EQ(g_commands_alive, 1);
  third->Release();
  EXPECT_EQ(g_commands_alive, 0);
  // The events pointer refers to the handler, so it must let go before the handler is deleted.
  events.reset();
  delete handler;
}

TEST_F(StatTransport, DestroyingTheHandlerCancelsBeforeItStopsTheChannel) {
  auto* handler = new recording_handler();
  handler->send(new counted_command());
  handler->send(new counted_command());
  // Records the sending order without references, so that Cancel() can log positions and the live
  // count is not disturbed.
  for (auto& c : channel().held)
    channel().sent.push_back(c.get());
  platform::com_ptr<fake_channel> keep = proxy_->channel;
  delete handler;
  // Cancels come in sending order and before the stop. The empty list and zero live objects then
  // show that both the channel's and the creator's references are gone.
  EXPECT_EQ(keep->log,
            (std::vector<std::string>{"start", "send", "send", "cancel 0",
                                      "cancel 1", "stop"}));
  EXPECT_TRUE(keep->held.empty());
  EXPECT_EQ(g_commands_alive, 0);
}

TEST_F(StatTransport, WithoutANetworkProxyTheCommandFailsAtOnce) {
  // Taken away before the handler exists, so its sender can find no service.
  set_network_proxy(nullptr);
  auto* handler = new recording_handler();
  handler->send(new counted_command());
  // Checked right after send() with nothing completing a command in between: the failure, the
  // removal from the outstanding list and the release all happen inside send().
  EXPECT_EQ(handler->heard,
            (std::vector<std::string>{
                "error " + std::to_string(command_error_no_channel)}));
  EXPECT_EQ(handler->outstanding_count(), 0u);
  EXPECT_EQ(g_commands_alive, 0);
  delete handler;
}

TEST_F(StatTransport, CommandFaces) {
  auto c = new counted_command();
  ICommand* face = c;
  void* other = nullptr;
  EXPECT_EQ(face->QueryInterface(ICommandEvents::iid, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  platform::com_ptr<ICommandEvents> events;
  EXPECT_EQ(face->GetEvents(events.put()), E_FAIL);  // no handler yet
  EXPECT_EQ(events.get(), nullptr);
  std::string dump;
  {
    CStringSetter setter(dump);
    EXPECT_EQ(face->Dump(&setter), S_OK);
  }
  // DumpBody() supplies one CR LF; the second is added around the body by the base class.
  EXPECT_NE(dump.find("Parameters: \nbody\r\n\r\n"), std::string::npos);
  c->Release();

  auto reply = new cmd_report_statistic_resp();
  platform::com_ptr<ICommand> none;
  // A reply has no reply of its own, so the request is refused and the output pointer stays null.
  EXPECT_EQ(static_cast<ICommand*>(reply)->GetResponse(none.put()), E_FAIL);
  EXPECT_EQ(none.get(), nullptr);
  reply->Release();
}

// The statistics service's callbacks as the report handler calls them.
class recording_delivery : public delivery_center {
 public:
  void deliver(IStatObject* source,
               const GUID& id,
               int32_t result,
               const std::string& text) override {
    // The sources are small made-up addresses, so their low four bits are the number itself:
    // source 1 with key 10, result 0 and text "de" reads "1 10 0 de".
    heard.push_back(std::to_string(reinterpret_cast<uintptr_t>(source) & 0xF) +
                    " " + std::to_string(batch_key(id)) + " " +
                    std::to_string(result) + " " + text);
  }
  void on_batch_done(IStatObject*, const GUID&, int32_t) override {}
  std::vector<std::string> heard;
};

// Sources are only compared by address here.
IStatObject* source(uintptr_t n) {
  // No object lies behind the pointer, so code under test may compare it and pass it on but must
  // not call through it.
  return reinterpret_cast<IStatObject*>(n);
}

TEST_F(StatTransport, ReportHandlerBringsAnswersBackToTheirSources) {
  // The settings and the peer identity must be in place before the reports are made, since the
  // commands are expected to carry them. Both are global to the module and are undone at the end
  // of the test.
  auto settings = platform::make_com_object<test_kit::fake_settings>();
  settings->set_number("env", "product_flag", 3);
  settings->set_text("env", "partner_id", "partner");
  settings->set_text("env", "vexal_version", "9.9");
  dll_factory::setting::Create(settings.get());
  set_peer_identity("00112233445566778899AABBCCDDEEFF");
  recording_delivery delivery;
  auto* handler = new report_handler("127.0.0.1", 7);
  auto report = [&](uintptr_t src, uint32_t key) {
    handler->report(source(src), batch_identifier(key), "module", "record",
                    "d1:ai1ee", &delivery);
  };
  report(1, 10);  // answered
  report(2, 20);  // cancelled
  report(2, 20);  // cancelled, the same identifier again
  report(3, 30);  // a reply of another command
  report(4, 40);  // a transport error
  report(5, 50);  // cancelled, then a transport error
  EXPECT_EQ(handler->pending_count(), 6u);

  // What the first command carries.
  auto* first = dynamic_cast<cmd_report_statistic*>(
      command::from(channel().held.at(0).get()));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->peer_id, "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(first->product_flag, 3u);
  EXPECT_EQ(first->partner_id, "partner");
  EXPECT_EQ(first->vexal_version, "9.9");
  EXPECT_EQ(first->module_name, "module");
  EXPECT_EQ(first->stat_data_name, "record");
  EXPECT_EQ(first->stat_data, "d1:ai1ee");

  // One cancel covers both reports of source 2. The channel goes on holding the cancelled
  // commands, so six outcomes still follow.
  handler->cancel(source(2));
  handler->cancel(source(5));
  // The command id is written low byte first, so id 2 is 0200; any other argument gives id 1, a
  // reply of the wrong command.
  const auto answer = [](uint16_t id, const std::string& text) {
    return stat_test::seal(101, 1,
                           cat({hex("00000000 0000"),
                                hex(id == 2 ? "0200" : "0100"), lstr(text)}));
  };
  // The six outcomes come in the order of the reports. Source 1 gets its text, both outcomes of
  // source 2 are silent, source 3 hears nothing because the reply has the wrong id, source 4 gets
  // error 10061, and source 5 is silent because it was cancelled.
  channel().complete(0, 0, answer(2, "de"));
  channel().complete(0, 0, answer(2, "de"));
  channel().complete(0, 0, answer(2, "de"));
  channel().complete(0, 0, answer(1, "d1:xi1ee"));
  channel().complete(0, 10061);
  channel().complete(0, 10061);
  // The error entry ends in a space because its text is empty. Every report leaves the pending
  // list, including those whose source heard nothing.
  EXPECT_EQ(delivery.heard,
            (std::vector<std::string>{"1 10 0 de", "4 40 10061 "}));
  EXPECT_EQ(handler->pending_count(), 0u);
  delete handler;
  dll_factory::setting::Destroy();
  set_peer_identity("");
}

TEST_F(StatTransport, ReportWithoutAChannelFailsToItsSource) {
  set_network_proxy(nullptr);
  recording_delivery delivery;
  auto* handler = new report_handler("127.0.0.1", 7);
  handler->report(source(6), batch_identifier(60), "m", "r", "", &delivery);
  // The failure reaches the source before report() returns, with the no-channel code and an empty
  // text.
  EXPECT_EQ(delivery.heard,
            (std::vector<std::string>{
                "6 60 " + std::to_string(command_error_no_channel) + " "}));
  EXPECT_EQ(handler->pending_count(), 0u);
  delete handler;
}

}  // namespace

}  // namespace stat_service
