// The transfer and the read buffer against a file-I/O service that logs what
// it is asked; its notices are made by the test, as the service's own
// would arrive on the frame thread.
#include "p2sp/read_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "common/com_utility/setter.h"
#include "p2sp/fake_file_io_test_util.h"
#include "p2sp/file_io_system.h"
#include "p2sp/priority_ranges.h"
#include "platform/com/object.h"
#include "platform/text/utf.h"

namespace p2sp {

namespace {

// Stands in for any of the transfer's three listeners and writes each notice as one line of text,
// so a test can compare content and order together.
struct listener : file_io_read_complete_callback,
                  file_io_write_complete_callback {
  void on_ranges_ready(const range_queue& r) override {
    log.push_back("ready " + r.to_short_string());
  }
  void on_ranges_failed(const range_queue& r, int32_t code) override {
    log.push_back("failed " + std::to_string(code) + " " + r.to_short_string());
  }
  void on_ranges_written(const range_queue& r) override {
    log.push_back("written " + r.to_short_string());
  }
  void on_file_event(int32_t code) override {
    log.push_back("event " + std::to_string(code));
  }
  std::vector<std::string> log;
};

// A reader's sink. OnRange is logged as code, position+length; OnRangesChanged as the valid set, a
// slash, then the changed set.
class input_events : public platform::com_object_root<IDataInputEvents> {
 public:
  HRESULT OnRange(int32_t code, uint64_t p, uint64_t n) override {
    log.push_back("range " + std::to_string(code) + " " + std::to_string(p) +
                  "+" + std::to_string(n));
    return S_OK;
  }
  HRESULT OnRangesChanged(uint32_t vc,
                          const byte_range* v,
                          uint32_t cc,
                          const byte_range* c) override {
    // The raw arrays are rebuilt into queues to get the same short text form as the listener's
    // log.
    range_queue valid, changed;
    for (uint32_t i = 0; i < vc; ++i)
      valid.add_range(v[i]);
    for (uint32_t i = 0; i < cc; ++i)
      changed.add_range(c[i]);
    log.push_back("changed " + valid.to_short_string() + " / " +
                  changed.to_short_string());
    return S_OK;
  }
  std::vector<std::string> log;
};

// The entry refers to the caller's array, which must therefore live until the notice has been
// delivered.
file_io_event_entry entry(uint32_t handle, const file_io_range* r, uint32_t n) {
  return file_io_event_entry{handle, n, r};
}

class TransferTest : public ::testing::Test {
 protected:
  // The service is registered before a test makes its transfer, since transfers reach it through
  // file_io_system and not by an argument.
  void SetUp() override {
    service_ = platform::make_com_object<fake::logging_service>();
    file_io_system::create(service_.get());
  }
  void TearDown() override { file_io_system::destroy(); }

  platform::com_ptr<fake::logging_service> service_;
  listener writer_, reader_, second_;
};

// Notices keep only this transfer's handle; two entries of it merge; a
// notice with none of it still reaches the listeners, with an empty set.
TEST_F(TransferTest, NoticesByHandle) {
  // The arguments are the write listener, the read listener and the second read listener, in that
  // order.
  auto* t = new data_io_transfer(&writer_, &reader_, &second_);
  t->create(100);
  const file_io_range a[] = {{0, 10}}, b[] = {{10, 5}, {40, 2}},
                      other[] = {{90, 10}};
  // Handle 7 is this transfer's, handle 3 is not. [0,10] and [10,5] touch and become [0,15],
  // [40,2] stays apart, and [90,10] must vanish.
  const file_io_event_entry both[] = {entry(7, a, 1), entry(3, other, 1),
                                      entry(7, b, 2)};
  service_->sink->OnRangesWritten(3, both);
  service_->sink->OnRangesReady(3, both);
  // Passes only the middle entry, which belongs to handle 3, so the expected text ends after
  // "failed 38 " with no ranges.
  service_->sink->OnRangesFailed(1, both + 1, 38);
  service_->sink->OnFileEvent(3, 112);  // another file's
  service_->sink->OnFileEvent(7, 112);
  EXPECT_EQ(writer_.log,
            (std::vector<std::string>{"written [0,15],[40,2]", "event 112"}));
  EXPECT_EQ(reader_.log, (std::vector<std::string>{"ready [0,15],[40,2]",
                                                   "failed 38 ", "event 112"}));
  EXPECT_EQ(second_.log,
            (std::vector<std::string>{"ready [0,15],[40,2]", "failed 38 "}))
      << "the second read listener hears no file event";
  t->Release();
  // Dropping the last reference closes a handle that was still open.
  EXPECT_EQ(service_->log.back(), "close 7");
}

// The service's calls as the transfer makes them.
TEST_F(TransferTest, CallsOfTheService) {
  auto* t = new data_io_transfer(&writer_, nullptr, nullptr);
  t->withdraw(range_queue());  // nothing open, nothing asked
  t->create(4096);
  t->write("abc", byte_range(10, 3));
  // An empty set is not passed on even with a file open, so the log below holds a single withdraw.
  t->withdraw(range_queue());
  range_queue gone(byte_range(0, 5));
  t->withdraw(gone);
  char buf[8];
  // The third argument picks the service call: true is logged as "available 1+8" and gives 3
  // bytes, false as "read 1+8 flag 9" and gives 5.
  EXPECT_EQ(t->read(buf, byte_range(1, 8), true, 9), 3u);
  EXPECT_EQ(t->read(buf, byte_range(1, 8), false, 9), 5u);
  t->request(byte_range(2, 4));
  service_->valid = range_queue(byte_range(0, 64));
  range_queue valid;
  t->get_valid_ranges(valid);
  EXPECT_EQ(valid, service_->valid);
  t->close_handle();
  // The handle is already gone, so this second close must not reach the service; the log expects
  // one "close 7".
  t->close_handle();
  EXPECT_EQ(service_->log,
            (std::vector<std::string>{"create 4096", "write 10+3", "withdraw 1",
                                      "available 1+8", "read 1+8 flag 9",
                                      "request 2+4", "close 7"}));
  t->Release();
}

// A service that gives no handle, or refuses a write it did not fail
// itself, is a file event for the listeners: once, never silence.
TEST_F(TransferTest, FailuresAreToldOnce) {
  // The failed open raises event 2 at once. The write that follows has no handle to use and must
  // add no second event.
  service_->open_fails = true;
  auto* t = new data_io_transfer(&writer_, &reader_, &second_);
  t->open_at_path(10, u"/x.qd", range_queue());
  t->write("a", byte_range(0, 1));
  EXPECT_EQ(writer_.log, (std::vector<std::string>{"event 2"}));
  EXPECT_EQ(reader_.log, (std::vector<std::string>{"event 2"}));
  t->Release();

  listener w;
  auto* u = new data_io_transfer(&w, nullptr, nullptr);
  u->create(10);
  // E_FAIL means the service reports the failure by its own notice, so the transfer stays quiet to
  // avoid telling it twice.
  service_->write_answer = E_FAIL;  // the service raised its own event
  u->write("a", byte_range(0, 1));
  EXPECT_TRUE(w.log.empty());
  // Any other refusal has to be told by the transfer: two refused writes in a row give one "event
  // 8".
  service_->write_answer = E_OUTOFMEMORY;
  u->write("a", byte_range(0, 1));
  u->write("a", byte_range(0, 1));
  EXPECT_EQ(w.log, (std::vector<std::string>{"event 8"}));
  u->Release();

  // The earlier transfers are released before the service goes away; create then reports event 1
  // instead of failing silently.
  file_io_system::destroy();  // no service at all
  listener none;
  auto* v = new data_io_transfer(&none, nullptr, nullptr);
  v->create(10);
  EXPECT_EQ(none.log, (std::vector<std::string>{"event 1"}));
  v->Release();
}

// The read buffer: open binds a file that exists (flushing first) or opens
// the path; readers hear ranges ready, failed, withdrawn and changed.
TEST_F(TransferTest, ReadBufferOpensAndRaises) {
  auto* rb = new read_buffer;
  rb->set_path(u"/d/f.qd");
  // Set by hand because open takes the file size from the transfer, as the 300 in the log shows.
  rb->transfer()->size = 300;
  rb->open(range_queue(byte_range(0, 10)));
  EXPECT_EQ(service_->log.back(), "open 300 /d/f.qd 1 10");
  // The first open left handle 7, so this one takes the other branch: flush, then bind, with no
  // second open.
  rb->open(range_queue());
  EXPECT_EQ(service_->log[service_->log.size() - 2], "flush 7");
  EXPECT_EQ(service_->log.back(), "bind 7 /d/f.qd 0");

  auto events = platform::make_com_object<input_events>();
  EXPECT_EQ(rb->Advise(events.get()), S_OK);
  // A sink already on the list is refused, which keeps it from hearing each event twice.
  EXPECT_EQ(rb->Advise(events.get()), E_UNEXPECTED);
  const file_io_range r[] = {{0, 10}, {20, 5}};
  const file_io_event_entry e = entry(7, r, 2);
  // One entry with two ranges reaches the reader as two OnRange calls.
  service_->sink->OnRangesReady(1, &e);
  service_->sink->OnRangesFailed(1, &e, 38);
  service_->sink->OnFileEvent(7, 112);
  // The service's set is changed first because ranges_written reads it back; the event then
  // carries all of [0,25] although only [10,10] was written.
  service_->valid = range_queue(byte_range(0, 25));
  rb->ranges_written(range_queue(byte_range(10, 10)));
  service_->valid = range_queue(byte_range(0, 5));
  range_queue gone;
  gone.add_range(byte_range(5, 5));
  gone.add_range(byte_range(20, 5));
  // Each withdrawn piece is told with code -1, then one change event spans the whole file, its
  // length being the largest 64-bit value.
  rb->withdraw_ranges(gone);
  EXPECT_EQ(
      events->log,
      (std::vector<std::string>{
          "range 0 0+10", "range 0 20+5", "range 38 0+10", "range 38 20+5",
          "range 112 0+300", "changed [0,25] / [10,10]", "range -1 5+5",
          "range -1 20+5", "changed [0,5] / [0,18446744073709551615]"}));

  // The IDataInput face.
  uint32_t kind = 0;
  rb->GetKind(&kind);
  EXPECT_EQ(kind, 1u);
  // Starts with a range of its own to show that Set replaces the target: [1,1] must be gone
  // afterwards.
  range_queue got(byte_range(1, 1));
  CRangesSetter setter(got);
  rb->GetRanges(&setter);
  EXPECT_EQ(got, range_queue(byte_range(0, 5)));
  uint64_t size = 0;
  rb->GetFileSize(&size);
  EXPECT_EQ(size, 300u);
  std::u16string path;
  CWStringSetter path_setter(path);
  rb->GetPath(&path_setter);
  EXPECT_EQ(path, u"/d/f.qd");
  uint32_t count = 0;
  char buf[16];
  // 2^33 does not fit in 32 bits, so the logged 8589934592 proves the position passes through
  // uncut.
  rb->Read(uint64_t{1} << 33, buf, 16, 4, &count);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(service_->log.back(), "read 8589934592+16 flag 4");
  EXPECT_EQ(rb->Unadvise(events.get()), S_OK);
  EXPECT_EQ(rb->Unadvise(events.get()), E_UNEXPECTED);

  // Detached: written notices reach nobody; the reader still hears.
  listener w;
  // Both listeners are put in place first, so their empty logs below can only come from detach.
  rb->transfer()->write_listener = &w;
  rb->transfer()->second_read_listener = &second_;
  rb->detach();
  service_->sink->OnRangesWritten(1, &e);
  service_->sink->OnRangesReady(1, &e);
  EXPECT_TRUE(w.log.empty());
  EXPECT_TRUE(second_.log.empty());

  // The first close reaches the service; the second finds no handle, so the log still counts one
  // "close 7".
  rb->close();
  rb->close();  // closed already: the size only
  EXPECT_EQ(rb->transfer()->size, 0u);
  EXPECT_EQ(std::count(service_->log.begin(), service_->log.end(), "close 7"),
            1);
  rb->Release();
}

// A read buffer with no valid ranges must still call the setter, with count 0 and a null pointer.
TEST_F(TransferTest, EmptyRangesCrossAsNothing) {
  auto* rb = new read_buffer;
  struct counting : IRangesSetter {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The setter lives on the stack, so references are not counted and nothing deletes it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Set(uint32_t count, const byte_range* ranges) override {
      this->count = count;
      pointer = ranges;
      return S_OK;
    }
    // The starting values 9 and 1 differ from the expected 0 and null, so the test fails if Set is
    // never called.
    uint32_t count = 9;
    const byte_range* pointer = reinterpret_cast<const byte_range*>(1);
  } setter;
  rb->GetRanges(&setter);
  EXPECT_EQ(setter.count, 0u);
  EXPECT_EQ(setter.pointer, nullptr);
  rb->Release();
}

}  // namespace

}  // namespace p2sp
