/*
 * Lets many readers share one subscription on an inner input. Calls go straight through to it,
 * while its notices come back through a nested forwarder into on_range, which repeats them to the
 * sink list. The announced ranges are state of the wrapper's own: after construction they move
 * only in update_available, which compares them with the caller's set.
 */
#include "p2sp/data_input_for_p2p.h"

#include <algorithm>

#include "platform/com/object.h"

namespace p2sp {

// The wrapper's ear on the read buffer: passes OnRange on, ignores the read
// buffer's own range changes (the wrapper announces ranges itself).
class data_input_for_p2p::forwarder
    : public platform::com_object_root<IDataInputEvents> {
 public:
  explicit forwarder(data_input_for_p2p* owner) : owner_(owner) {}
  void detach() { owner_ = nullptr; }

  HRESULT OnRange(int32_t code, uint64_t position, uint64_t length) override {
    if (owner_)
      owner_->on_range(code, position, length);
    return S_OK;
  }
  HRESULT OnRangesChanged(uint32_t,
                          const byte_range*,
                          uint32_t,
                          const byte_range*) override {
    return S_OK;
  }

 private:
  data_input_for_p2p* owner_;  // not counted; cleared when the owner goes
};

data_input_for_p2p::data_input_for_p2p(IDataInput* inner,
                                       const range_queue& available)
    : CUnknownMultiThread("data_input_for_p2p"),
      inner_(inner),
      events_(new forwarder(this)),
      available_(available) {
  inner_->AddRef();
  events_->AddRef();
}

data_input_for_p2p::~data_input_for_p2p() {
  // Detaching comes first: a notice sent during Unadvise, or later through a reference someone
  // else holds on the forwarder, then finds no owner and is dropped with S_OK.
  events_->detach();
  if (listening_)
    inner_->Unadvise(events_);
  for (IDataInputEvents* sink : sinks_)
    sink->Release();
  events_->Release();
  inner_->Release();
}

HRESULT data_input_for_p2p::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  // The event interface is refused because the forwarder, a separate object, is what listens to
  // the inner input.
  if (riid != IID_IUnknown && riid != IDataInput::iid)
    return E_NOINTERFACE;
  *object = static_cast<IDataInput*>(this);
  AddRef();
  return S_OK;
}

HRESULT data_input_for_p2p::Advise(IDataInputEvents* sink) {
  if (!sink)
    return E_POINTER;
  if (sinks_.empty() && !listening_)
    listening_ = SUCCEEDED(inner_->Advise(events_));
  if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) {
    sink->AddRef();
    sinks_.push_back(sink);
  }
  return S_OK;
}

HRESULT data_input_for_p2p::Unadvise(IDataInputEvents* sink) {
  const auto it = std::find(sinks_.begin(), sinks_.end(), sink);
  IDataInputEvents* found = nullptr;
  if (it != sinks_.end()) {
    found = *it;
    sinks_.erase(it);
  }
  // The entry is already erased and the flag drops before the call out, so a nested Unadvise
  // cannot unsubscribe a second time. A sink that was not listed passes through here harmlessly.
  if (sinks_.empty() && listening_) {
    listening_ = false;
    inner_->Unadvise(events_);
  }
  // Released last, since this may destroy the reader; by then no list entry points to it.
  if (found)
    found->Release();
  return S_OK;
}

HRESULT data_input_for_p2p::GetKind(uint32_t* kind) {
  return inner_->GetKind(kind);
}
HRESULT data_input_for_p2p::GetRanges(IRangesSetter* setter) {
  return inner_->GetRanges(setter);
}
HRESULT data_input_for_p2p::GetFileSize(uint64_t* size) {
  return inner_->GetFileSize(size);
}
HRESULT data_input_for_p2p::Read(uint64_t position,
                                 void* buffer,
                                 uint32_t length,
                                 uint32_t flag,
                                 uint32_t* count) {
  return inner_->Read(position, buffer, length, flag, count);
}
HRESULT data_input_for_p2p::Request(uint64_t position, uint64_t length) {
  return inner_->Request(position, length);
}
HRESULT data_input_for_p2p::GetPath(IWStringSetter* setter) {
  return inner_->GetPath(setter);
}

void data_input_for_p2p::on_range(int32_t code,
                                  uint64_t position,
                                  uint64_t length) {
  // A copy, each held: a reader may leave from inside its notice.
  std::vector<IDataInputEvents*> delivery = sinks_;
  for (IDataInputEvents* sink : delivery)
    sink->AddRef();
  for (IDataInputEvents* sink : delivery) {
    sink->OnRange(code, position, length);
    sink->Release();
  }
}

void data_input_for_p2p::update_available(const range_queue& now) {
  // Returning before available_ moves keeps unheard ranges pending. With 0-100 announced, a set of
  // 0-200 without readers is skipped, and a later 0-300 with a reader reports 100-300 as new.
  if (sinks_.empty())
    return;
  range_queue fresh;
  now.difference_into(available_, &fresh);
  // Stored before the notices go out, so a nested call compares with this set and does not
  // announce the same ranges twice. An empty difference is still delivered, with a count of zero.
  available_ = now;
  // Copies: a reader's notice may announce again.
  const range_queue now_copy = now;
  const range_array all = range_queue_to_array(now_copy);
  const range_array added = range_queue_to_array(fresh);
  std::vector<IDataInputEvents*> delivery = sinks_;
  for (IDataInputEvents* sink : delivery)
    sink->AddRef();
  for (IDataInputEvents* sink : delivery) {
    sink->OnRangesChanged(all.count, all.ranges, added.count, added.ranges);
    sink->Release();
  }
}

}  // namespace p2sp
