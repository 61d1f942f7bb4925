/*
 * Meters each direction of a TCP socket against its own limit. Read and Write meet in limited(),
 * which either starts the inner transfer on a shortened range with a stage pushed on the
 * operation, or parks the operation in its direction's slot until a timer retries it. A finished
 * transfer comes back through on_stage_complete, which settles the account and passes the
 * operation on. Grants left unused are shared between these steps through the two unspent
 * counters.
 */
#include "framework/sockets/CAsynSpeedLimitSocket.h"

#include <algorithm>

#include "framework/core/asyn_io_manager.h"
#include "framework/core/frame_check.h"
#include "framework/sockets/CAsynTcpSocket.h"

namespace framework {

namespace {

constexpr uintptr_t kReadTimer = 0;
constexpr uintptr_t kWriteTimer = 1;

// Lets the constructor take its references inside the initializer list; null passes through for a
// direction without a limit.
template <class T>
T* add_ref(T* p) {
  if (p)
    p->AddRef();
  return p;
}

}  // namespace

CAsynSpeedLimitSocket::CAsynSpeedLimitSocket(singleton_instance* s,
                                             IAsynTcpSocket* inner,
                                             ISpeedLimit* read_limit,
                                             ISpeedLimit* write_limit)
    : with_singleton(s),
      inner_(add_ref(static_cast<IAsynTcpSocketFull*>(inner))),
      read_limit_(add_ref(read_limit)),
      write_limit_(add_ref(write_limit)),
      full_(CAsynCompleteIoDevice::create(
          static_cast<IAsynTcpSocketFull*>(this))) {}

CAsynSpeedLimitSocket::~CAsynSpeedLimitSocket() {
  FRAME_CHECK(!read_waiting_, "!m_pReadOpt", ".\\AsynSpeedLimitSocket", 35);
  FRAME_CHECK(!write_waiting_, "!m_pWriteOpt", ".\\AsynSpeedLimitSocket", 36);
  CAsynCompleteIoDevice::discard(full_);
  if (inner_)
    inner_->Release();
  if (read_limit_)
    read_limit_->Release();
  if (write_limit_)
    write_limit_->Release();
}

HRESULT CAsynSpeedLimitSocket::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (riid == IAsynTcpSocket::iid || riid == IAsynIoDevice::iid ||
      riid == IUnknown::iid) {
    *object = static_cast<IAsynTcpSocketFull*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT CAsynSpeedLimitSocket::Read(IAsynIoOperation* op) {
  return limited(op, true);
}

HRESULT CAsynSpeedLimitSocket::Write(IAsynIoOperation* op) {
  return limited(op, false);
}

// S_OK means accepted: the transfer has started or the operation is parked. Each direction has
// room for one parked operation, and while it is there a further one is refused before the limit
// is asked.
HRESULT CAsynSpeedLimitSocket::limited(IAsynIoOperation* operation, bool read) {
  if (slot(read))
    return E_UNEXPECTED;
  ISpeedLimit* limit = read ? read_limit_ : write_limit_;
  if (!limit)
    return read ? inner_->Read(operation) : inner_->Write(operation);
  CAsynIoOperation* op = CAsynIoOperation::resolve(operation);
  if (!op)
    return E_INVALIDARG;
  uint32_t offset = 0, length = 0;
  op->GetIoRange(&offset, &length);
  // What an earlier operation was granted and did not move goes first; the
  // limit is asked only for the rest.
  uint32_t& unspent = read ? read_unspent_ : write_unspent_;
  // With 1500 unspent, a request for 1000 is covered whole and leaves 500. With 500 unspent, a
  // request for 10000 carries 500 and asks the limit for 9500.
  const uint32_t carried = std::min(unspent, length);
  uint32_t granted = carried, wait = 0;
  if (carried < length) {
    uint32_t more = 0;
    limit->Request(length - carried, &more, &wait);
    granted += more;
  }
  if (granted == 0) {
    // Parking does not reach the inner socket and its thread check, so the thread is checked here.
    asyn_io_manager* m = singleton() ? singleton()->io_manager : nullptr;
    if (!m || !m->is_in_frame_thread())
      return E_ACCESSDENIED;
    if (!m->set_timer(this, wait, read ? kReadTimer : kWriteTimer, false))
      return E_UNEXPECTED;
    // This reference belongs to the slot; on_timer or drop_waiting gives it up.
    op->AddRef();
    slot(read) = op;
    return S_OK;
  }
  unspent -= carried;
  io_stage_values v;
  v.v[0] = read ? 1 : 0;
  v.v[1] = offset;
  // The length on_stage_complete will set: a read keeps the granted one, a write gets its full one
  // back. The grant itself travels in v[3], to be compared with the bytes moved.
  v.v[2] = read ? granted : length;
  v.v[3] = granted;
  // Pushed before the inner start, because the completion finds its way back to this object
  // through the stage.
  op->push_stage(this, v);
  op->set_io_range(offset, granted);
  HRESULT hr = read ? inner_->Read(operation) : inner_->Write(operation);
  if (FAILED(hr)) {
    // Takes back the stage and the shortened range, so the caller's operation is as it was. The
    // freshly granted part is kept too, since the limit has already given it out.
    op->pop_stage();
    op->set_io_range(offset, length);
    unspent += granted;  // nothing moved: the next operation may
  }
  return hr;
}

void CAsynSpeedLimitSocket::on_stage_complete(CAsynIoOperation* op,
                                              const io_stage_values& v) {
  int32_t error = 0;
  uint32_t bytes = 0;
  op->record()->get_result(&error, &bytes);
  const bool read = v.v[0] == 1;
  ISpeedLimit* limit = read ? read_limit_ : write_limit_;
  // A failed transfer is not reported, and its grant is not carried over.
  if (error == 0 && limit) {
    limit->Report(bytes);
    // A TLS socket under this one takes one record (16 KiB) of a larger
    // write, and a read completes with what has arrived: the rest of the
    // grant stays for the next operation, or the direction would run at a
    // fraction of its limit.
    const uint32_t granted = v.v[3];
    if (bytes < granted)
      (read ? read_unspent_ : write_unspent_) += granted - bytes;
  }
  // Set before dispatch, so the next receiver sees the final range: with 2500 granted of 10000, a
  // read shows 2500 and a write 10000.
  op->set_io_range(v.v[1], v.v[2]);
  op->dispatch();
}

void CAsynSpeedLimitSocket::on_timer(uintptr_t timer_id) {
  if (timer_id != kReadTimer && timer_id != kWriteTimer)
    return;
  const bool read = timer_id == kReadTimer;
  CAsynIoOperation* op = slot(read);
  // Emptied before the retry, which limited() would otherwise refuse as a second waiting
  // operation.
  slot(read) = nullptr;
  if (!op)
    return;
  // The object may lose its last outside reference in the retried start.
  AddRef();
  auto* itf = static_cast<IAsynIoOperation*>(
      static_cast<IAsynFileScatterOperation*>(op));
  // The range was not shortened while waiting, so the retry asks for all of it. If the budget is
  // still empty, the operation is parked again with a new reference and timer.
  HRESULT hr = read ? Read(itf) : Write(itf);
  if (FAILED(hr)) {
    // The retry could not start: the operation completes with the failure
    // rather than never.
    post_operation_result(op, hr);
  }
  op->Release();
  Release();
}

void CAsynSpeedLimitSocket::drop_waiting(bool read) {
  CAsynIoOperation* op = slot(read);
  if (!op)
    return;
  slot(read) = nullptr;
  if (asyn_io_manager* m = singleton() ? singleton()->io_manager : nullptr)
    m->kill_timer(this, read ? kReadTimer : kWriteTimer);
  // Cancelled before the release, since the slot's reference may be the last one.
  op->Cancel();
  op->Release();
}

HRESULT CAsynSpeedLimitSocket::Close() {
  // The waiting operations and leftover grants are dropped whatever the inner socket answers; the
  // caller still gets that answer.
  HRESULT hr = inner_->Close();
  drop_waiting(true);
  drop_waiting(false);
  read_unspent_ = write_unspent_ = 0;
  CAsynCompleteIoDevice::renew(full_, static_cast<IAsynTcpSocketFull*>(this));
  return hr;
}

HRESULT CAsynSpeedLimitSocket::ReadAll(IAsynIoOperation* op) {
  // The helper was created over this object, not the inner socket, so its portions pass through
  // Read and are limited one by one.
  return full_->ReadAll(op);
}

HRESULT CAsynSpeedLimitSocket::WriteAll(IAsynIoOperation* op) {
  return full_->WriteAll(op);
}

HRESULT CAsynSpeedLimitSocket::Connect(IAsynIoOperation* operation,
                                       uint32_t host_length,
                                       const char* host,
                                       uint16_t port,
                                       int32_t priority_bonus) {
  return inner_->Connect(operation, host_length, host, port, priority_bonus);
}

HRESULT CAsynSpeedLimitSocket::GetLocalAddress(uint32_t* address,
                                               uint16_t* port) {
  return inner_->GetLocalAddress(address, port);
}

HRESULT CAsynSpeedLimitSocket::GetRemoteAddress(uint32_t* address,
                                                uint16_t* port) {
  return inner_->GetRemoteAddress(address, port);
}

HRESULT CAsynSpeedLimitSocket::SetReadTimeout(int32_t milliseconds) {
  return inner_->SetReadTimeout(milliseconds);
}

HRESULT CAsynSpeedLimitSocket::SetReceiveBufferSize(uint32_t bytes) {
  return inner_->SetReceiveBufferSize(bytes);
}

}  // namespace framework
