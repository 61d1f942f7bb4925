// The frame client classes over a frame held in memory: what each asks of
// the frame, and that nothing reaches an owner that is gone.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/base/io_exception.h"
#include "p2sp/asyn_file_device.h"
#include "p2sp/asyn_io_handler.h"
#include "p2sp/asyn_message_handler.h"
#include "p2sp/asyn_socket_device.h"
#include "p2sp/fake_frame_test_util.h"
#include "p2sp/speed_limit_adapter.h"
#include "p2sp/timeout_handler.h"

namespace p2sp {

namespace {

using strings = std::vector<std::string>;

// One callback as the receiver saw it. The defaulted comparison covers the discarded flag too, so
// a delivery cannot pass for a discard.
struct recorded_message {
  uint32_t id;
  uintptr_t first, second;
  bool discarded;
  bool operator==(const recorded_message&) const = default;
};

// Writes into a vector that the test owns, so calls made during the receiver's destruction can
// still be examined afterwards.
class recording_receiver : public asyn_message_handler {
 public:
  explicit recording_receiver(std::vector<recorded_message>* seen,
                              bool unregister_first = true)
      : seen_(seen), unregister_first_(unregister_first) {}
  // During this destructor on_discard still resolves to this class. Once it has finished, the base
  // destructor no longer reaches these overrides, which is the case that unregister_first = false
  // sets up.
  ~recording_receiver() override {
    if (unregister_first_)
      unregister();
  }
  void on_message(uint32_t id, uintptr_t a, uintptr_t b) override {
    seen_->push_back({id, a, b, false});
  }
  void on_discard(uint32_t id, uintptr_t a, uintptr_t b) override {
    seen_->push_back({id, a, b, true});
  }

 private:
  std::vector<recorded_message>* seen_;
  bool unregister_first_;
};

TEST(AsynMessageHandler, DeliversAndDiscards) {
  fake::frame f;
  std::vector<recorded_message> seen;
  {
    recording_receiver r(&seen);
    ASSERT_NE(r.sink(), nullptr);
    // UINTPTR_MAX would show a parameter that was narrowed on its way. The fake frame holds the
    // message until deliver_messages.
    f.PostMessage(r.sink(), 101, 7, UINTPTR_MAX);
    f.deliver_messages();
    EXPECT_EQ(seen,
              (std::vector<recorded_message>{{101, 7, UINTPTR_MAX, false}}));
    f.PostMessage(r.sink(), 2, 1, 2);
    r.unregister();  // the queued message is discarded, to this handler
    EXPECT_TRUE(r.unregistered());
    EXPECT_EQ(r.sink(), nullptr);
    r.unregister();  // once only
  }
  EXPECT_EQ(seen.back(), (recorded_message{2, 1, 2, true}));
  // Unregistering must also take the sink out of the frame, or the frame would keep a way to a
  // handler that is gone.
  EXPECT_TRUE(f.message_sinks.empty());

  // A derived handler that leaves unregistering to the base: its queued
  // messages are discarded to nobody once its own part is gone.
  seen.clear();
  {
    recording_receiver r(&seen, false);
    f.PostMessage(r.sink(), 3, 0, 0);
  }
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(f.message_sinks.empty());
}

// No fake frame exists here, so the constructor finds nothing to register with. The receiver's
// destructor calls unregister all the same, which must do no harm.
TEST(AsynMessageHandler, WithoutAFrameNothingIsRegistered) {
  std::vector<recorded_message> seen;
  recording_receiver r(&seen);
  EXPECT_TRUE(r.unregistered());
  EXPECT_EQ(r.sink(), nullptr);
}

class recording_io : public asyn_io_handler {
 public:
  void on_operation_complete(asyn_io_operation* op) override {
    completed.push_back(op);
  }
  std::vector<asyn_io_operation*> completed;
};

TEST(AsynIoHandler, OperationsCompleteToTheirHandler) {
  fake::frame f;
  recording_io h;
  asyn_io_operation* op = h.new_operation(4096);
  ASSERT_NE(op, nullptr);
  // A new operation has kind 0 and tag -1 until something sets them.
  EXPECT_EQ(op->kind, 0);
  EXPECT_EQ(op->tag, -1);
  EXPECT_EQ(op->buffer_size(), 4096u);
  EXPECT_NE(op->buffer(), nullptr);
  EXPECT_EQ(h.operation_count(), 1u);
  // A position above 32 bits: cut to 32 bits, 0x100000002 would arrive as 2.
  EXPECT_EQ(op->set_position(0x100000002ull), S_OK);
  EXPECT_EQ(f.operations[0]->position, 0x100000002ull);

  // The completion is queued with error 10054 and 3 bytes; the handler hears of it when pump runs.
  f.complete(op->operation(), 10054, 3);
  f.pump();
  ASSERT_EQ(h.completed, std::vector<asyn_io_operation*>{op});
  int32_t error = 0;
  uint32_t bytes = 0;
  // False because of the error, yet both values are filled in, so the byte count of a failed
  // transfer can still be read.
  EXPECT_FALSE(op->get_result(&error, &bytes));
  EXPECT_EQ(error, 10054);
  EXPECT_EQ(bytes, 3u);

  // Completes the operation without a transfer. That get_result is true afterwards shows that the
  // earlier error 10054 has not stuck.
  EXPECT_EQ(op->complete_now(), S_OK);
  f.pump();
  EXPECT_EQ(h.completed.size(), 2u);
  EXPECT_TRUE(op->get_result(&error, &bytes));

  // A size of zero still gives a usable operation, one without buffer space.
  asyn_io_operation* plain = h.new_operation(0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->buffer_size(), 0u);
}

TEST(AsynIoHandler, ReleasedOperationsHearNothingMore) {
  fake::frame f;
  recording_io h;
  asyn_io_operation* op = h.new_operation(16);
  // This reference keeps the frame's operation alive after the release, so that its cancelled flag
  // can be read.
  platform::com_ptr<fake::operation> frame_op = f.operations[0];
  // Queued before the release, so the release has to stop a completion that is already on its way.
  f.complete(op->operation(), 0, 1);
  h.release_operation(op);
  EXPECT_TRUE(frame_op->cancelled);
  EXPECT_EQ(h.operation_count(), 0u);
  f.pump();
  EXPECT_TRUE(h.completed.empty());

  // Even a completion the frame still delivers for a released operation
  // finds no operation there.
  asyn_io_operation* other = h.new_operation(16);
  platform::com_ptr<IAsynIoOperationEvents> sink(h.sink());
  platform::com_ptr<fake::operation> other_op = f.operations[1];
  h.release_operation(other);
  // Calls the sink directly, going round the cancellation, so the handler's own lookup has to turn
  // the completion away.
  sink->OnComplete(other_op.get());
  EXPECT_TRUE(h.completed.empty());
}

TEST(AsynIoHandler, ReleasingAForeignOperationLeavesItAlive) {
  fake::frame f;
  recording_io a, b;
  asyn_io_operation* op = a.new_operation(16);
  // The handler b did not make this operation, so it must neither cancel nor free it; a still
  // holds it. Null is passed over as well.
  b.release_operation(op);
  b.release_operation(nullptr);
  EXPECT_EQ(a.operation_count(), 1u);
  EXPECT_TRUE(a.holds(op));
  EXPECT_FALSE(f.operations[0]->cancelled);
}

TEST(AsynIoHandler, DestroyedHandlerCancelsItsOperations) {
  fake::frame f;
  auto h = std::make_unique<recording_io>();
  asyn_io_operation* first = h->new_operation(16);
  h->new_operation(16);
  // Keeps the sink alive beyond its handler, as a frame that still holds a reference would.
  platform::com_ptr<IAsynIoOperationEvents> sink(h->sink());
  f.complete(first->operation(), 0, 5);
  // Saved before the handler goes and put back by hand below, so that the late completion carries
  // the value it had while the handler lived.
  const uintptr_t dead = f.operations[0]->user;
  h.reset();
  for (auto& op : f.operations) {
    EXPECT_TRUE(op->cancelled);
    EXPECT_EQ(op->sink, nullptr);
  }
  // Zero completions delivered: the one queued before the reset went with the cancelled operation.
  EXPECT_EQ(f.pump(), 0u);
  // A completion arriving after all reaches nobody.
  f.operations[0]->user = dead;
  EXPECT_EQ(sink->OnComplete(f.operations[0].get()), S_OK);
}

TEST(AsynIoHandler, NoOperationWhenTheFrameRefuses) {
  fake::frame f;
  recording_io h;
  f.refuse_operations = true;
  EXPECT_EQ(h.new_operation(16), nullptr);
  f.refuse_operations = false;
  // One byte over the frame's largest buffer. The frame does create this operation, so the handler
  // must cancel it when it gives up, which the last check confirms.
  EXPECT_EQ(h.new_operation(fake::operation::max_buffer + 1), nullptr);
  EXPECT_EQ(h.operation_count(), 0u);
  EXPECT_TRUE(f.operations.back()->cancelled);
}

// What each device asks of the frame, in order.
TEST(AsynSocketDevice, StacksAndForwards) {
  fake::frame f;
  recording_io h;
  asyn_io_operation* op = h.new_operation(100);
  platform::com_ptr<ISpeedLimit> limit;  // any non-null limiter will do
  // Grants each request in full with no delay, so the limiter does not influence the calls that
  // are logged.
  struct null_limit : platform::com_object_root<ISpeedLimit> {
    HRESULT SetLimit(uint32_t) override { return S_OK; }
    HRESULT GetLimit(uint32_t*) override { return S_OK; }
    HRESULT Request(uint32_t w, uint32_t* g, uint32_t* ms) override {
      *g = w;
      *ms = 0;
      return S_OK;
    }
    HRESULT Report(uint32_t) override { return S_OK; }
    HRESULT GetSpeed(uint32_t*) override { return S_OK; }
    HRESULT SetParent(ISpeedLimit*) override { return S_OK; }
    HRESULT GetParent(ISpeedLimit**) override { return S_OK; }
  };
  limit = platform::make_com_object<null_limit>().get();
  speed_limit_adapter adapter(limit.get());
  {
    // Four devices, each built on the one inside it. Calls are made on the outermost, and the
    // sockets are closed from the outside in when the block ends.
    limit_asyn_socket_device d(
        new asyn_socks_socket_device(
            new asyn_ssl_socket_device(new asyn_socket_device_imp(nullptr)),
            "proxy", 1080, "", "pw"),
        &adapter);
    EXPECT_EQ(d.connect("h.example", 443, op, 2), S_OK);
    EXPECT_EQ(op->kind, operation_kind_connect);
    // Length first, then offset into the buffer: the log shows it as 10@5.
    EXPECT_EQ(d.write(op, 10, 5), S_OK);
    EXPECT_EQ(op->kind, operation_kind_write);
    // Offset 10 plus 90 bytes ends exactly at the buffer's 100, the largest window that fits
    // there.
    EXPECT_EQ(d.read(op, 90, 10), S_OK);
    EXPECT_EQ(op->kind, operation_kind_read);
    // A window past the buffer is ignored; the read still starts.
    EXPECT_EQ(d.read(op, 200, 0), S_OK);
    // The log prints this timeout as -1, the same 32 bits read as a signed number.
    EXPECT_EQ(d.set_timeout(0xFFFFFFFF), S_OK);
    EXPECT_EQ(d.set_receive_buffer(65536), S_OK);
    sockaddr_in a{};
    EXPECT_TRUE(d.local_address(&a));
    EXPECT_EQ(ntohs(a.sin_port), 4321);
    // Socket addresses are in network byte order; turned round, this is 127.0.0.1.
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x7F000001u);
    EXPECT_FALSE(d.peer_address(&a));
    EXPECT_NE(d.socket(), nullptr);
  }
  // Compared after the block has ended, so the close calls are included. The read with the window
  // of 200 shows up as a second 90@10: the earlier window stayed in force.
  EXPECT_EQ(
      f.log,
      (strings{"make tcp", "make tls over tcp",
               "make socks1 proxy:1080 [/pw] over tls",
               "make limit read over socks1", "limit connect h.example:443 2",
               "limit write 10@5", "limit read 90@10", "limit read 90@10",
               "limit timeout -1", "limit buffer 65536", "limit close",
               "socks1 close", "tls close", "tcp close"}));
}

TEST(AsynSocketDevice, WithoutASocketEveryCallFails) {
  fake::frame f;
  recording_io h;
  asyn_io_operation* op = h.new_operation(10);
  f.refuse_sockets = true;
  asyn_ssl_socket_device d(new asyn_socket_device_imp(nullptr));
  EXPECT_EQ(d.socket(), nullptr);
  EXPECT_EQ(d.read(op, 1, 0), E_POINTER);
  // The kind is set before the socket is used, so it changes even though the call fails.
  EXPECT_EQ(op->kind, operation_kind_read);
  EXPECT_EQ(d.connect("h", 80, op, 2), E_POINTER);
  EXPECT_EQ(op->kind, operation_kind_connect);
  EXPECT_EQ(d.close(), E_POINTER);
  sockaddr_in a{};
  EXPECT_FALSE(d.local_address(&a));
}

// A missing limiter stops the process in the constructor, before a transfer could run unlimited.
TEST(AsynSocketDeviceDeathTest, LimitWithoutLimiterStops) {
  fake::frame f;
  EXPECT_DEATH(
      limit_asyn_socket_device(new asyn_socket_device_imp(nullptr), nullptr),
      "speed_limit_ptr != NULL && _socket_imp_ptr != NULL not true, "
      "detail: vexal_assert file: limit_asyn_socket_device line: 11");
}

// The logged numbers are what the frame is asked for. Unbuffered opening adds 20000000 to the last
// one, turning 40000080 into 60000080; the mode decides the first three.
TEST(AsynFileDevice, OpensByMode) {
  fake::frame f;
  struct row {
    int mode;
    bool unbuffered;
    const char* log;
  } rows[] = {
      {1, false, "file open C0000000 1 1 40000080"},
      {2, false, "file open C0000000 1 2 40000080"},
      {3, false, "file open 80000000 3 3 40000080"},
      {7, true, "file open C0000000 1 3 60000080"},
  };
  for (const row& r : rows) {
    f.log.clear();
    {
      // The inner block destroys the device before the log is compared, which is where the file
      // close entry comes from.
      asyn_file_device d;
      d.open(u"/d/a.qd", r.mode, r.unbuffered);
      EXPECT_NE(d.file(), nullptr);
    }
    EXPECT_EQ(f.log, (strings{r.log, "file close"})) << r.mode;
  }
  f.log.clear();
  asyn_file_device d;
  // Asks the frame for the same as mode 2. There is no close in the log, as the device is still
  // alive.
  d.open_for_write(u"/d/a.qd");
  EXPECT_EQ(f.log, (strings{"file open C0000000 1 2 40000080"}));
  f.open_result = E_FAIL;
  // The device held an open file before this call, and after the failure it holds none.
  EXPECT_THROW(d.open(u"/d/a.qd", 3, false), file_exception);
  EXPECT_EQ(d.file(), nullptr);
}

TEST(AsynFileDevice, CreateAndResize) {
  fake::frame f;
  recording_io h;
  asyn_io_operation* op = h.new_operation(0);
  // A size of 1 << 20 is logged as 1048576, and 2 << 20 as 2097152. The path appears only as its
  // length of 7 characters.
  create_file(1 << 20, u"/d/a.qd", op);
  EXPECT_EQ(op->kind, operation_kind_file_create);
  resize_file(2 << 20, u"/d/a.qd", op);
  EXPECT_EQ(op->kind, operation_kind_file_resize);
  EXPECT_EQ(f.log, (strings{"create file 7 chars 1048576",
                            "extend file 7 chars 2097152"}));
  f.file_result = E_INVALIDARG;
  // Cleared so that the final check can show that a refused create or resize leaves the kind
  // alone.
  op->kind = 0;
  try {
    create_file(0, u"/d/a.qd", op);
    ADD_FAILURE() << "no exception";
  } catch (const file_exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("createfile error", 0), 0u);
  }
  try {
    resize_file(0, u"/d/a.qd", op);
    ADD_FAILURE() << "no exception";
  } catch (const file_exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("resizefile error", 0), 0u);
  }
  EXPECT_EQ(op->kind, 0);
}

class counting_timers : public timeout_handler {
 public:
  void on_timer(uintptr_t id) override { fired.push_back(id); }
  std::vector<uintptr_t> fired;
};

TEST(TimeoutHandler, SinksAndTheirLifetimes) {
  fake::frame f;
  // The count is shared by all sinks in the process, so the test compares with its value at the
  // start.
  const long before = CAsynTimerEvents::live_count();
  {
    counting_timers t;
    t.kill_timers();  // never prepared: no frame call
    EXPECT_TRUE(f.log.empty());
    EXPECT_EQ(t.timer_sink(), nullptr);

    t.prepare_timers();
    // A raw pointer for comparison; the handler keeps this sink alive until kill_timers.
    IAsynTimerEvents* first = t.timer_sink();
    t.prepare_timers();  // twice in a row: one sink
    EXPECT_EQ(t.timer_sink(), first);
    EXPECT_EQ(CAsynTimerEvents::live_count(), before + 1);
    EXPECT_FALSE(t.idle());

    f.SetTimer(first, 5, 1000, TRUE);
    first->OnTimer(5);
    EXPECT_EQ(t.fired, std::vector<uintptr_t>{5});

    // The old sink, kept alive by a reference the frame might hold, calls
    // nobody once replaced.
    platform::com_ptr<IAsynTimerEvents> old(first);
    // Drops the sink together with the timers, so the handler is idle until it is prepared again.
    t.kill_timers();
    EXPECT_TRUE(t.idle());
    EXPECT_TRUE(f.timers.empty());
    t.prepare_timers();
    // The old sink is still held at this point, so its address cannot be reused and differing
    // pointers do mean a new sink.
    EXPECT_NE(t.timer_sink(), first);
    old->OnTimer(6);
    EXPECT_EQ(t.fired, std::vector<uintptr_t>{5});
    old.reset();
    // Once the last reference to the old sink is gone, just the new one is left.
    EXPECT_EQ(CAsynTimerEvents::live_count(), before + 1);
  }
  EXPECT_EQ(CAsynTimerEvents::live_count(), before);
}

TEST(TimeoutHandler, AGoneHandlerHearsNoTimer) {
  fake::frame f;
  auto t = std::make_unique<counting_timers>();
  t->prepare_timers();
  platform::com_ptr<IAsynTimerEvents> sink(t->timer_sink());
  f.SetTimer(sink.get(), 1, 50, TRUE);
  // Leaves only what the handler's destructor asks of the frame in the log.
  f.log.clear();
  // The handler goes while the test still holds its sink. The destructor must both kill the timers
  // and cut the sink off, so that a late tick is answered with S_OK and goes no further.
  t.reset();
  EXPECT_EQ(f.log, (strings{"kill timers"}));
  EXPECT_TRUE(f.timers.empty());
  EXPECT_EQ(sink->OnTimer(1), S_OK);  // reaches nobody
}

}  // namespace

}  // namespace p2sp
