// p2sp_task_info: what the task controller offers the objects of its run
// (the error correction, the pipes' byte counts), and CResourcesSetter, the
// setter that collects a source list for the length of one call.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/com_utility/UnknownBase.h"
#include "common/values/range_queue.h"
#include "interfaces/peerfetch.h"

namespace p2sp {

class server_pipe_link;
class server_resource;

class p2sp_task_info {
 public:
  virtual ~p2sp_task_info() = default;
  // The status file information's received ranges.
  virtual void get_received_ranges(range_queue* out) = 0;
  // The query progress grows, capped at the parameters' query limit.
  virtual void add_progress(uint32_t bytes) = 0;
  // Appends every source of the store.
  virtual void get_server_sources(std::vector<server_resource*>* list) = 0;
  // No peer engine runs here: both outputs 0, answers 0.
  virtual int get_peer_info(int32_t* count, uint8_t* flag) = 0;
  // Server sources (type 99 or less) are discarded from the dispatcher.
  virtual int discard_sources(const std::vector<IResource*>& sources) = 0;
  // A pipe received `bytes` (frame message 17).
  virtual int on_bytes_received(server_pipe_link* pipe, uint32_t bytes) = 0;
  // The status state becomes 2.
  virtual void set_downloading() = 0;
  // 0: no peer query results arrive in this system.
  virtual int get_query_flags() = 0;
};

// Binds to a caller's vector: Set replaces its content with the pointers
// as given (no references taken). Lives on the caller's stack for one call.
class CResourcesSetter : public IResourcesSetter, public CUnknownSingleThread {
 public:
  explicit CResourcesSetter(std::vector<IResource*>& out)
      : CUnknownSingleThread("CResourcesSetter"), out_(out) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object)
      return E_POINTER;
    *object = nullptr;
    if (riid != IResourcesSetter::iid && riid != IID_IUnknown)
      return E_NOINTERFACE;
    *object = static_cast<IResourcesSetter*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return CUnknownSingleThread::AddRef(); }
  ULONG Release() override { return CUnknownSingleThread::Release(); }
  HRESULT Set(uint32_t count, IResource** resources) override {
    out_.assign(resources, resources + (resources ? count : 0));
    return S_OK;
  }

 private:
  std::vector<IResource*>& out_;
};

}  // namespace p2sp
