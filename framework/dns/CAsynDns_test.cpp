/*
 * Runs Resolve end to end: a test hands an operation to it on a frame thread, waits until the
 * recording sink has seen the completion, then reads the result object hung on that operation.
 * Three tests share a fixture that adds a frame thread, a sink and a lookup object to the running
 * DNS client. The last one starts a whole frame instead and obtains the lookup object through
 * CreateDns. References are counted by hand, so a test releases the operations it made.
 */
#include "framework/dns/CAsynDns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "common/com_utility/setter.h"
#include "framework/core/CAsynFrame.h"
#include "framework/core/frame_test_util.h"
#include "framework/dns/dns_client_fixture.h"

namespace framework {

namespace {

using dns_test::DnsClient;

class AsynDns : public DnsClient {
 protected:
  // The base goes first, so the client is already running when the frame and the lookup object are
  // made.
  void SetUp() override {
    DnsClient::SetUp();
    frame_ = std::make_unique<frame_test::frame_thread>();
    sink_ = new frame_test::recording_sink(frame_->manager.get());
    sink_->AddRef();
    IAsynDns* dns = nullptr;
    ASSERT_EQ(CAsynDns::create(&frame_->registry, &dns), S_OK);
    // The reference that create returned moves into dns_ with the cast, so there is no AddRef here
    // and one Release in TearDown.
    dns_ = static_cast<IAsynDnsResolve*>(dns);
  }
  // Undoes SetUp in reverse: the lookup object and the sink were built on the frame's registry and
  // manager, so they go before the frame, and the client stops last.
  void TearDown() override {
    dns_->Release();
    sink_->Release();
    frame_.reset();
    DnsClient::TearDown();
  }

  // A fresh usable operation of the sink (one reference for the caller).
  CAsynIoOperation* operation() {
    CAsynIoOperation* op = CAsynIoOperation::create(&frame_->registry, sink_);
    // Setting the user data is what makes the operation usable; without it Resolve answers
    // E_INVALIDARG.
    op->SetUserData(7);
    return op;
  }
  // Resolve is refused off the frame thread, so the call is carried there and its code brought
  // back; E_FAIL remains if the call never ran.
  HRESULT resolve(IAsynIoOperation* op, int32_t length, const char* host) {
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(frame_->run([&] { hr = dns_->Resolve(op, length, host); }));
    return hr;
  }
  // The result object of a completed operation.
  platform::com_ptr<IAsynDnsResult> result_of(IAsynIoOperation* op) {
    IUnknown* object = nullptr;
    op->GetResultObject(&object);
    IAsynDnsResult* r = nullptr;
    if (object) {
      object->QueryInterface(IAsynDnsResult::iid, reinterpret_cast<void**>(&r));
      object->Release();
    }
    // The com_ptr holds a reference of its own, so the one from QueryInterface is dropped next.
    // Without a result object the pointer returned is null.
    platform::com_ptr<IAsynDnsResult> p(r);
    if (r)
      r->Release();
    return p;
  }

  std::unique_ptr<frame_test::frame_thread> frame_;
  frame_test::recording_sink* sink_ = nullptr;
  IAsynDnsResolve* dns_ = nullptr;
};

TEST_F(AsynDns, ResolveRefusesBadCalls) {
  CAsynIoOperation* op = operation();
  CAsynIoOperation* unused = CAsynIoOperation::create(&frame_->registry, sink_);
  EXPECT_EQ(dns_->Resolve(op, 8, "10.0.0.1"), E_ACCESSDENIED);  // off frame
  struct row {
    IAsynIoOperation* op;
    int32_t length;
    const char* host;
  } rows[] = {
      {nullptr, 8, "10.0.0.1"},
      {unused, 8, "10.0.0.1"},  // user data never set
      {op, 0, "10.0.0.1"},
      {op, 8, nullptr},
  };
  for (const auto& r : rows)
    EXPECT_EQ(resolve(r.op, r.length, r.host), E_INVALIDARG) << r.length;
  // A refused call must leave no trace: no layer pushed and nothing pending, so the same operation
  // can be used below.
  EXPECT_EQ(op->stage_count(), 0u);
  EXPECT_FALSE(op->record()->is_pending());

  // A lookup in flight makes the operation busy; a second Resolve leaves it
  // untouched.
  EXPECT_EQ(resolve(op, 12, "held.example"), S_OK);
  // Once the server has the query, the lookup is surely in flight; no answer was set up for this
  // name.
  ASSERT_TRUE(server_.wait_queries(1));
  EXPECT_EQ(op->stage_count(), 1u);
  // These arguments are valid on an idle operation, so only the busy state can cause the refusal.
  EXPECT_EQ(resolve(op, 8, "10.0.0.1"), E_INVALIDARG);
  EXPECT_EQ(op->stage_count(), 1u);
  EXPECT_EQ(op->record()->kind(), asyn_io_kind_dns_lookup);

  // Stopping the client completes it with status 2 on the frame thread.
  dns_stop();
  ASSERT_TRUE(sink_->wait_for(1));
  EXPECT_EQ(sink_->seen()[0].error, dns_status_stopped);
  EXPECT_TRUE(sink_->seen()[0].on_frame);
  dns_start();
  op->Release();
  unused->Release();
}

TEST_F(AsynDns, LiteralAddressFillsTheResult) {
  CAsynIoOperation* op = operation();
  // Only `length` bytes of the host count.
  EXPECT_EQ(resolve(op, 8, "10.0.0.1XYZ"), S_OK);
  ASSERT_TRUE(sink_->wait_for(1));
  EXPECT_EQ(sink_->seen()[0].error, 0);
  auto result = result_of(op);
  ASSERT_TRUE(result);
  // Starting from -1 shows that GetResult really wrote the 0 and the 1.
  int32_t error = -1, count = -1;
  EXPECT_EQ(result->GetResult(&error, &count), S_OK);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(result->GetResult(nullptr, nullptr), S_OK);
  uint32_t address = 0;
  EXPECT_EQ(result->GetAddress(0, &address), S_OK);
  // inet_addr gives network byte order, so this also fixes the byte order of GetAddress.
  EXPECT_EQ(address, inet_addr("10.0.0.1"));
  // With one address, index 1 is the first one out of range.
  EXPECT_EQ(result->GetAddress(1, &address), E_INVALIDARG);
  EXPECT_EQ(result->GetAddress(0, nullptr), E_INVALIDARG);
  std::string host;
  CStringSetter setter(host);
  EXPECT_EQ(result->GetHostName(&setter), S_OK);
  EXPECT_EQ(host, "10.0.0.1");
  EXPECT_EQ(result->GetHostName(nullptr), E_INVALIDARG);
  // The layer pushed by Resolve is gone again after completion.
  EXPECT_EQ(op->stage_count(), 0u);
  op->Release();
}

TEST_F(AsynDns, NamesCompleteOnTheFrameThreadWithTheirStatus) {
  server_.answer("async.example", {"10.11.0.1", "10.11.0.2"});
  server_.nxdomain("nowhere.example");
  CAsynIoOperation* good = operation();
  CAsynIoOperation* bad = operation();
  EXPECT_EQ(resolve(good, 13, "async.example"), S_OK);
  EXPECT_EQ(resolve(bad, 15, "nowhere.example"), S_OK);
  ASSERT_TRUE(sink_->wait_for(2));
  // The two lookups may end in either order, so each completion is matched by its operation, not
  // by its position.
  for (const auto& c : sink_->seen()) {
    EXPECT_TRUE(c.on_frame);
    int32_t count = -1;
    result_of(c.op)->GetResult(nullptr, &count);
    if (c.op == static_cast<IAsynIoOperation*>(good)) {
      EXPECT_EQ(c.error, dns_status_resolved);
      EXPECT_EQ(count, 2);
    } else {
      EXPECT_EQ(c.error, dns_status_failed);
      EXPECT_EQ(count, 0);
    }
  }
  // Index 1 must be the second address the server gave, so the order of the answer is kept.
  uint32_t second = 0;
  result_of(good)->GetAddress(1, &second);
  EXPECT_EQ(second, inet_addr("10.11.0.2"));
  good->Release();
  bad->Release();
}

TEST(AsynDnsFrame, FrameSlot25MakesLookupObjects) {
  auto frame = platform::make_com_object<CAsynFrame>();
  IAsynFrame* itf = static_cast<IAsynFrame3*>(frame.get());
  auto runner = platform::make_com_object<frame_test::message_runner>();
  ASSERT_EQ(frame->Start(0, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(itf->AdviseMessage(runner.get()), S_OK);
  auto on_frame = [&](std::function<void()> fn) {
    frame_test::run_on_frame(itf, runner.get(), std::move(fn));
  };
  auto* sink = new frame_test::recording_sink(frame->registry()->io_manager);
  sink->AddRef();

  IAsynDns* dns = nullptr;
  // This runs on the test's own thread, so the call is refused and the out pointer stays null.
  EXPECT_EQ(itf->CreateDns(&dns), E_ACCESSDENIED);
  EXPECT_EQ(dns, nullptr);
  IAsynIoOperation* op = nullptr;
  on_frame([&] {
    EXPECT_EQ(itf->CreateDns(nullptr), E_INVALIDARG);
    // A failed ASSERT inside the lambda leaves only the lambda, not the test.
    ASSERT_EQ(itf->CreateDns(&dns), S_OK);
    IAsynDns* same = nullptr;
    EXPECT_EQ(
        dns->QueryInterface(IAsynDns::iid, reinterpret_cast<void**>(&same)),
        S_OK);
    EXPECT_EQ(same, dns);
    same->Release();
    ASSERT_EQ(itf->CreateAsynIoOperation(sink, &op), S_OK);
    op->SetUserData(1);
    EXPECT_EQ(static_cast<IAsynDnsResolve*>(dns)->Resolve(op, 9, "127.0.0.1"),
              S_OK);
  });
  // The wait stays outside on_frame because the completion itself needs the frame thread.
  ASSERT_TRUE(sink->wait_for(1));
  EXPECT_EQ(sink->seen()[0].error, 0);
  IUnknown* object = nullptr;
  op->GetResultObject(&object);
  IAsynDnsResult* result = nullptr;
  ASSERT_EQ(object->QueryInterface(IAsynDnsResult::iid,
                                   reinterpret_cast<void**>(&result)),
            S_OK);
  uint32_t address = 0;
  EXPECT_EQ(result->GetAddress(0, &address), S_OK);
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
  result->Release();
  object->Release();
  op->Release();
  dns->Release();
  itf->UnadviseMessage(runner.get());
  frame->Stop();
  sink->Release();
}

}  // namespace

}  // namespace framework
