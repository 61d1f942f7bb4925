/*
 * Runs real frames through their public slots and checks answers, threads, order and object
 * lifetimes. Most tests share a fixture that starts a frame with its own thread; the later ones
 * build their own frame to use a fake clock, UI-thread mode or a frame that isn't started. Sinks
 * record what reaches them, and a runner sink executes closures on the frame thread. An empty
 * closure sent this way acts as a barrier behind earlier messages, while a blocking closure holds
 * the frame thread so that messages stay pending until the test lets go.
 */
#include "framework/core/CAsynFrame.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/com_utility/setter.h"
#include "framework/core/frame_test_util.h"
#include "platform/alloc/blockheap.h"
#include "platform/sync/event.h"
#include "tests/kit/eventually.h"
#include "tests/kit/fake_clock.h"

namespace framework {

namespace {

using frame_test::kWait;
using frame_test::recording_sink;
using platform::com_ptr;
using test_kit::eventually;

// A message sink that records what reaches it; a message whose first
// parameter is a std::function<void()>* runs it.
class message_sink : public platform::com_object_root<IAsynMessageEvents> {
 public:
  explicit message_sink(IAsynFrame* f) : frame(f) {}
  HRESULT OnMessage(uint32_t id, uintptr_t first, uintptr_t) override {
    // The closure runs without the sink's lock and leaves no trace in delivered, so it may take as
    // long as it likes or send further messages.
    if (id == kRun) {
      (*reinterpret_cast<std::function<void()>*>(first))();
      return S_OK;
    }
    std::lock_guard<std::mutex> g(lock);
    delivered.push_back(id);
    on_frame.push_back(frame->IsInAsynFrameThread() == S_OK);
    return S_OK;
  }
  HRESULT OnMessageDiscarded(uint32_t id, uintptr_t, uintptr_t) override {
    std::lock_guard<std::mutex> g(lock);
    discarded.push_back(id);
    // Runs with the sink's lock held, and that lock isn't recursive: the callback must not call
    // got() or cause another message to be recorded on this sink.
    if (on_discard)
      on_discard(id);
    return S_OK;
  }
  std::vector<uint32_t> got() {
    std::lock_guard<std::mutex> g(lock);
    return delivered;
  }
  // Reserved for closures. A test that sent this id with an ordinary first parameter would have it
  // called as a function.
  static constexpr uint32_t kRun = 0xFFFF;
  // Not counted: the frame has to outlive the sink's last callback.
  IAsynFrame* frame;
  std::mutex lock;
  std::vector<uint32_t> delivered, discarded;
  std::vector<bool> on_frame;
  std::function<void(uint32_t)> on_discard;
};

class frame_events : public platform::com_object_root<IAsynFrameEvents> {
 public:
  explicit frame_events(IAsynFrame* f) : frame(f) {}
  HRESULT OnAsynFrameStart() override {
    // The entry names the thread as well as the event, so one comparison of the log checks order
    // and thread together. The log has no lock; the tests read it once Start or Stop has returned.
    log.push_back(frame->IsInAsynFrameThread() == S_OK ? "start@frame"
                                                       : "start@other");
    return S_OK;
  }
  HRESULT OnAsynFrameStop() override {
    log.push_back(frame->IsInAsynFrameThread() == S_OK ? "stop@frame"
                                                       : "stop@other");
    return S_OK;
  }
  IAsynFrame* frame;
  std::vector<std::string> log;
};

class timer_sink : public platform::com_object_root<IAsynTimerEvents> {
 public:
  HRESULT OnTimer(uintptr_t id) override {
    fired.push_back(id);
    if (on_timer)
      on_timer(id);
    // Counted last: a test thread that sees count reach 2 knows that both entries are in fired and
    // that both on_timer calls have returned.
    ++count;
    return S_OK;
  }
  std::vector<uintptr_t> fired;  // frame thread
  std::atomic<int> count{0};
  std::function<void(uintptr_t)> on_timer;
};

// Each test gets a fresh frame that is already running, with the runner advised. The test body is
// not on the frame thread, so work that needs that thread goes through on_frame.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = platform::make_com_object<CAsynFrame>();
    itf = static_cast<IAsynFrame3*>(frame.get());
    runner = platform::make_com_object<message_sink>(itf);
    ASSERT_EQ(frame->Start(0, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(itf->AdviseMessage(runner.get()), S_OK);
  }
  void TearDown() override {
    // Tests that stop the frame themselves leave no manager behind, and a second Stop would only
    // answer E_UNEXPECTED.
    if (frame->registry()->io_manager) {
      itf->UnadviseMessage(runner.get());
      frame->Stop();
    }
  }
  // Runs fn on the frame thread and returns when it has run.
  void on_frame(std::function<void()> fn) {
    // Passing the address of a parameter works because SendMessage returns only after the closure
    // has run. A posted message would leave the pointer dangling.
    ASSERT_EQ(itf->SendMessage(runner.get(), message_sink::kRun,
                               reinterpret_cast<uintptr_t>(&fn), 0),
              S_OK);
  }
  // Blocks the frame thread until release() (from another thread).
  void block_frame() {
    blocked.reset();
    release_frame.reset();
    // PostMessage returns before the closure has finished, so it has to outlive this call; a local
    // would be destroyed while the frame thread still runs it. One closure is shared, so a second
    // block_frame must wait until the first has been released and has ended.
    static std::function<void()> fn;
    fn = [this] {
      blocked.set();
      // The wait is bounded, so a test that fails before release() doesn't hang the frame thread
      // for good.
      release_frame.wait(kWait);
    };
    ASSERT_EQ(itf->PostMessage(runner.get(), message_sink::kRun,
                               reinterpret_cast<uintptr_t>(&fn), 0),
              S_OK);
    // From here on the frame thread is known to be inside the closure, and whatever the test
    // queues next stays queued.
    ASSERT_TRUE(blocked.wait(kWait));
  }
  void release() { release_frame.set(); }

  com_ptr<CAsynFrame> frame;
  IAsynFrame* itf = nullptr;
  com_ptr<message_sink> runner;
  platform::event blocked{platform::event::manual_reset};
  platform::event release_frame{platform::event::manual_reset};
};

TEST_F(FrameTest, StartAndStopTwice) {
  // The fixture has already started the frame. Stopping it first lets the event sink, advised
  // while the frame is down, see both complete rounds.
  ASSERT_EQ(frame->Stop(), S_OK);
  auto events = platform::make_com_object<frame_events>(itf);
  EXPECT_EQ(itf->Advise(events.get()), S_OK);
  EXPECT_EQ(itf->Advise(events.get()), E_UNEXPECTED);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(frame->Start(0, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(frame->Start(0, nullptr, nullptr, 0), E_UNEXPECTED);
    // This also relies on the runner still being advised: a message sink's registration lasts
    // through Stop and Start.
    on_frame([] {});  // the first state is intact: the frame still serves
    EXPECT_EQ(frame->Stop(), S_OK);
    EXPECT_EQ(frame->registry()->io_manager, nullptr);
    EXPECT_EQ(frame->registry()->frame, nullptr);
    EXPECT_EQ(frame->Stop(), E_UNEXPECTED);
  }
  // Two rounds give four entries. The refused second Start and second Stop of each round must add
  // none.
  EXPECT_EQ(events->log,
            (std::vector<std::string>{"start@frame", "stop@frame",
                                      "start@frame", "stop@frame"}));
  EXPECT_EQ(itf->Unadvise(events.get()), S_OK);
  EXPECT_EQ(itf->Unadvise(events.get()), E_UNEXPECTED);
}

TEST_F(FrameTest, FrameThreadRule) {
  auto sink =
      platform::make_com_object<recording_sink>(frame->registry()->io_manager);
  auto timers = platform::make_com_object<timer_sink>();
  // A recognisable non-null value that is compared but never dereferenced. A slot that cleared its
  // out pointer on refusal would be caught as well as one that stored an object.
  auto* poison = reinterpret_cast<IUnknown*>(0x1234);
  // One row per slot that must run on the frame thread. The call gets the out pointer as
  // IUnknown** and casts it to the slot's type; slots without an out parameter ignore it.
  struct slot {
    const char* name;
    std::function<HRESULT(IUnknown**)> call;
  } slots[] = {
      {"SetTimer",
       [&](IUnknown**) { return itf->SetTimer(timers.get(), 1, 10, 0); }},
      {"KillTimer",
       [&](IUnknown**) { return itf->KillTimer(timers.get(), 1); }},
      {"KillTimers", [&](IUnknown**) { return itf->KillTimers(timers.get()); }},
      {"CreateAsynIoOperation",
       [&](IUnknown** o) {
         return itf->CreateAsynIoOperation(
             sink.get(), reinterpret_cast<IAsynIoOperation**>(o));
       }},
      {"CancelAsynIoOperations",
       [&](IUnknown**) { return itf->CancelAsynIoOperations(sink.get()); }},
      {"CreateTcpListener",
       [&](IUnknown** o) {
         return itf->CreateTcpListener(reinterpret_cast<IAsynTcpListener**>(o));
       }},
      {"CreateSock5TcpListener",
       [&](IUnknown** o) {
         return itf->CreateSock5TcpListener(
             1, "h", 1, 0, "", 0, "", 1, "t", 2,
             reinterpret_cast<IAsynTcpListener**>(o));
       }},
      {"CreateTcpSocket",
       [&](IUnknown** o) {
         return itf->CreateTcpSocket(reinterpret_cast<IAsynTcpSocket**>(o));
       }},
      {"CreateUdpSocket",
       [&](IUnknown** o) {
         return itf->CreateUdpSocket(reinterpret_cast<IAsynUdpSocket**>(o));
       }},
      {"CreateFileByPath",
       [&](IUnknown**) { return itf->CreateFileByPath(nullptr, 1, 1, u"x"); }},
      {"ExtendFileByPath",
       [&](IUnknown**) { return itf->ExtendFileByPath(nullptr, 1, 1, u"x"); }},
      {"CreateFile",
       [&](IUnknown** o) {
         return itf->CreateFile(reinterpret_cast<IAsynFile**>(o));
       }},
      {"CreateIcmpSocket",
       [&](IUnknown** o) {
         return itf->CreateIcmpSocket(reinterpret_cast<IAsynIcmpSocket**>(o));
       }},
      {"CreateDns",
       [&](IUnknown** o) {
         return itf->CreateDns(reinterpret_cast<IAsynDns**>(o));
       }},
      {"CreateUdpSocket2",
       [&](IUnknown** o) {
         return itf->CreateUdpSocket2(reinterpret_cast<IAsynUdpSocket2**>(o));
       }},
      {"CreateTcpListener2",
       [&](IUnknown** o) {
         return itf->CreateTcpListener2(
             reinterpret_cast<IAsynTcpListener2**>(o));
       }},
      {"CreateSock5UdpSocket",
       [&](IUnknown** o) {
         return itf->CreateSock5UdpSocket(
             1, "h", 1, 0, "", 0, "", reinterpret_cast<IAsynUdpSocket2**>(o));
       }},
  };
  for (const auto& s : slots) {
    IUnknown* out = poison;
    // The rows for CreateFileByPath and ExtendFileByPath pass a null operation and still expect
    // E_ACCESSDENIED: the thread is checked before the arguments.
    EXPECT_EQ(s.call(&out), E_ACCESSDENIED) << s.name;
    EXPECT_EQ(out, poison) << s.name;  // left as it was
  }
  // A refused call must leave nothing behind: no callback on the sink and no operation registered
  // for it.
  EXPECT_EQ(sink->seen().size(), 0u);
  EXPECT_EQ(frame->registry()->operations->count(sink.get()), 0u);
  EXPECT_EQ(itf->IsInAsynFrameThread(), S_FALSE);

  // On the frame thread the same slots pass the rule.
  on_frame([&] {
    EXPECT_EQ(itf->IsInAsynFrameThread(), S_OK);
    com_ptr<IAsynIoOperation> op;
    EXPECT_EQ(itf->CreateAsynIoOperation(sink.get(), op.put()), S_OK);
    EXPECT_EQ(itf->CreateAsynIoOperation(nullptr, op.put()), E_INVALIDARG);
    IAsynTcpSocket* tcp = nullptr;
    EXPECT_EQ(itf->CreateTcpSocket(&tcp), S_OK);
    tcp->Release();
    EXPECT_EQ(itf->CreateTcpSocket(nullptr), E_INVALIDARG);
    EXPECT_EQ(itf->CreateFileByPath(op.get(), 0, 1, u"x"), E_INVALIDARG);
    // VerifyProxy has the opposite rule: it is refused on the frame thread, whereas
    // VerifyProxyChecks calls it from the test thread and gets past that check.
    proxy_record proxy{};
    uint32_t result = 0;
    EXPECT_EQ(itf->VerifyProxy(&proxy, 0, &result), E_ACCESSDENIED);
  });
  // The scatter operation may be made on any thread.
  com_ptr<IAsynFileScatterOperation> scatter;
  EXPECT_EQ(itf->CreateFileScatterOperation(sink.get(), scatter.put()), S_OK);
  EXPECT_EQ(itf->CreateFileScatterOperation(sink.get(), nullptr), E_INVALIDARG);
  // Creators whose objects come later still check what they can.
  IAsynProxyTcpSocket* socks = nullptr;
  EXPECT_EQ(
      itf->CreateSock5TcpSocket(nullptr, 2, 0, "", 0, 0, "", 0, "", &socks),
      E_NOTIMPL);
  IAsynProxySSLSocket* proxy_tls = nullptr;
  EXPECT_EQ(
      itf->CreateProxySSLSocket(nullptr, 1, 0, "", 0, 0, "", 0, "", &proxy_tls),
      E_NOTIMPL);
  // E_INVALIDARG instead of E_ACCESSDENIED shows that these two slots can be called away from the
  // frame thread.
  EXPECT_EQ(itf->SetMaxSynCount(0), E_INVALIDARG);
  EXPECT_EQ(itf->GetConnectionCount(nullptr), E_INVALIDARG);
}

TEST_F(FrameTest, VerifyProxyChecks) {
  proxy_record proxy{};
  uint32_t result = 0;
  // Never set in this test; only its descriptor is needed, as the cancel argument.
  platform::event cancel(platform::event::manual_reset);
  EXPECT_EQ(itf->VerifyProxy(nullptr, cancel.fd(), &result), E_INVALIDARG);
  // The zeroed record has host length 0. The call fails, yet it still writes the result, which the
  // next line checks.
  EXPECT_EQ(itf->VerifyProxy(&proxy, cancel.fd(), &result), E_INVALIDARG);
  EXPECT_EQ(result, 1u);  // the empty host
  proxy.host_length = 257;
  result = 0;
  EXPECT_EQ(itf->VerifyProxy(&proxy, cancel.fd(), &result), E_INVALIDARG);
  // A loopback port that refuses connections: bound, never listening.
  int refusing = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  // The zeroed port let the system choose one; this reads the choice back so that the proxy record
  // can name it.
  getsockname(refusing, reinterpret_cast<sockaddr*>(&a), &len);
  // The host is counted, not terminated: nine characters are copied without a closing zero.
  proxy.host_length = 9;
  std::memcpy(proxy.host, "127.0.0.1", 9);
  proxy.port = ntohs(a.sin_port);
  proxy.type = 0;
  // S_OK says only that the check was carried out. The verdict on the proxy is in result, and the
  // type in the record is rewritten from 0 to 3.
  EXPECT_EQ(itf->VerifyProxy(&proxy, cancel.fd(), &result), S_OK);
  EXPECT_EQ(proxy.type, 3u);  // any other type is taken as FTP
  EXPECT_EQ(result, 1u);      // the connect was refused
  close(refusing);
}

TEST_F(FrameTest, TimerSlots) {
  auto a = platform::make_com_object<timer_sink>();
  auto b = platform::make_com_object<timer_sink>();
  auto c = platform::make_com_object<timer_sink>();
  // The 0 ms one-shot (id 100) fires and is gone; it sets itself again once.
  int again = 0;
  // The first firing of id 100 arms it again from inside its own callback, which works only
  // because the one-shot has already left the table. The second firing finds again at 1 and stops,
  // so two firings are expected in all.
  a->on_timer = [&](uintptr_t id) {
    if (id == 100 && again++ == 0) {
      EXPECT_EQ(itf->SetTimer(a.get(), 100, 0, FALSE), S_OK);
    }
  };
  on_frame([&] {
    struct {
      uint32_t ms;
      BOOL repeat;
      HRESULT want;
    } bounds[] = {{0, FALSE, S_OK},
                  {0, TRUE, E_INVALIDARG},
                  {86399999, TRUE, S_OK},
                  {86400000, FALSE, E_INVALIDARG},
                  {86400000, TRUE, E_INVALIDARG}};
    uintptr_t id = 100;
    for (const auto& c : bounds) {
      EXPECT_EQ(itf->SetTimer(a.get(), id, c.ms, c.repeat), c.want) << c.ms;
      // The id advances for refused rows too: 100 is the 0 ms one-shot, 102 the longest repeating
      // timer, and 101, 103 and 104 never exist.
      ++id;
    }
    // Id 102 is still set from the table above, so even different settings for it are refused.
    EXPECT_EQ(itf->SetTimer(a.get(), 102, 5, FALSE), E_UNEXPECTED);
    EXPECT_EQ(itf->KillTimer(a.get(), 999), E_UNEXPECTED);
    // The same id under two sinks: independent timers.
    EXPECT_EQ(itf->SetTimer(c.get(), 7, 100000, TRUE), S_OK);
    EXPECT_EQ(itf->SetTimer(c.get(), 8, 100000, TRUE), S_OK);
    EXPECT_EQ(itf->SetTimer(b.get(), 7, 100000, TRUE), S_OK);
    // Must remove both of c's timers and leave b's timer with the same id 7, as the next three
    // lines check.
    EXPECT_EQ(itf->KillTimers(c.get()), S_OK);
    EXPECT_EQ(itf->KillTimer(c.get(), 7), E_UNEXPECTED);
    EXPECT_EQ(itf->KillTimer(c.get(), 8), E_UNEXPECTED);
    EXPECT_EQ(itf->KillTimer(b.get(), 7), S_OK);
    EXPECT_EQ(itf->KillTimers(b.get()), S_OK);  // none left: still S_OK
  });
  // Waiting has to happen on the test thread: the frame thread must be free to fire the timers.
  ASSERT_TRUE(eventually([&] { return a->count >= 2; }));
  on_frame([&] {
    // fired has no lock, so it is read on the frame thread, where OnTimer writes it.
    EXPECT_EQ(a->fired, (std::vector<uintptr_t>{100, 100}));
    EXPECT_EQ(itf->KillTimer(a.get(), 100), E_UNEXPECTED);  // fired
    // The repeating timer is far from due. S_OK proves that it was still in the table after id 100
    // had come and gone.
    EXPECT_EQ(itf->KillTimer(a.get(), 102), S_OK);
  });
}

TEST_F(FrameTest, SendOnTheFrameThreadRunsInline) {
  auto sink = platform::make_com_object<message_sink>(itf);
  ASSERT_EQ(itf->AdviseMessage(sink.get()), S_OK);
  EXPECT_EQ(itf->AdviseMessage(sink.get()), E_UNEXPECTED);
  on_frame([&] {
    // The closure already runs on the frame thread. If this send were queued instead of run
    // inline, it would wait for the thread it is on.
    EXPECT_EQ(itf->SendMessage(sink.get(), 5, 0, 0), S_OK);
    EXPECT_EQ(sink->got(), (std::vector<uint32_t>{5}));  // before return
  });
  // From a worker: the sender waits until the frame thread has run it.
  std::thread worker([&] {
    EXPECT_EQ(itf->SendMessage(sink.get(), 6, 0, 0), S_OK);
    // Read straight after the send, with no further waiting: S_OK promises that OnMessage has
    // returned.
    EXPECT_EQ(sink->got(), (std::vector<uint32_t>{5, 6}));
  });
  worker.join();
  // Both the inline and the queued delivery ran on the frame thread.
  EXPECT_EQ(sink->on_frame, (std::vector<bool>{true, true}));
  EXPECT_EQ(itf->UnadviseMessage(sink.get()), S_OK);
  EXPECT_EQ(itf->UnadviseMessage(sink.get()), E_UNEXPECTED);
  // Without a registration, posting, sending and purging all answer E_UNEXPECTED, which differs
  // from the E_FAIL of an advised sink on a stopped frame.
  EXPECT_EQ(itf->PostMessage(sink.get(), 1, 0, 0), E_UNEXPECTED);
  EXPECT_EQ(itf->SendMessage(sink.get(), 1, 0, 0), E_UNEXPECTED);
  EXPECT_EQ(itf->PurgeMessages(sink.get()), E_UNEXPECTED);
}

TEST_F(FrameTest, SendFromAWorkerWhileTheSinkUnadvises) {
  auto sink = platform::make_com_object<message_sink>(itf);
  ASSERT_EQ(itf->AdviseMessage(sink.get()), S_OK);
  // Advising again from the discard callback is accepted and stays.
  sink->on_discard = [&](uint32_t) {
    // Called from within UnadviseMessage, under the frame lock; that lock is re-entrant, so the
    // nested advise doesn't deadlock.
    EXPECT_EQ(itf->AdviseMessage(sink.get()), S_OK);
  };
  // With the frame thread held, message 9 can't be delivered, so only the discard can end the
  // worker's send.
  block_frame();
  HRESULT sent = S_OK;
  std::thread worker([&] { sent = itf->SendMessage(sink.get(), 9, 0, 0); });
  ASSERT_TRUE(eventually(
      [&] { return frame->pending_message_count(sink.get()) == 1; }));
  // The callback runs on this thread before the call returns, so discarded needs no further
  // waiting.
  EXPECT_EQ(itf->UnadviseMessage(sink.get()), S_OK);
  worker.join();  // released by the discard, not by the blocked frame thread
  EXPECT_EQ(sent, E_FAIL);
  EXPECT_EQ(sink->discarded, (std::vector<uint32_t>{9}));
  release();
  // Lets the frame thread pass the emptied record of message 9, which was still queued, before the
  // sink is checked.
  on_frame([] {});
  // The sink is advised again by now, but a discarded message must not come back to life for the
  // new registration.
  EXPECT_TRUE(sink->got().empty());
  EXPECT_EQ(itf->UnadviseMessage(sink.get()), S_OK);  // advised again
}

TEST_F(FrameTest, PurgeDiscardsPendingAndLaterPostsArrive) {
  auto sink = platform::make_com_object<message_sink>(itf);
  ASSERT_EQ(itf->AdviseMessage(sink.get()), S_OK);
  block_frame();
  for (uint32_t id = 1; id <= 3; ++id)
    ASSERT_EQ(itf->PostMessage(sink.get(), id, id * 10, 0), S_OK);
  // The sink stays advised, which is why message 4 can be posted below without another
  // AdviseMessage.
  EXPECT_EQ(itf->PurgeMessages(sink.get()), S_OK);
  // Discards follow the posting order, because the pending table keeps equal keys in the order
  // they were inserted.
  EXPECT_EQ(sink->discarded, (std::vector<uint32_t>{1, 2, 3}));
  ASSERT_EQ(itf->PostMessage(sink.get(), 4, 0, 0), S_OK);
  release();
  on_frame([] {});
  // Message 4 was queued behind the three discarded records, which pass through the frame thread
  // without reaching the sink.
  EXPECT_EQ(sink->got(), (std::vector<uint32_t>{4}));
  itf->UnadviseMessage(sink.get());
}

TEST_F(FrameTest, ASendStillQueuedWhenTheFrameStopsFails) {
  auto sink = platform::make_com_object<message_sink>(itf);
  ASSERT_EQ(itf->AdviseMessage(sink.get()), S_OK);
  block_frame();
  // Fetched before the stop, which clears the pointer in the registry. It may be used only while
  // the frame thread is blocked, since the stop deletes the manager once that thread has ended.
  asyn_io_manager* m = frame->registry()->io_manager;
  // Stop has to wait for the blocked frame thread, so it needs a thread of its own; called here,
  // it would keep the test from reaching release().
  std::thread stopper([&] { EXPECT_EQ(frame->Stop(), S_OK); });
  // The stop marker is queued; a message sent now lies behind it.
  ASSERT_TRUE(eventually([&] { return m->queued_count() == 1; }));
  HRESULT sent = S_OK;
  std::thread worker([&] { sent = itf->SendMessage(sink.get(), 3, 0, 0); });
  // The record is listed just before it is queued, so a count of 1 doesn't prove that it is in the
  // queue yet. Either way the send ends in E_FAIL: through on_abandon if it was queued, through
  // the failed post if it wasn't.
  ASSERT_TRUE(eventually(
      [&] { return frame->pending_message_count(sink.get()) == 1; }));
  release();
  stopper.join();
  worker.join();
  EXPECT_EQ(sent, E_FAIL);
  // A message abandoned by the stop is not delivered late.
  EXPECT_TRUE(sink->got().empty());
  // After the stop nothing waits either.
  EXPECT_EQ(itf->SendMessage(sink.get(), 4, 0, 0), E_FAIL);
  // The sink is still advised, so both calls pass the registration check and fail at the missing
  // manager: E_FAIL, not E_UNEXPECTED.
  EXPECT_EQ(itf->PostMessage(sink.get(), 4, 0, 0), E_FAIL);
}

// The frame stops and starts again and again while other threads send and
// post to it. Every call ends, a send answers S_OK exactly when its message
// was delivered, and no call reaches a manager that a stop has deleted (the
// sanitizer builds catch that).
TEST_F(FrameTest, StopsAndStartsWhileOtherThreadsSendAndPost) {
  constexpr int kRounds = 60;
  constexpr uint32_t kSent = 1, kPosted = 2;
  auto sink = platform::make_com_object<message_sink>(itf);
  ASSERT_EQ(itf->AdviseMessage(sink.get()), S_OK);
  // The workers read this flag and write the counters while the main thread runs, so all of them
  // are atomic.
  std::atomic<bool> stop_workers{false};
  std::atomic<int> sends_ok{0}, bad_answers{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&] {
      while (!stop_workers) {
        HRESULT sent = itf->SendMessage(sink.get(), kSent, 0, 0);
        HRESULT posted = itf->PostMessage(sink.get(), kPosted, 0, 0);
        if (sent == S_OK)
          ++sends_ok;
        // The sink stays advised throughout, so E_UNEXPECTED would be wrong even between a stop
        // and the next start. The workers are never the frame thread, whether the frame is running
        // or stopped.
        if ((sent != S_OK && sent != E_FAIL) ||
            (posted != S_OK && posted != E_FAIL) ||
            itf->IsInAsynFrameThread() != S_FALSE)
          ++bad_answers;
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    // Each round a send gets through before the stop races with the others.
    int before = sends_ok;
    // EXPECT is used while the workers run: a failed ASSERT would leave the test with joinable
    // threads, and destroying those ends the process.
    EXPECT_TRUE(eventually([&] { return sends_ok > before; }));
    EXPECT_EQ(frame->Stop(), S_OK);
    EXPECT_EQ(frame->Start(0, nullptr, nullptr, 0), S_OK);
  }
  stop_workers = true;
  for (std::thread& t : workers)
    t.join();
  EXPECT_EQ(bad_answers, 0);
  std::vector<uint32_t> got = sink->got();
  // Too many deliveries would mean that a sender was told E_FAIL for a message that arrived; too
  // few, that S_OK was answered for one that didn't. Posted messages may still be queued here,
  // which is why only kSent is counted.
  EXPECT_EQ(std::count(got.begin(), got.end(), kSent), sends_ok.load());
}

TEST_F(FrameTest, PostedOperationCompletesOnTheFrameThreadWithItsResult) {
  auto sink =
      platform::make_com_object<recording_sink>(frame->registry()->io_manager);
  com_ptr<IAsynIoOperation> op;
  on_frame([&] {
    ASSERT_EQ(itf->CreateAsynIoOperation(sink.get(), op.put()), S_OK);
  });
  // An operation without user data is refused and stays usable: the same one is posted
  // successfully below.
  EXPECT_EQ(itf->PostAsynIoOperation(op.get()), E_INVALIDARG);  // no user data
  op->SetUserData(1);
  // Two arbitrary distinct values, looked for again in the completion to show that the result
  // travels with the operation unchanged.
  op->SetResult(10060, 42);
  // Holding the frame thread keeps the operation pending, so the second post and the kept count
  // can be checked without a race.
  block_frame();
  std::thread worker([&] {
    EXPECT_EQ(itf->PostAsynIoOperation(op.get()), S_OK);
    EXPECT_EQ(itf->PostAsynIoOperation(op.get()), E_INVALIDARG);  // pending
  });
  worker.join();
  EXPECT_EQ(frame->kept_count(), 1u);  // outlives the worker's reference
  // An object of another class, passed by a forced cast: the slot must recognise that it isn't an
  // operation and turn it down.
  auto other = platform::make_com_object<recording_sink>(nullptr);
  EXPECT_EQ(itf->PostAsynIoOperation(
                reinterpret_cast<IAsynIoOperation*>(other.get())),
            E_INVALIDARG);
  release();
  ASSERT_TRUE(sink->wait_for(1));
  // The barrier gives a wrongly queued second completion the chance to arrive before the entries
  // are counted.
  on_frame([] {});
  auto seen = sink->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].error, 10060);
  EXPECT_EQ(seen[0].bytes, 42u);
  EXPECT_TRUE(seen[0].on_frame);
}

TEST_F(FrameTest, CancelledOperationsGetNoCompletion) {
  auto sink =
      platform::make_com_object<recording_sink>(frame->registry()->io_manager);
  com_ptr<IAsynIoOperation> op;
  on_frame([&] {
    ASSERT_EQ(itf->CreateAsynIoOperation(sink.get(), op.put()), S_OK);
    op->SetUserData(1);
    // Posting and cancelling in one closure leaves no gap: the frame thread can't take the
    // completion until the closure returns, and by then it has been cancelled.
    ASSERT_EQ(itf->PostAsynIoOperation(op.get()), S_OK);
    EXPECT_EQ(itf->CancelAsynIoOperations(sink.get()), S_OK);
  });
  // Waits until the frame thread has got past the place where the completion would have been
  // delivered.
  on_frame([] {});
  EXPECT_TRUE(sink->seen().empty());
}

TEST(FrameKeptObjects, SweptOnTheSecondAfterTheLastOutsideHolderLetGo) {
  // Created before the frame, so that the frame's timers run on the fake time from the start, and
  // time moves only when the test advances it.
  test_kit::fake_clock clock(5000);
  auto frame = platform::make_com_object<CAsynFrame>();
  IAsynFrame* itf = static_cast<IAsynFrame3*>(frame.get());
  ASSERT_EQ(frame->Start(0, nullptr, nullptr, 0), S_OK);
  auto sink = platform::make_com_object<message_sink>(itf);
  itf->AdviseMessage(sink.get());
  auto kept = platform::make_com_object<timer_sink>();
  auto held = platform::make_com_object<timer_sink>();
  frame->keep(kept.get());
  frame->keep(kept.get());  // once only
  frame->keep(held.get());
  // Three calls, two entries: keeping the same object twice neither lists it twice nor takes a
  // second reference.
  EXPECT_EQ(frame->kept_count(), 2u);
  kept.reset();  // only the list holds it now
  // A round without a due housekeeping timer sweeps nothing.
  ASSERT_EQ(itf->SendMessage(sink.get(), 1, 0, 0), S_OK);
  // The sent message made the frame thread go round once, so an early sweep would show here: kept
  // has no other holder by now.
  EXPECT_EQ(frame->kept_count(), 2u);
  // A second and a tick later the timer is due: the next round fires it
  // before it takes a completion (the round that delivers message 2 may have
  // looked at the timers before the clock moved; the one that delivers 3 has
  // not).
  clock.advance(1001);
  ASSERT_EQ(itf->SendMessage(sink.get(), 2, 0, 0), S_OK);
  ASSERT_EQ(itf->SendMessage(sink.get(), 3, 0, 0), S_OK);
  // kept had only the list's reference and is gone. held still has the test's pointer, so the
  // sweep must leave it listed.
  EXPECT_EQ(frame->kept_count(), 1u);  // the one held elsewhere stays
  itf->UnadviseMessage(sink.get());
  EXPECT_EQ(frame->Stop(), S_OK);
  // The stop empties the list whatever other references exist; held itself lives on through the
  // test's pointer.
  EXPECT_EQ(frame->kept_count(), 0u);  // released when the thread ends
}

TEST(FrameUiThread, TheStartingThreadIsTheFrameThread) {
  auto frame = platform::make_com_object<CAsynFrame>();
  IAsynFrame* itf = static_cast<IAsynFrame3*>(frame.get());
  auto events = platform::make_com_object<frame_events>(itf);
  itf->Advise(events.get());
  com_ptr<IAsynFrameUiPump> pump;
  // The pump face is refused until the frame runs in UI-thread mode, so callers have to ask for it
  // after Start.
  EXPECT_EQ(frame->QueryInterface(IAsynFrameUiPump::iid, pump.put_void()),
            E_NOINTERFACE);
  ASSERT_EQ(frame->Start(1, nullptr, nullptr, 0), S_OK);
  // The start event has been raised by the time Start returns, since the calling thread is itself
  // the frame thread and there is no other to wait for.
  EXPECT_EQ(events->log, (std::vector<std::string>{"start@frame"}));
  EXPECT_EQ(itf->IsInAsynFrameThread(), S_OK);
  ASSERT_EQ(frame->QueryInterface(IAsynFrameUiPump::iid, pump.put_void()),
            S_OK);
  int fd = -1;
  ASSERT_EQ(pump->GetDescriptor(&fd), S_OK);
  auto sink = platform::make_com_object<message_sink>(itf);
  itf->AdviseMessage(sink.get());
  std::thread worker([&] {
    EXPECT_EQ(itf->IsInAsynFrameThread(), S_FALSE);
    uint32_t next = 0;
    // Dispatch does the frame thread's work, so another thread is refused even though it holds a
    // valid pump pointer.
    EXPECT_EQ(pump->Dispatch(&next), E_ACCESSDENIED);
    EXPECT_EQ(itf->PostMessage(sink.get(), 8, 0, 0), S_OK);
  });
  worker.join();
  pollfd p{fd, POLLIN, 0};
  // The worker's post must make the descriptor readable; that is how an outside event loop learns
  // that it has to call Dispatch.
  ASSERT_EQ(poll(&p, 1, kWait), 1);
  uint32_t next = 0;
  // Delivers message 8 on this thread and reports in next how long the loop may sleep before the
  // next timer is due.
  EXPECT_EQ(pump->Dispatch(&next), S_OK);
  // The housekeeping timer: a second on, on the frame's whole seconds (at
  // most a step later).
  EXPECT_LE(next, 1001u + asyn_io_manager::kTimerStepMs - 1);
  EXPECT_EQ(sink->got(), (std::vector<uint32_t>{8}));
  EXPECT_EQ(sink->on_frame, (std::vector<bool>{true}));
  itf->UnadviseMessage(sink.get());
  pump.reset();
  // Called on the thread that started the frame, which is why the stop event is logged as coming
  // from the frame thread too.
  EXPECT_EQ(frame->Stop(), S_OK);
  EXPECT_EQ(events->log,
            (std::vector<std::string>{"start@frame", "stop@frame"}));
  itf->Unadvise(events.get());
}

TEST(FrameSlots, IdentitySlipBuffersLimitsAndLeakTexts) {
  // Never started: the slots used in this test have to work without a frame thread or an I/O
  // manager.
  auto frame = platform::make_com_object<CAsynFrame>();
  IAsynFrame* itf = static_cast<IAsynFrame3*>(frame.get());
  for (const GUID& iid :
       {IAsynFrame::iid, IAsynFrame2::iid, IAsynFrame3::iid}) {
    com_ptr<IAsynFrame> f;
    ASSERT_EQ(frame->QueryInterface(iid, f.put_void()), S_OK);
    // All three interface ids must lead to the same pointer, so callers may compare frames by
    // address whichever version they asked for.
    EXPECT_EQ(f.get(), itf);
  }
  com_ptr<IAsynFramePlugin> plugin;
  EXPECT_EQ(frame->QueryInterface(IAsynFramePlugin::iid, plugin.put_void()),
            S_OK);
  com_ptr<IInterfaceLeak> leak;
  ASSERT_EQ(frame->QueryInterface(IInterfaceLeak::iid, leak.put_void()), S_OK);
  // Filled beforehand so that the empty summary is seen to have been written, not just left as it
  // was.
  std::string text = "x";
  CStringSetter setter(&text);
  EXPECT_EQ(leak->GetLeakSummary(&setter), S_OK);
  EXPECT_EQ(text, "");

  uint32_t size = 0;
  EXPECT_EQ(itf->GetBlockSize(&size), S_OK);
  EXPECT_EQ(size, platform::slip_size());
  void* slip = nullptr;
  ASSERT_EQ(itf->AllocSlip(&slip), S_OK);
  ASSERT_NE(slip, nullptr);
  EXPECT_EQ(itf->FreeSlip(slip), S_OK);

  com_ptr<ISpeedLimit> limit;
  ASSERT_EQ(itf->CreateSpeedLimit(limit.put()), S_OK);
  uint32_t value = 0;
  limit->GetLimit(&value);
  // The value a new limit reports before anyone has set it; the variable starts at 0 so that a
  // call that wrote nothing would show.
  EXPECT_EQ(value, 0xFFFFFFFFu);
  com_ptr<ISpeedLimit> parent;
  // A new limit has no parent, and the slot says so with E_NOINTERFACE instead of S_OK and a null
  // pointer.
  EXPECT_EQ(limit->GetParent(parent.put()), E_NOINTERFACE);
}

TEST(FrameSlotsDeath, ObsoleteBlockSlotsStop) {
  auto frame = platform::make_com_object<CAsynFrame>();
  IAsynFrame* itf = static_cast<IAsynFrame3*>(frame.get());
  void* p = nullptr;
  // EXPECT_DEATH runs the call in a child process, so p stays null here for the second check. The
  // pattern is a regular expression matched against the child's error output, so a change to the
  // wording of the stop message has to be made here as well.
  EXPECT_DEATH(itf->AllocBlock(16, &p),
               "CAsynFrame::AllocBlock已经作废.*AsynFrame line: 1138");
  EXPECT_DEATH(itf->FreeBlock(p),
               "CAsynFrame::FreeBlock已经作废.*AsynFrame line: 1147");
}

}  // namespace

}  // namespace framework
