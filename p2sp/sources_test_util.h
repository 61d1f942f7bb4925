// Recording stand-ins for the sources' tests: a server pipe (as the server
// data pipe will be) made through the pipe factory, and a dispatcher bridge
// that logs the calls a store and a pipe manager make.
#pragma once

#include <string>
#include <vector>

#include "interfaces/blockdispatch.h"
#include "p2sp/server_pipe_link.h"
#include "p2sp/server_resource.h"
#include "platform/com/object.h"

namespace p2sp {

namespace sources_test {

// A static inside an inline function gives one log to every test file that includes this header.
// It lasts for the whole process, so a test must clear it before comparing.
inline std::vector<std::string>& pipe_log() {
  static std::vector<std::string> log;
  return log;
}

// Answers every call with a fixed result and does no work. Output parameters are never written,
// even where S_OK is returned, so a caller must set its variables beforehand.
class idle_data_pipe : public platform::com_object_root<IDataPipe> {
 public:
  HRESULT Advise(IDataPipeEvents*) override { return S_OK; }
  HRESULT Unadvise(IDataPipeEvents*) override { return S_OK; }
  HRESULT IsRangeSupported() override { return S_OK; }
  HRESULT GetDispatchFlag() override { return S_FALSE; }
  HRESULT GetRequestingRanges(IRangesSetter*) override { return S_OK; }
  HRESULT GetAssignedRanges(IRangesSetter*) override { return S_OK; }
  HRESULT GetFinishedRanges(IRangesSetter*) override { return S_OK; }
  HRESULT AssignRanges(const byte_range*, uint32_t) override { return S_OK; }
  HRESULT IsReusable() override { return S_OK; }
  HRESULT GetOpenPosition(uint64_t*) override { return S_OK; }
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT GetRequestUnit(uint32_t*) override { return S_OK; }
  HRESULT GetMinExpectedSumLength(uint32_t*) override { return S_OK; }
  HRESULT SetMinExpectedSumLength(uint32_t) override { return S_OK; }
  HRESULT GetResource(void**) override { return E_NOTIMPL; }
  HRESULT GetPendingCount(uint32_t*) override { return S_OK; }
  HRESULT GetOptionFlag() override { return S_OK; }
};

// Stands in for a server pipe by logging the calls its manager makes. The link and its face have
// separate lifetimes: release() deletes the link, while the face lives on for as long as someone
// else holds a reference.
class recording_pipe : public server_pipe_link {
 public:
  explicit recording_pipe(server_resource* source)
      : source_(source), face_(platform::make_com_object<idle_data_pipe>()) {}
  // The pointer is borrowed: no reference is added, so a caller that keeps it must add its own.
  IDataPipe* data_pipe() override { return face_.get(); }
  IServerDataPipe* server_data_pipe_face() override { return nullptr; }
  server_resource* server_resource_ptr() override { return source_; }
  void set_connection_values(int32_t a,
                             int32_t b,
                             int32_t c,
                             int32_t d) override {
    // Only the sum is logged, so four zeros read "values 0", and different sets with an equal sum
    // look the same.
    pipe_log().push_back("values " + std::to_string(a + b + c + d));
  }
  void set_use_range(bool use) override { use_range = use; }
  void close() override { pipe_log().push_back("close"); }
  void detach_socket() override { pipe_log().push_back("detach"); }
  // Logs first, because nothing of the object may be touched after the delete. The link must have
  // been made with new.
  void release() override {
    pipe_log().push_back("release");
    delete this;
  }
  bool use_range = true;

 private:
  // Not counted as a reference, so the source has to outlive the pipe.
  server_resource* source_;
  platform::com_ptr<idle_data_pipe> face_;
};

// Has the signature set_server_pipe_factory() expects; the message handler is ignored. The new
// link belongs to the caller, which ends it through release().
inline server_pipe_link* make_recording_pipe(asyn_message_handler*,
                                             server_resource* source) {
  return new recording_pipe(source);
}

// Logs adding, discarding and removing sources, and adding and removing pipes. The other calls
// return fixed answers without leaving a trace in the log or filling their outputs.
class recording_bridge : public platform::com_object_root<IDispatcherBridge> {
 public:
  HRESULT AddResource(IResource*) override { return note("add"); }
  HRESULT AddResources(uint32_t, IResource**) override { return S_OK; }
  // Also invalidates the source, so a test sees the effect on the source and not just a log line.
  HRESULT DiscardResource(IResource* r) override {
    r->Invalidate();
    return note("discard");
  }
  HRESULT RemoveResource(IResource*) override { return note("remove"); }
  HRESULT KeepOnlyResource(IResource*) override { return S_OK; }
  HRESULT ResetResources(IResource*) override { return S_OK; }
  HRESULT NeedsResources() override { return S_FALSE; }
  HRESULT SetOriginRetry(uint32_t, uint32_t) override { return S_OK; }
  HRESULT SetOriginThreadCount(uint32_t) override { return S_OK; }
  HRESULT SetTaskMode(uint32_t, uint32_t) override { return S_OK; }
  // The attempt is logged before the answer is chosen, so a refused pipe appears in the log too.
  // Set refuse_pipes to exercise the caller's failure path.
  HRESULT AddPipe(IDataPipe*) override {
    note("add pipe");
    return refuse_pipes ? E_FAIL : S_OK;
  }
  HRESULT AddConnectedPipe(IDataPipe*) override { return S_OK; }
  HRESULT RemovePipe(IDataPipe*) override { return note("remove pipe"); }
  HRESULT DetachPipe(IDataPipe*) override { return S_OK; }
  HRESULT GetDownloadSpeed(uint32_t*) override { return S_OK; }
  HRESULT GetResourceCount(uint32_t*) override { return S_OK; }
  HRESULT GetResources(IResourcesSetter*) override { return S_OK; }
  HRESULT GetPipeCount(uint32_t*) override { return S_OK; }
  HRESULT GetPipes(IDataPipesSetter*) override { return S_OK; }
  HRESULT GetResourcePipeCount(IResource*, uint32_t*) override { return S_OK; }
  HRESULT SetOptionFlag(uint32_t) override { return S_OK; }
  HRESULT SetBlockSize(uint32_t) override { return S_OK; }
  HRESULT SetLinkRank(uint32_t) override { return S_OK; }
  HRESULT DispatchRanges(uint32_t, const byte_range*) override { return S_OK; }

  // Returns S_OK so that a method can log and answer in one expression; AddPipe() drops that
  // result and picks its own.
  HRESULT note(const char* what) {
    log.push_back(what);
    return S_OK;
  }
  std::vector<std::string> log;
  bool refuse_pipes = false;
};

// A source of `url` (parsed), not the origin unless said.
inline server_resource* make_source(const std::string& url,
                                    bool origin = false) {
  url_parts parts;
  parse_url(url, &parts);
  // The caller owns the reference the new object starts with and gives it up through Release(), as
  // the source tests do with their smart pointer.
  return new server_resource(parts, url_parts(), origin);
}

}  // namespace sources_test

}  // namespace p2sp
