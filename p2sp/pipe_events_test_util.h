// A pipe-event sink for the pipes' tests: every event it hears becomes a
// line of the test's log ("opened", "error 1025", "data 10+20", ...), with
// an optional name in front ("A:opened"), and it may leave its pipe from
// inside OnConnected.
#pragma once

#include <string>
#include <vector>

#include "interfaces/peerfetch.h"
#include "platform/com/object.h"

namespace p2sp {

namespace pipe_test {

class recording_sink : public platform::com_object_root<IDataPipeEvents> {
 public:
  explicit recording_sink(std::vector<std::string>* log, std::string name = "")
      : name_(name.empty() ? name : name + ":"), log_(log) {}

  // The pipe to leave from inside OnConnected, when set.
  IDataPipe* leave_on_connected = nullptr;

  HRESULT OnOpenRequested() override { return note("open requested"); }
  HRESULT OnStopped() override { return note("stopped"); }
  HRESULT OnConnectBegin() override { return note("connect begin"); }
  HRESULT OnConnected() override {
    note("connected");
    if (leave_on_connected)
      leave_on_connected->Unadvise(this);
    return S_OK;
  }
  HRESULT OnOpenBegin() override { return note("open begin"); }
  HRESULT OnOpened() override { return note("opened"); }
  HRESULT OnDisconnected() override { return note("disconnected"); }
  HRESULT OnPipeError(int32_t code) override {
    return note("error " + std::to_string(code));
  }
  HRESULT OnDataReceived(uint64_t p, uint64_t l) override {
    return note("data " + std::to_string(p) + "+" + std::to_string(l));
  }
  HRESULT OnRangeReported(uint64_t p, uint64_t l) override {
    return note("reported " + std::to_string(p) + "+" + std::to_string(l));
  }
  HRESULT OnRangesDone() override { return note("ranges done"); }
  HRESULT OnExtraDataReceived(uint64_t p, uint64_t l) override {
    return note("extra " + std::to_string(p) + "+" + std::to_string(l));
  }

 private:
  HRESULT note(const std::string& what) {
    log_->push_back(name_ + what);
    return S_OK;
  }
  std::string name_;
  std::vector<std::string>* log_;
};

}  // namespace pipe_test

}  // namespace p2sp
