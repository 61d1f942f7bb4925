// CServerDataPipeRoot<I>: the COM face of a server pipe. It answers the
// IDataPipe family (IDataPipe <- IServerDataPipe <- IHttpDataPipe <- I, one
// table) and IStatObject, keeps the IDataPipeEvents sinks the dispatcher
// advises and raises the pipe's events to them (pipe_events_raiser). It
// holds no download state: every slot is forwarded to the pipe's virtual
// operation (p2sp_data_pipe.h).
//
// A concrete pipe derives from its pipe class and from this face, and hands
// the face a pointer to its pipe part:
//
//   class http_pipe : public server_data_pipe,
//                     public CServerDataPipeRoot<IHttpDataPipe2> {
//     http_pipe(...) : server_data_pipe(..., this),
//                      CServerDataPipeRoot("http_data_pipe", this) {}
//     // IHttpDataPipe's and IHttpDataPipe2's own slots
//   };
//
// The reference count is the face's (CUnknownMultiThread); the last Release
// deletes the whole pipe. The pipe's IDataOutputEvents view shares the count
// but is not handed out by QueryInterface.
//
// Raising: the sinks advised when the raise begins hear it in advise order,
// each held by a reference of the raise's own, so a sink unadvised during a
// raise is never called after it was released; an Advise or Unadvise from
// inside an event changes the list, not the raise under way.
//
// Thread-safety: every slot runs on the frame thread; the sink list has its
// own lock (CEventsRaiser).
#pragma once

#include <cstring>
#include <vector>

#include "common/com_utility/EventsRaiser.h"
#include "common/com_utility/UnknownBase.h"
#include "common/com_utility/setter.h"
#include "interfaces/peerfetch.h"
#include "interfaces/stat.h"
#include "interfaces/surfload.h"
#include "p2sp/p2sp_data_pipe.h"
#include "p2sp/plugin_services.h"

namespace p2sp {

template <class I>
class CServerDataPipeRoot : public CEventsRaiser<IDataPipeEvents>,
                            public I,
                            public pipe_events_raiser,
                            public IStatObject,
                            public CUnknownMultiThread {
 public:
  CServerDataPipeRoot(const char* object_name, p2sp_data_pipe* pipe)
      : CUnknownMultiThread(object_name), pipe_(pipe) {}

  // IUnknown, for every view of the pipe.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object)
      return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IHttpDataPipe2::iid ||
        riid == IHttpDataPipe::iid || riid == IServerDataPipe::iid ||
        riid == IDataPipe::iid) {
      *object = static_cast<I*>(this);
    } else if (riid == IStatObject::iid) {
      *object = static_cast<IStatObject*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }

  // IDataPipe.
  HRESULT Advise(IDataPipeEvents* sink) override {
    return CEventsRaiser<IDataPipeEvents>::Advise(sink);
  }
  HRESULT Unadvise(IDataPipeEvents* sink) override {
    return CEventsRaiser<IDataPipeEvents>::Unadvise(sink);
  }
  HRESULT IsRangeSupported() override {
    return pipe_->use_range_request() ? S_OK : S_FALSE;
  }
  HRESULT GetDispatchFlag() override {
    return pipe_->not_support_range() ? S_OK : S_FALSE;
  }
  HRESULT GetRequestingRanges(IRangesSetter* setter) override {
    return hand(setter, pipe_->get_can_download_ranges());
  }
  HRESULT GetAssignedRanges(IRangesSetter* setter) override {
    return hand(setter, pipe_->get_assigned_ranges());
  }
  HRESULT GetFinishedRanges(IRangesSetter* setter) override {
    return hand(setter, pipe_->get_finished_ranges());
  }
  HRESULT AssignRanges(const byte_range* ranges, uint32_t count) override {
    if (count && !ranges)
      return E_POINTER;
    // The assignment as the dispatcher ordered it; change_ranges sorts out
    // which range continues the request under way.
    std::vector<byte_range> list(ranges, ranges + count);
    pipe_->set_dispatch_ranges(list);
    return S_OK;
  }
  HRESULT IsReusable() override {
    return pipe_->get_aux_flag() ? S_OK : S_FALSE;
  }
  HRESULT GetOpenPosition(uint64_t* position) override {
    if (!position)
      return E_POINTER;
    *position = pipe_->get_cur_pos();
    return S_OK;
  }
  HRESULT Start() override {
    pipe_->open();
    return S_OK;
  }
  HRESULT Stop() override {
    pipe_->close();
    return S_OK;
  }
  HRESULT GetRequestUnit(uint32_t* unit) override {
    if (!unit)
      return E_POINTER;
    *unit = pipe_->get_unit_size();
    return S_OK;
  }
  HRESULT GetMinExpectedSumLength(uint32_t* length) override {
    if (!length)
      return E_POINTER;
    *length = pipe_->get_min_expected_sum_length();
    return S_OK;
  }
  HRESULT SetMinExpectedSumLength(uint32_t length) override {
    pipe_->set_min_expected_sum_length(length);
    return S_OK;
  }
  HRESULT GetResource(void** resource) override {
    if (!resource)
      return E_POINTER;
    *resource = nullptr;
    IUnknown* part = pipe_->get_resource_part();
    if (part) {
      // Through the source's IResource2 view, as the source answers it.
      platform::com_ptr<IResource2> second;
      if (SUCCEEDED(part->QueryInterface(IResource2::iid, second.put_void())))
        second->QueryInterface(IResource::iid, resource);
    }
    return S_OK;
  }
  HRESULT GetPendingCount(uint32_t* value) override {
    if (!value)
      return E_POINTER;
    *value = pipe_->get_aux_value();
    return S_OK;
  }
  HRESULT GetOptionFlag() override {
    return pipe_->get_support_flag() ? S_OK : S_FALSE;
  }
  // IServerDataPipe.
  HRESULT SetReceiveBufferSize(int32_t size) override {
    pipe_->set_option(size);
    return S_OK;
  }

  // IStatObject.
  HRESULT GetStatName(IStringSetter* setter) override {
    if (!setter)
      return E_POINTER;
    return setter->Set(9, "IDataPipe");
  }
  HRESULT GetStatData(ICtData** data) override {
    if (!data)
      return E_POINTER;
    *data = nullptr;
    IDownloadLib* host = plugin_services::host();
    platform::com_ptr<ICtData> record;
    if (!host ||
        FAILED(host->CreateObject(CLSID_CtData, ICtData::iid,
                                  record.put_void())) ||
        !record) {
      return E_FAIL;
    }
    record->SetInt64(2, "ip", static_cast<int64_t>(server_ip()));
    return record->QueryInterface(ICtData::iid, reinterpret_cast<void**>(data));
  }
  HRESULT OnStatResult(GUID, int32_t, ICtData*) override { return S_OK; }

  // pipe_events_raiser.
  void OnConnectBegin() override { Fire(&IDataPipeEvents::OnConnectBegin); }
  void OnConnected() override { Fire(&IDataPipeEvents::OnConnected); }
  void OnOpenBegin() override { Fire(&IDataPipeEvents::OnOpenBegin); }
  void OnOpened() override { Fire(&IDataPipeEvents::OnOpened); }
  void OnDisconnected() override { Fire(&IDataPipeEvents::OnDisconnected); }
  void OnPipeError(int32_t code) override {
    Fire(&IDataPipeEvents::OnPipeError, code);
  }
  void OnOpenRequested() override { Fire(&IDataPipeEvents::OnOpenRequested); }
  void OnStopped() override { Fire(&IDataPipeEvents::OnStopped); }
  void OnDataReceived(const byte_range& r) override {
    Fire(&IDataPipeEvents::OnDataReceived, r.position, r.length);
  }
  void OnRangeReported(const byte_range& r) override {
    Fire(&IDataPipeEvents::OnRangeReported, r.position, r.length);
  }
  void OnRangesDone() override { Fire(&IDataPipeEvents::OnRangesDone); }
  void OnExtraDataReceived(const byte_range& r) override {
    Fire(&IDataPipeEvents::OnExtraDataReceived, r.position, r.length);
  }

 protected:
  // The server's IPv4 address (host order) for the statistics record; the
  // transport knows it.
  virtual uint32_t server_ip() { return 0; }

 private:
  static HRESULT hand(IRangesSetter* setter, const range_queue& ranges) {
    if (!setter)
      return E_POINTER;
    const range_array a = range_queue_to_array(ranges);
    setter->Set(a.count, a.ranges);
    return S_OK;
  }

  p2sp_data_pipe* pipe_;  // the pipe that embeds this face
};

}  // namespace p2sp
