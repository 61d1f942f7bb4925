/*
 * Exercises plain and full transfers against a fake device that moves a few bytes at a time, plus
 * the slots of the operation object itself. Device calls run on a frame thread through frame.run,
 * completions travel through the io manager to a recording sink, and the test thread waits on that
 * sink before it looks at the results. Holding completions back lets a test cancel operations
 * while they are pending. An empty frame.run after the wait gives surplus completions time to show
 * up.
 */
#include "framework/core/CAsynIoDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "common/base/socket_exception.h"
#include "framework/core/frame_test_util.h"

namespace framework {

namespace {

using frame_test::frame_thread;
using frame_test::recording_sink;

// Moves at most `chunk` bytes per read or write; reads come from `source`,
// writes go to `written`. With `hold` set, started I/O stays pending until
// release_held().
class chunk_device : public asyn_io_device {
 public:
  using asyn_io_device::asyn_io_device;
  void read(asyn_io_operation* op, uint32_t length, uint32_t offset) override {
    if (fail_start)
      throw socket_exception("recv error", 10054);
    // Once the source is used up the third term is 0, so the read completes with 0 bytes and no
    // error, which a full read takes as the end of the data.
    uint32_t n = std::min<uint32_t>(
        {length, chunk, static_cast<uint32_t>(source.size() - read_at)});
    std::memcpy(op->buffer() + offset, source.data() + read_at, n);
    read_at += n;
    finish(op, n);
  }
  void write(asyn_io_operation* op, uint32_t length, uint32_t offset) override {
    // With a chunk of 3, a 10-byte full write arrives here as pieces of 3, 3, 3 and 1.
    uint32_t n = std::min(length, chunk);
    written.append(reinterpret_cast<char*>(op->buffer() + offset), n);
    finish(op, n);
  }
  void close() override { closed = true; }
  void release_held() {
    // Posts in start order, including operations cancelled in the meantime, so the tests can see
    // what becomes of a late completion.
    for (auto* op : held)
      singleton()->io_manager->post_completion(op);
    held.clear();
  }

  std::string source, written;
  size_t read_at = 0;
  uint32_t chunk = 3;
  bool fail_start = false, hold = false, closed = false;
  std::vector<asyn_io_operation*> held;

 private:
  void finish(asyn_io_operation* op, uint32_t n) {
    // The outcome is recorded even when the I/O is held; holding delays only the posting, so the
    // bytes have already moved by then.
    op->set_io_outcome(0, n);
    if (hold)
      held.push_back(op);
    else
      singleton()->io_manager->post_completion(op);
  }
};

class test_device : public platform::com_object_root<IAsynIoDevice>,
                    public CAsynIoDevice {
 public:
  // The base receives the address of inner before inner is constructed. That works because the
  // base constructor only stores the pointer.
  explicit test_device(singleton_instance* s)
      : CAsynIoDevice(s, &inner), inner(s) {
    full = new CAsynCompleteIoDevice(this);
    full->AddRef();
  }
  ~test_device() override { full->Release(); }
  HRESULT Read(IAsynIoOperation* op) override { return read(op); }
  HRESULT Write(IAsynIoOperation* op) override { return write(op); }
  HRESULT ReadAll(IAsynIoOperation* op) override { return full->ReadAll(op); }
  HRESULT WriteAll(IAsynIoOperation* op) override { return full->WriteAll(op); }
  HRESULT Close() override {
    HRESULT hr = close();
    // The layer is closed only after the device accepted the close, so a call refused off the
    // frame thread leaves running full transfers alone.
    if (SUCCEEDED(hr))
      full->close();
    return hr;
  }
  chunk_device inner;
  CAsynCompleteIoDevice* full;
};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = platform::make_com_object<recording_sink>(frame.manager.get());
    device = platform::make_com_object<test_device>(&frame.registry);
  }
  // Runs on the frame thread because Close is refused elsewhere. The result of Close is ignored,
  // since a test may have closed the device already.
  void TearDown() override {
    frame.run([&] {
      ops.clear();
      device->Close();
      device.reset();
    });
  }
  // A new operation with a buffer of n bytes, its range the whole buffer.
  IAsynIoOperation* make_op(uint32_t n, bool user_data = true) {
    platform::com_ptr<IAsynIoOperation> op;
    op.attach(CAsynIoOperation::create(&frame.registry, sink.get()));
    op->AllocBuffer(n);
    op->SetIoRange(0, n);
    if (user_data)
      op->SetUserData(0);
    // The list holds the reference, so the returned pointer is borrowed and stays valid until
    // TearDown clears the list.
    ops.push_back(op);
    return op.get();
  }

  frame_thread frame;
  platform::com_ptr<recording_sink> sink;
  platform::com_ptr<test_device> device;
  std::vector<platform::com_ptr<IAsynIoOperation>> ops;
};

TEST_F(DeviceTest, StartChecks) {
  IAsynIoOperation* op = nullptr;
  IAsynIoOperation* no_user_data = nullptr;
  frame.run([&] {
    op = make_op(8);
    no_user_data = make_op(8, false);
  });
  // Off the frame thread.
  EXPECT_EQ(device->Read(op), E_ACCESSDENIED);
  frame.run([&] {
    // Without SetUserData the operation keeps its initial user data of -1 and is refused;
    // make_op's value of 0 counts as set.
    EXPECT_EQ(device->Read(no_user_data), E_INVALIDARG);
    EXPECT_EQ(device->Read(nullptr), E_INVALIDARG);
    op->FreeBuffer();
    EXPECT_EQ(device->Write(op), E_INVALIDARG);  // no buffer
    EXPECT_EQ(device->Close(), S_OK);
    EXPECT_EQ(device->Close(), E_UNEXPECTED);
    // The buffer is still missing here, yet the answer is E_UNEXPECTED, because the open state is
    // checked before the operation.
    EXPECT_EQ(device->Read(op), E_UNEXPECTED);
  });
  EXPECT_TRUE(device->inner.closed);
  // Each call above was refused before reaching the device, so no completion may follow.
  EXPECT_TRUE(sink->seen().empty());
}

TEST_F(DeviceTest, FailedStartCompletesOnceLaterWithTheError) {
  IAsynIoOperation* op = nullptr;
  frame.run([&] {
    op = make_op(8);
    // The device now throws from read; Read must still answer S_OK and deliver the exception's
    // code through the completion.
    device->inner.fail_start = true;
    EXPECT_EQ(device->Read(op), S_OK);
    EXPECT_TRUE(sink->seen().empty());  // not synchronously
    // Busy until the completion has come.
    EXPECT_EQ(device->Read(op), E_INVALIDARG);
  });
  ASSERT_TRUE(sink->wait_for(1));
  frame.run([] {});  // any second completion would have arrived by now
  auto seen = sink->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].error, 10054);
  EXPECT_EQ(seen[0].bytes, 0u);
  EXPECT_TRUE(seen[0].on_frame);
}

TEST_F(DeviceTest, WriteAllInPiecesCompletesOnceWithTheWholeRange) {
  frame.run([&] {
    IAsynIoOperation* op = make_op(16);
    uint8_t* buf = nullptr;
    op->GetBuffer(&buf, nullptr);
    std::memcpy(buf, "0123456789abcdef", 16);
    // The range starts inside the buffer, so the test also proves that each piece advances from
    // offset 2 and that the sink sees 2+10 again, not the last piece's 11+1.
    op->SetIoRange(2, 10);
    EXPECT_EQ(device->WriteAll(op), S_OK);
    // A second full write waits; a full read may run beside it.
    EXPECT_EQ(device->WriteAll(make_op(4)), E_UNEXPECTED);
  });
  ASSERT_TRUE(sink->wait_for(1));
  frame.run([] {});
  auto seen = sink->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].error, 0);
  EXPECT_EQ(seen[0].bytes, 10u);
  EXPECT_EQ(seen[0].offset, 2u);
  EXPECT_EQ(seen[0].length, 10u);
  EXPECT_EQ(device->inner.written, "23456789ab");
}

TEST_F(DeviceTest, ReadAllStopsAtTheEndOfTheData) {
  struct {
    std::string source;
    // With 3-byte chunks and 8 bytes wanted, "hello" arrives as 3, 2 and 0, giving 5; the ten-byte
    // source arrives as 3, 3 and 2, giving 8 without reaching its end.
    uint32_t want_bytes;
  } cases[] = {{"", 0}, {"hello", 5}, {"0123456789", 8}};
  size_t n = 0;
  for (const auto& c : cases) {
    frame.run([&] {
      device->inner.source = c.source;
      device->inner.read_at = 0;
      EXPECT_EQ(device->ReadAll(make_op(8)), S_OK);
      EXPECT_EQ(device->WriteAll(make_op(2)), S_OK);  // beside the read
    });
    // The sink keeps its records across cases, so the count to wait for grows by one read and one
    // write per round: 2, 4, 6.
    n += 2;
    ASSERT_TRUE(sink->wait_for(n));
    auto seen = sink->seen();
    // The two completions of a round may come in either order, so the read is picked out by its
    // length of 8.
    auto read = std::find_if(seen.end() - 2, seen.end(),
                             [&](auto& s) { return s.length == 8; });
    ASSERT_NE(read, seen.end());
    EXPECT_EQ(read->error, 0) << c.source;
    EXPECT_EQ(read->bytes, c.want_bytes) << c.source;
  }
}

TEST_F(DeviceTest, CancelledOperationGetsNoCompletion) {
  IAsynIoOperation *cancelled = nullptr, *kept = nullptr;
  frame.run([&] {
    device->inner.hold = true;
    cancelled = make_op(4);
    kept = make_op(4);
    EXPECT_EQ(device->Write(cancelled), S_OK);
    EXPECT_EQ(device->Write(kept), S_OK);
    // Cancelling takes the operation off the sink's count at once, although the device still holds
    // its record and posts it below.
    EXPECT_EQ(cancelled->Cancel(), S_OK);
    EXPECT_EQ(frame.operations.count(sink.get()), 1u);
    device->inner.release_held();
  });
  ASSERT_TRUE(sink->wait_for(1));
  frame.run([] {});
  auto seen = sink->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].op, kept);
}

TEST_F(DeviceTest, CancelAllOfASinkDetachesEveryOperation) {
  frame.run([&] {
    device->inner.hold = true;
    // Only the first 3 of the 9 bytes have moved at this point; had the cancel missed the stage,
    // the held completion would start the next piece.
    EXPECT_EQ(device->WriteAll(make_op(9)), S_OK);  // a staged one too
    EXPECT_EQ(device->Write(make_op(2)), S_OK);
    EXPECT_EQ(frame.operations.count(sink.get()), 2u);
    frame.operations.cancel_all(sink.get());
    EXPECT_EQ(frame.operations.count(sink.get()), 0u);
    device->inner.release_held();
  });
  // No completion is expected, so there is nothing to wait for; the empty run lets the frame
  // thread get past the posted ones before the check.
  frame.run([] {});
  EXPECT_TRUE(sink->seen().empty());
}

TEST(IoOperationObject, Slots) {
  // The registry and the operation list are declared before the operation so that they are
  // destroyed after it.
  singleton_instance registry;
  CAsynIoOperationObjects objects;
  registry.operations = &objects;
  platform::com_ptr<IAsynFileScatterOperation> op;
  op.attach(CAsynIoOperation::create(&registry, nullptr));
  ASSERT_TRUE(op);

  uintptr_t user = 0;
  EXPECT_EQ(op->GetUserData(&user), S_OK);
  EXPECT_EQ(user, static_cast<uintptr_t>(-1));
  EXPECT_EQ(op->GetUserData(nullptr), E_INVALIDARG);
  EXPECT_EQ(op->AllocBuffer(0), E_INVALIDARG);
  ASSERT_EQ(op->AllocBuffer(100), S_OK);

  struct {
    uint32_t offset, length;
    HRESULT want;
  } ranges[] = {{0, 0, E_INVALIDARG},
                {0, 100, S_OK},
                {60, 40, S_OK},  // ends exactly at the buffer's end
                {60, 41, E_INVALIDARG},
                {0xFFFFFFF0u, 0x20, E_INVALIDARG}};
  // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which would seem to fit in 100 bytes, so the last
  // case catches a range check that overflows.
  for (const auto& r : ranges)
    EXPECT_EQ(op->SetIoRange(r.offset, r.length), r.want)
        << r.offset << "+" << r.length;

  EXPECT_EQ(op->SetAddress(0x0100007F, 8080), S_OK);
  uint32_t addr = 0;
  uint16_t port = 0;
  EXPECT_EQ(op->GetAddress(&addr, &port), S_OK);
  EXPECT_EQ(addr, 0x0100007Fu);
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(op->GetAddress(&addr, nullptr), E_INVALIDARG);

  // The low half comes first: 5 and 1 make 4294967301.
  EXPECT_EQ(op->SetFilePosition(5, 1), S_OK);
  uint64_t pos = 0;
  EXPECT_EQ(op->GetFilePosition(&pos), S_OK);
  EXPECT_EQ(pos, (uint64_t{1} << 32) | 5);

  EXPECT_EQ(op->SetSegmentCount(0), E_INVALIDARG);
  EXPECT_EQ(op->SetSegmentCount(3), S_OK);
  uint32_t count = 0;
  file_segment_element* segs = nullptr;
  op->GetSegments(&count, &segs);
  EXPECT_EQ(count, 3u);
  ASSERT_NE(segs, nullptr);
  // Three segments are followed by one extra element, so reading index 3 is valid here, while
  // SetSegmentIndex accepts only 0 to 2.
  EXPECT_EQ(segs[3].alignment, 0u);  // the closing zero element
  EXPECT_EQ(op->SetSegmentIndex(3), E_INVALIDARG);
  EXPECT_EQ(op->SetSegmentIndex(2), S_OK);

  // The result object is held with a reference and handed out with one.
  platform::com_ptr<recording_sink> other =
      platform::make_com_object<recording_sink>(nullptr);
  EXPECT_EQ(op->SetResultObject(other.get()), S_OK);
  platform::com_ptr<IUnknown> back;
  EXPECT_EQ(op->GetResultObject(back.put()), S_OK);
  EXPECT_EQ(back.get(), static_cast<IUnknown*>(other.get()));

  // Only this framework's operations resolve.
  EXPECT_EQ(CAsynIoOperation::resolve(op.get()),
            static_cast<CAsynIoOperation*>(op.get()));
  EXPECT_EQ(CAsynIoOperation::resolve(other.get()), nullptr);
  platform::com_ptr<IAsynIoOperation> base;
  EXPECT_EQ(op.query(&base), S_OK);
}

}  // namespace

}  // namespace framework
