/*
 * Exercises timers, frame messages, asynchronous operations and the proxy settings against a
 * hosted frame. Test bodies run on the test's own thread and pass the steps that belong to the
 * frame thread to on_frame. Results come back through vectors, some under a lock, and a later
 * on_frame call serves as a barrier behind work queued earlier. Ownership is checked by counting
 * live payloads and the operations a handler holds. The proxy tests change environment variables
 * and the host's settings, so their steps depend on the order in which they stand.
 */
#include "common/asyn_io_frame/asyn_io_handler.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/asyn_io_frame/proxy_test_util.h"
#include "platform/sync/event.h"

namespace frame_client {

namespace {

using frame_client_test::hosted_frame;
using frame_client_test::kWait;

// Records the ids of fired timers. The vector is written on the frame thread and read on the
// test's thread, hence the lock.
class timers : public timeout_handler {
 public:
  HRESULT on_timer(uintptr_t id) override {
    {
      std::lock_guard<std::mutex> g(lock);
      fired.push_back(id);
    }
    // Set after the push, so a waiter that wakes up finds the id already recorded.
    fire.set();
    return S_OK;
  }
  std::mutex lock;
  std::vector<uintptr_t> fired;
  platform::event fire{platform::event::auto_reset};
};

using FrameClientCore = hosted_frame;
using FrameClientCoreDeathTest = hosted_frame;

// Arms id 7 with the longest period and then with 5 ms. Its firing within kWait shows that the
// second call replaced the first, and one entry in the vector shows that no second timer was left
// beside it.
TEST_F(FrameClientCore, TimersReArmAndKnowTheirThread) {
  EXPECT_FALSE(asyn_io_frame::GetInstance()->IsInAsynFrameThread());
  timers t;
  on_frame([&] {
    asyn_io_frame* f = asyn_io_frame::GetInstance();
    EXPECT_TRUE(f->IsInAsynFrameThread());
    EXPECT_EQ(f->SetTimer(&t, MAX_TIMER_MILLISECOND, 7, false), S_OK);
    // Setting id 7 again replaces the long period instead of failing as a
    // duplicate.
    EXPECT_EQ(f->SetTimer(&t, 5, 7, false), S_OK);
    // A repeating timer, but at 86399990 ms, 10 ms short of a day, it cannot fire during the test,
    // so 7 stays the only id recorded.
    EXPECT_EQ(f->SetTimer(&t, MAX_TIMER_MILLISECOND, 8, true), S_OK);
  });
  ASSERT_TRUE(t.fire.wait(kWait));
  {
    std::lock_guard<std::mutex> g(t.lock);
    EXPECT_EQ(t.fired, std::vector<uintptr_t>{7});
  }
  on_frame([&] {
    EXPECT_EQ(asyn_io_frame::GetInstance()->KillTimer(&t, 8), S_OK);
    // Id 8 is gone: setting it again straight through the frame succeeds.
    EXPECT_EQ(frame()->SetTimer(t.timer_events(), 8, 1000, FALSE), S_OK);
    // Removes id 8 although it was set straight through the frame, because both ways use the same
    // sink. The next line would fail as a duplicate if it were still armed.
    EXPECT_EQ(asyn_io_frame::GetInstance()->KillTimers(&t), S_OK);
    EXPECT_EQ(frame()->SetTimer(t.timer_events(), 8, 1000, FALSE), S_OK);
    // Leaves no timer armed for t, which is destroyed when the test returns.
    asyn_io_frame::GetInstance()->KillTimers(&t);
  });
}

// Tries the first value beyond each bound: 86399991 is one above the maximum, and 0 is one below
// the smallest period. EXPECT_DEATH runs each call in a child process, so the stop does not end
// the test itself. Both need the full timer check, as the weaker one lets the large period
// through.
TEST_F(FrameClientCoreDeathTest, TimerPeriodBounds) {
  timers t;
  EXPECT_DEATH(asyn_io_frame::GetInstance()->SetTimer(
                   &t, MAX_TIMER_MILLISECOND + 1, 1, false),
               "millisecond <= MAX_TIMER_MILLISECOND not true");
  EXPECT_DEATH(asyn_io_frame::GetInstance()->SetTimer(&t, 0, 1, false),
               "millisecond > 0 not true");
}

// Payloads counted alive, freed in both handle and discard.
std::atomic<int> s_live_payloads{0};
struct payload {
  explicit payload(int v) : value(v) { ++s_live_payloads; }
  ~payload() { --s_live_payloads; }
  int value;
};

class queue_handler : public asyn_message_handler {
 public:
  // Calling this again after the test has unregistered does nothing, since the second call returns
  // S_OK at once.
  ~queue_handler() override { unregister(); }
  void handle_message(uint32_t id, uintptr_t p1, uintptr_t) override {
    // Takes ownership first, so the payload is freed on every way out of the function.
    std::unique_ptr<payload> p(reinterpret_cast<payload*>(p1));
    if (id == 1) {  // hold the frame thread
      entered.set();
      release.wait(kWait);
    }
    // Taken after the wait, so a held frame thread does not block discard_message on this lock.
    std::lock_guard<std::mutex> g(lock);
    handled.push_back(p->value);
  }
  void discard_message(uint32_t, uintptr_t p1, uintptr_t) override {
    std::unique_ptr<payload> p(reinterpret_cast<payload*>(p1));
    std::lock_guard<std::mutex> g(lock);
    discarded.push_back(p->value);
  }
  std::mutex lock;
  std::vector<int> handled, discarded;
  platform::event entered{platform::event::manual_reset};
  platform::event release{platform::event::manual_reset};
};

// The first part checks the order of messages posted from another thread; the second holds the
// frame thread on one message, so that those behind it are certain to be queued when the receiver
// unregisters.
TEST_F(FrameClientCore, MessagesInOrderAndDiscardedOnUnregister) {
  {
    queue_handler h;
    std::thread worker([&] {
      for (int i = 0; i < 50; ++i)
        EXPECT_EQ(
            h.post_message(2, reinterpret_cast<uintptr_t>(new payload(i)), 0),
            S_OK);
    });
    // Joined before the send, so 0 to 49 are all queued ahead of 50, which makes 51 handled
    // values.
    worker.join();
    // A sent message runs after everything posted before it.
    EXPECT_EQ(
        h.send_message(2, reinterpret_cast<uintptr_t>(new payload(50)), 0),
        S_OK);
    std::lock_guard<std::mutex> g(h.lock);
    ASSERT_EQ(h.handled.size(), 51u);
    for (int i = 0; i <= 50; ++i)
      EXPECT_EQ(h.handled[i], i);
  }
  EXPECT_EQ(s_live_payloads, 0);

  queue_handler h;
  h.post_message(1, reinterpret_cast<uintptr_t>(new payload(100)), 0);
  // Without this wait 100 might still be queued at unregister() and end up among the discarded.
  ASSERT_TRUE(h.entered.wait(kWait));
  // The frame thread is busy with 100: these stay queued.
  for (int i = 101; i < 104; ++i)
    h.post_message(2, reinterpret_cast<uintptr_t>(new payload(i)), 0);
  EXPECT_EQ(h.unregister(), S_OK);
  // Carries 0 instead of a payload: a refused message reaches neither receiver function, so
  // nothing would free it.
  EXPECT_EQ(h.post_message(2, 0, 0), E_UNEXPECTED);
  // Let go only after unregister(); earlier, the frame thread could go on to handle 101 to 103.
  h.release.set();
  on_frame([] {});  // 100 has been handled
  std::lock_guard<std::mutex> g(h.lock);
  EXPECT_EQ(h.handled, std::vector<int>{100});
  EXPECT_EQ(h.discarded, (std::vector<int>{101, 102, 103}));
  EXPECT_EQ(s_live_payloads, 0);
}

// Notes completed operations by raw pointer without releasing them; they stay in the handler's set
// until it is reset or destroyed.
class op_handler : public asyn_io_handler {
 public:
  void on_operation_complete(asyn_io_operation* op) override {
    completed.push_back(op);
  }
  void reset() override { release_all_operations(); }
  std::vector<asyn_io_operation*> completed;
};

// Follows two operations through creation, release and a completion. The handler and `a` are
// declared outside the callbacks because the completion arrives only after the first one has
// returned.
TEST_F(FrameClientCore, OperationsBelongToTheirHandler) {
  std::unique_ptr<op_handler> h;
  asyn_io_operation* a = nullptr;
  on_frame([&] {
    h = std::make_unique<op_handler>();
    a = new asyn_io_operation(h.get(), 16);
    auto* b = new asyn_io_operation(h.get(), 0);
    EXPECT_EQ(h->operation_count(), 2u);
    EXPECT_EQ(a->buffer_size(), 16u);
    EXPECT_NE(a->buffer(), nullptr);
    EXPECT_EQ(b->buffer_size(), 0u);
    EXPECT_EQ(a->kind(), operation_kind_none);
    EXPECT_FALSE(a->is_pending());
    uintptr_t user = 0;
    a->framework_operation()->GetUserData(&user);
    EXPECT_EQ(user, reinterpret_cast<uintptr_t>(a));
    h->release_operation(b);
    EXPECT_EQ(h->operation_count(), 1u);
    // A posted completion of `a` reaches the handler once it is delivered.
    a->set_started(operation_kind_read);
    // The error comes first here and the byte count second, the reverse of get_result's
    // parameters.
    a->framework_operation()->SetResult(10054, 3);
    EXPECT_EQ(frame()->PostAsynIoOperation(a->framework_operation()), S_OK);
    // Posting only queues the completion, and the frame thread is still busy with this callback.
    EXPECT_TRUE(h->completed.empty());
  });
  on_frame([&] {
    ASSERT_EQ(h->completed, std::vector<asyn_io_operation*>{a});
    EXPECT_FALSE(a->is_pending());
    uint32_t bytes = 0;
    int32_t error = 0;
    EXPECT_FALSE(a->get_result(&bytes, &error));
    EXPECT_EQ(error, 10054);
    EXPECT_EQ(bytes, 3u);
    // Destroys the handler on the frame thread, and `a` with it.
    h.reset();
  });
}

// Cancels operations whose completions are already queued, once through cancel_pending_operations
// and once through the handler's destructor, and checks that neither completion is delivered.
TEST_F(FrameClientCore, ReleasedAndDestroyedHandlersHearNothing) {
  std::vector<asyn_io_operation*> seen;
  std::unique_ptr<op_handler> h;
  on_frame([&] {
    h = std::make_unique<op_handler>();
    auto* pending = new asyn_io_operation(h.get(), 4);
    auto* done = new asyn_io_operation(h.get(), 4);
    auto* kept = new asyn_io_operation(h.get(), 4);
    (void)done;
    (void)kept;
    pending->set_started(operation_kind_read);
    frame()->PostAsynIoOperation(pending->framework_operation());
    h->cancel_pending_operations();
    // Of the three, only the started one is gone; the two idle ones stay.
    EXPECT_EQ(h->operation_count(), 2u);
  });
  on_frame([&] { EXPECT_TRUE(h->completed.empty()); });
  on_frame([&] {
    auto* pending = new asyn_io_operation(h.get(), 4);
    pending->set_started(operation_kind_read);
    frame()->PostAsynIoOperation(pending->framework_operation());
    h.reset();  // deletes all three operations once (ASan checks "once")
  });
  // Gives the frame a turn to reach the queued completion while the handler no longer exists; a
  // delivery would touch freed memory.
  on_frame([] {});
}

}  // namespace

namespace {

// Walks one module through setting, refusing, switching to the system's proxy and clearing,
// comparing both the current proxy and the saved text after each step.
TEST_F(FrameClientCore, ProxySettingSavedThroughTheHost) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  const proxy_info http =
      test_proxy(proxy_type_http, "127.0.0.1", 3128, "bob", "pw");
  set_proxy_info(http, false);
  proxy_info now;
  bool system = true;
  get_proxy_info(&now, &system);
  EXPECT_EQ(now, http);
  EXPECT_FALSE(system);
  const std::string saved = s->GetString("env", "proxy_info", "");
  // rfind with position 0 can match only at the start, so this is a prefix test; what follows the
  // user name is not compared.
  EXPECT_EQ(saved.rfind("2;127.0.0.1;3128;bob;", 0), 0u) << saved;
  proxy_info back;
  ASSERT_TRUE(read_saved_proxy(saved, &back, &system));
  EXPECT_EQ(back, http);

  // Unusable without the system flag: nothing changes, nothing is saved.
  proxy_info empty_host;
  empty_host.type = proxy_type_http;
  empty_host.port = 80;
  set_proxy_info(empty_host, false);
  get_proxy_info(&now, nullptr);
  EXPECT_EQ(now, http);
  EXPECT_EQ(s->GetString("env", "proxy_info", ""), saved);

  // With the flag the system's proxy becomes current; the given one is saved.
  for (const char* v :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
        "FTP_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(v);
  // Set after the names above are cleared, so a proxy from the machine's own environment cannot be
  // picked instead.
  setenv("http_proxy", "http://127.0.0.2:8080/", 1);
  const proxy_info socks = test_proxy(proxy_type_socks5, "127.0.0.3", 1080);
  set_proxy_info(socks, true);
  get_proxy_info(&now, &system);
  EXPECT_TRUE(system);
  EXPECT_EQ(now.type, proxy_type_http);
  EXPECT_EQ(now.host, "127.0.0.2");
  EXPECT_EQ(now.port, 8080);
  EXPECT_EQ(s->GetString("env", "proxy_info", ""), "1;127.0.0.3;1080;;;1;");
  unsetenv("http_proxy");

  clear_proxy_info();
  get_proxy_info(&now, &system);
  EXPECT_EQ(now, proxy_info());
  EXPECT_FALSE(system);
  EXPECT_EQ(s->GetString("env", "proxy_info", ""), "0;;0;;;0;");
}

// A module that never set its proxy follows the saved setting another
// module wrote into the host's settings: the user's proxy, the system's
// (with no_proxy's hosts reached directly), and none again. Once it sets
// its own, the saved setting is not followed.
TEST_F(FrameClientCore, AModuleWithoutAProxyOfItsOwnFollowsTheSavedSetting) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  // An earlier test may have given this module its own proxy, which would keep it from following
  // the saved one.
  follow_saved_proxy_for_testing();
  const proxy_info http =
      test_proxy(proxy_type_http, "127.0.0.1", 3128, "bob", "pw");
  std::string saved;
  ASSERT_TRUE(write_saved_proxy(http, false, &saved));
  // Writes the setting directly, as another module would, without going through this module's
  // set_proxy_info.
  s->SetString("env", "proxy_info", saved);
  proxy_info now;
  bool system = true;
  get_proxy_info(&now, &system);
  EXPECT_EQ(now, http);
  EXPECT_FALSE(system);

  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy",
                        "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                        "NO_PROXY"})
    unsetenv(v);
  setenv("all_proxy", "socks5://127.0.0.4:1080", 1);
  setenv("no_proxy", "127.0.0.9", 1);
  // An empty proxy with the system flag on: the answers below must come from the environment, and
  // they differ by host.
  ASSERT_TRUE(write_saved_proxy(proxy_info(), true, &saved));
  s->SetString("env", "proxy_info", saved);
  get_proxy_info_for("127.0.0.1", &now);
  EXPECT_EQ(now, test_proxy(proxy_type_socks5, "127.0.0.4", 1080));
  get_proxy_info_for("127.0.0.9", &now);
  EXPECT_EQ(now, proxy_info()) << "no_proxy names it";
  unsetenv("all_proxy");
  unsetenv("no_proxy");

  s->SetString("env", "proxy_info", "0;;0;;;0;");
  get_proxy_info(&now, &system);
  EXPECT_EQ(now, proxy_info());

  // Its own proxy from now on, whatever is saved later.
  set_proxy_info_for_testing(test_proxy(proxy_type_http, "127.0.0.5", 80));
  ASSERT_TRUE(write_saved_proxy(http, false, &saved));
  s->SetString("env", "proxy_info", saved);
  get_proxy_info(&now, nullptr);
  EXPECT_EQ(now, test_proxy(proxy_type_http, "127.0.0.5", 80));
  set_proxy_info_for_testing(proxy_info());
}

}  // namespace

}  // namespace frame_client
