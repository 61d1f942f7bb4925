// The peer data input over a read buffer stand-in: who listens to the read
// buffer when, what readers hear, and that calls reach the read buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2sp/data_input_for_p2p.h"
#include "platform/com/object.h"

namespace p2sp {

namespace {

// Writes each range as "(position,length)" with no separator; a count of zero gives an empty
// string and leaves the pointer unread.
std::string text(uint32_t count, const byte_range* r) {
  std::string s;
  for (uint32_t i = 0; i < count; ++i)
    s.append("(")
        .append(std::to_string(r[i].position))
        .append(",")
        .append(std::to_string(r[i].length))
        .append(")");
  return s;
}

// The read buffer's stand-in: counts listeners and answers calls.
class inner_input : public platform::com_object_root<IDataInput> {
 public:
  // One slot is enough, because the wrapper advises a single forwarder however many readers it
  // has. The slot owns a reference, taken in Advise and given back in Unadvise.
  IDataInputEvents* listener = nullptr;
  int advised = 0, unadvised = 0;
  std::vector<std::string> calls;

  HRESULT Advise(IDataInputEvents* sink) override {
    ++advised;
    listener = sink;
    sink->AddRef();
    return S_OK;
  }
  HRESULT Unadvise(IDataInputEvents* sink) override {
    // Counted even when the sink does not match, so a surplus call would show in the tests; only a
    // matching sink gives up its reference.
    ++unadvised;
    if (sink == listener) {
      listener = nullptr;
      sink->Release();
    }
    return S_OK;
  }
  HRESULT GetKind(uint32_t* kind) override {
    *kind = 1;
    return S_OK;
  }
  // S_FALSE here and E_NOTIMPL in GetPath differ from a plain S_OK, so a test can tell that the
  // wrapper returns the inner result unchanged.
  HRESULT GetRanges(IRangesSetter*) override { return S_FALSE; }
  HRESULT GetFileSize(uint64_t* size) override {
    *size = 4242;
    return S_OK;
  }
  HRESULT Read(uint64_t position,
               void*,
               uint32_t length,
               uint32_t flag,
               uint32_t* count) override {
    calls.push_back("read " + std::to_string(position) + " " +
                    std::to_string(length) + " " + std::to_string(flag));
    *count = 7;
    return S_OK;
  }
  HRESULT Request(uint64_t position, uint64_t length) override {
    calls.push_back("request " + std::to_string(position) + " " +
                    std::to_string(length));
    return S_OK;
  }
  HRESULT GetPath(IWStringSetter*) override { return E_NOTIMPL; }
};

// Records what it hears as text lines. Readers share one log, which makes the order of delivery
// between them visible; the log is not owned and has to outlive them.
class reader : public platform::com_object_root<IDataInputEvents> {
 public:
  reader(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log) {}
  HRESULT OnRange(int32_t code, uint64_t position, uint64_t length) override {
    log_->push_back(name_ + " range " + std::to_string(code) + " " +
                    std::to_string(position) + " " + std::to_string(length));
    return S_OK;
  }
  HRESULT OnRangesChanged(uint32_t all_count,
                          const byte_range* all,
                          uint32_t new_count,
                          const byte_range* added) override {
    log_->push_back(name_ + " all " + text(all_count, all) + " new " +
                    text(new_count, added));
    return S_OK;
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// The fixture holds the wrapper by a raw pointer and one reference, which TearDown gives back. A
// test that releases the wrapper itself must therefore put another in its place. The log is a
// fixture member, so it outlives a reader that only the wrapper still holds.
class PeerDataInputTest : public testing::Test {
 protected:
  void SetUp() override {
    inner_ = platform::make_com_object<inner_input>();
    // Bytes 0-100 count as already announced, so later notices report only what lies beyond them
    // as new.
    input_ =
        new data_input_for_p2p(inner_.get(), range_queue(byte_range(0, 100)));
  }
  void TearDown() override {
    input_->Release();
    // The wrapper gave back everything it held on the read buffer.
    EXPECT_EQ(inner_->listener, nullptr);
  }
  platform::com_ptr<inner_input> inner_;
  data_input_for_p2p* input_ = nullptr;
  std::vector<std::string> log_;
};

TEST_F(PeerDataInputTest, ListensToTheReadBufferWhileReadersAreAdvised) {
  auto a = platform::make_com_object<reader>("A", &log_);
  auto b = platform::make_com_object<reader>("B", &log_);
  input_->Advise(a.get());
  input_->Advise(b.get());
  // Because the repeat adds no entry, the single Unadvise(a) further down is enough to remove A.
  EXPECT_EQ(input_->Advise(a.get()), S_OK);  // one entry still
  EXPECT_EQ(inner_->advised, 1);
  ASSERT_NE(inner_->listener, nullptr);

  // Range notices reach every reader in order, once each; the read buffer's
  // own range changes are not passed on.
  inner_->listener->OnRange(0, 5, 10);
  // Sent through the same forwarder as the notice above, yet the log must still hold just the two
  // OnRange lines.
  const byte_range r(0, 1);
  inner_->listener->OnRangesChanged(1, &r, 1, &r);
  EXPECT_EQ(log_,
            (std::vector<std::string>{"A range 0 5 10", "B range 0 5 10"}));

  input_->Unadvise(a.get());
  // B is still listed, so the subscription has to stay until the next Unadvise empties the list.
  EXPECT_EQ(inner_->unadvised, 0);
  input_->Unadvise(b.get());
  EXPECT_EQ(inner_->unadvised, 1);
  EXPECT_EQ(inner_->listener, nullptr);
  // Again: a fresh first reader listens again.
  input_->Advise(b.get());
  EXPECT_EQ(inner_->advised, 2);
}

TEST_F(PeerDataInputTest, ReadersHearWhatBecameAvailable) {
  // Without readers the announced set stays.
  input_->update_available(range_queue(byte_range(0, 200)));
  EXPECT_EQ(input_->available(), range_queue(byte_range(0, 100)));

  auto a = platform::make_com_object<reader>("A", &log_);
  input_->Advise(a.get());
  // Compared with the announced 0-100, not with the 0-200 that nobody heard, so 200 bytes from 100
  // are new.
  input_->update_available(range_queue(byte_range(0, 300)));
  range_queue two(byte_range(0, 300));
  two.add_range(byte_range(500, 50));
  input_->update_available(two);
  // The same set again leaves an empty difference. The reader is still called, and its line ends
  // in "new " with nothing after it.
  input_->update_available(two);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "A all (0,300) new (100,200)",
                      "A all (0,300)(500,50) new (500,50)",
                      "A all (0,300)(500,50) new ",
                  }));
}

TEST_F(PeerDataInputTest, CallsReachTheReadBuffer) {
  uint32_t kind = 0, count = 0;
  uint64_t size = 0;
  char buffer[16];
  EXPECT_EQ(input_->GetKind(&kind), S_OK);
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(input_->GetFileSize(&size), S_OK);
  EXPECT_EQ(size, 4242u);
  EXPECT_EQ(input_->Read(64, buffer, 16, 3, &count), S_OK);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(input_->Request(100, 50), S_OK);
  EXPECT_EQ(input_->GetRanges(nullptr), S_FALSE);
  EXPECT_EQ(input_->GetPath(nullptr), E_NOTIMPL);
  EXPECT_EQ(inner_->calls,
            (std::vector<std::string>{"read 64 16 3", "request 100 50"}));
  void* out = nullptr;
  EXPECT_EQ(input_->QueryInterface(IDataInputEvents::iid, &out), E_NOINTERFACE);
}

TEST_F(PeerDataInputTest, GoesWithItsLastReferenceWhileReadersListen) {
  auto a = platform::make_com_object<reader>("A", &log_);
  input_->Advise(a.get());
  IDataInputEvents* ear = inner_->listener;
  ear->AddRef();
  // TearDown's Release ends the wrapper with A advised: the read buffer's
  // listener is given back, and a late notice reaches nobody.
  input_->Release();
  input_ = new data_input_for_p2p(inner_.get(), range_queue());
  // The forwarder's owner is cleared by now, so the call returns without reaching A, although the
  // test still holds A.
  ear->OnRange(0, 1, 2);
  ear->Release();
  EXPECT_TRUE(log_.empty());
}

}  // namespace

}  // namespace p2sp
