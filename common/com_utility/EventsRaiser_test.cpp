#include "common/com_utility/EventsRaiser.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/com_utility/com_string.h"

namespace {

struct ITestEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{2D4A8C1E-6B3F-4E27-9A51-0F7C3D2B8E01}");
  virtual HRESULT OnText(int number, uint32_t length, const char* text) = 0;
};

// A sink that logs its calls and can act while being called. Heap sinks
// delete themselves with their last reference and note it in the log.
class Sink : public ITestEvents {
 public:
  Sink(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log) {}
  virtual ~Sink() { log_->push_back(name_ + " gone"); }

  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT OnText(int number, uint32_t length, const char* text) override {
    log_->push_back(name_ + ":" + std::to_string(number) + ":" +
                    std::string(text, length));
    if (on_call)
      on_call();
    return E_FAIL;  // ignored by the raiser
  }

  ULONG refs() const { return refs_; }
  std::function<void()> on_call;

 private:
  std::string name_;
  std::vector<std::string>* log_;
  ULONG refs_ = 1;  // the creator's
};

template <uint32_t Max = 0xFFFFFFFFu>
class Raiser : public CEventsRaiser<ITestEvents, Max> {
 public:
  using CEventsRaiser<ITestEvents, Max>::sink_count;
  void fire(int number, const std::string& text) {
    com_str s(text);
    this->Fire(&ITestEvents::OnText, number, s.length, s.data);
  }
};

TEST(EventsRaiserTest, DuplicateUnknownAndFullListsAreErrors) {
  std::vector<std::string> log;
  Sink* a = new Sink("a", &log);
  Sink* b = new Sink("b", &log);
  Sink* c = new Sink("c", &log);
  {
    Raiser<2> raiser;
    EXPECT_EQ(raiser.Advise(a), S_OK);
    EXPECT_EQ(a->refs(), 2u);
    EXPECT_EQ(raiser.Advise(a), E_UNEXPECTED);
    EXPECT_EQ(a->refs(), 2u);  // still one reference for the raiser
    EXPECT_EQ(raiser.Unadvise(b), E_UNEXPECTED);
    EXPECT_EQ(raiser.Advise(nullptr), E_POINTER);
    EXPECT_EQ(raiser.Advise(b), S_OK);
    EXPECT_EQ(raiser.Advise(c), E_FAIL);  // the list holds its maximum
    EXPECT_EQ(c->refs(), 1u);
    EXPECT_EQ(raiser.Unadvise(a), S_OK);
    EXPECT_EQ(a->refs(), 1u);
    EXPECT_EQ(raiser.Unadvise(a), E_UNEXPECTED);
    EXPECT_EQ(raiser.Advise(c), S_OK);
    EXPECT_EQ(raiser.sink_count(), 2u);
    // The raiser goes with b and c advised: it releases both.
  }
  EXPECT_EQ(b->refs(), 1u);
  EXPECT_EQ(c->refs(), 1u);
  for (Sink* s : {a, b, c})
    s->Release();
  EXPECT_EQ(log, (std::vector<std::string>{"a gone", "b gone", "c gone"}));
}

TEST(EventsRaiserTest, DeliversInAdviseOrderWithTheSameArguments) {
  std::vector<std::string> log;
  Raiser<> raiser;
  Sink* a = new Sink("a", &log);
  Sink* b = new Sink("b", &log);
  raiser.Advise(b);
  raiser.Advise(a);
  raiser.fire(7, "x");
  EXPECT_EQ(log, (std::vector<std::string>{"b:7:x", "a:7:x"}));
  a->Release();
  b->Release();
}

TEST(EventsRaiserTest, SinkUnadvisingItselfLetsTheOthersBeCalled) {
  std::vector<std::string> log;
  Raiser<> raiser;
  Sink* a = new Sink("a", &log);
  Sink* b = new Sink("b", &log);
  Sink* c = new Sink("c", &log);
  for (Sink* s : {a, b, c}) {
    raiser.Advise(s);
    s->Release();  // the raiser holds the only reference now
  }
  b->on_call = [&] { EXPECT_EQ(raiser.Unadvise(b), S_OK); };
  raiser.fire(1, "first");
  // b went with the delivery's own reference, after it was called, and c was
  // still called.
  EXPECT_EQ(log, (std::vector<std::string>{"a:1:first", "b:1:first",
                                           "c:1:first", "b gone"}));
  log.clear();
  raiser.fire(2, "second");
  EXPECT_EQ(log, (std::vector<std::string>{"a:2:second", "c:2:second"}));
}

TEST(EventsRaiserTest, ChangesDuringADeliveryWaitForTheNextOne) {
  std::vector<std::string> log;
  Raiser<> raiser;
  Sink* a = new Sink("a", &log);
  Sink* b = new Sink("b", &log);
  Sink* late = new Sink("late", &log);
  raiser.Advise(a);
  raiser.Advise(b);
  b->Release();  // held by the raiser only
  // a drops b, which is still to be called, and advises another sink.
  a->on_call = [&] {
    EXPECT_EQ(raiser.Unadvise(b), S_OK);
    EXPECT_EQ(raiser.Advise(late), S_OK);
  };
  raiser.fire(1, "");
  EXPECT_EQ(log, (std::vector<std::string>{"a:1:", "b:1:", "b gone"}));
  log.clear();
  a->on_call = nullptr;
  raiser.fire(2, "");
  EXPECT_EQ(log, (std::vector<std::string>{"a:2:", "late:2:"}));
  a->Release();
  late->Release();
}

}  // namespace
