// data_input_for_p2p: the reading side of a download as the task hands it to
// readers outside the download manager. It wraps the task's read buffer
// (read_buffer.h), passes the readers' calls to it, fans the read buffer's
// range notices out to every reader, and tells the readers which ranges have
// become available since the last notice (update_available, called by the
// task controller after each block check).
//
//   data_input_for_p2p* in = new data_input_for_p2p(buffer, handler_ranges);
//   in->Advise(reader);            // the first reader: in listens to buffer
//   in->update_available(ranges);  // readers hear OnRangesChanged(all, new)
//   in->Unadvise(reader);          // the last reader: in stops listening
//
// The wrapper listens to the read buffer through a small forwarding sink that
// holds no reference to the wrapper, so a wrapper whose readers are still
// advised goes with its last reference all the same (the forwarder is
// unadvised and forgets it). Each advised reader is held by one reference.
//
// Thread-safety: frame thread only, like the task controller that makes it;
// the reference count is interlocked since readers hold the object.
#pragma once

#include <vector>

#include "common/com_utility/UnknownBase.h"
#include "common/values/range_queue.h"
#include "interfaces/peerfetch.h"

namespace p2sp {

class data_input_for_p2p : public IDataInput, public CUnknownMultiThread {
 public:
  // Takes a reference on `inner`; `available` is the set announced as
  // readable so far.
  data_input_for_p2p(IDataInput* inner, const range_queue& available);

  // Readers hear OnRangesChanged (now, now minus what was announced) when a
  // reader is advised; without readers nothing changes.
  void update_available(const range_queue& now);
  const range_queue& available() const { return available_; }

  // IUnknown, IDataInput.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }
  // A reader advised twice keeps one entry; both answer S_OK.
  HRESULT Advise(IDataInputEvents* sink) override;
  HRESULT Unadvise(IDataInputEvents* sink) override;
  HRESULT GetKind(uint32_t* kind) override;
  HRESULT GetRanges(IRangesSetter* setter) override;
  HRESULT GetFileSize(uint64_t* size) override;
  HRESULT Read(uint64_t position,
               void* buffer,
               uint32_t length,
               uint32_t flag,
               uint32_t* count) override;
  HRESULT Request(uint64_t position, uint64_t length) override;
  HRESULT GetPath(IWStringSetter* setter) override;

 protected:
  ~data_input_for_p2p() override;

 private:
  class forwarder;
  friend class forwarder;
  void on_range(int32_t code, uint64_t position, uint64_t length);

  IDataInput* inner_;                     // one reference
  forwarder* events_;                     // one reference; advised on inner_
  bool listening_ = false;                // events_ is advised on inner_
  std::vector<IDataInputEvents*> sinks_;  // one reference each
  range_queue available_;
};

}  // namespace p2sp
