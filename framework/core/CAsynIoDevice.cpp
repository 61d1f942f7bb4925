/*
 * Starts single reads and writes on an internal device and repeats them until a whole range is
 * moved. A plain start checks the operation, takes a reference and calls the device; the result
 * arrives later as a completion. A full transfer pushes a stage record onto the operation and goes
 * through the owner's own Read or Write. Each completion of a piece then either starts the next
 * piece or restores the range and dispatches the operation with the total. One full read and one
 * full write can run side by side, each in its own slot.
 */
#include "framework/core/CAsynIoDevice.h"

#include "framework/core/asyn_io_manager.h"

namespace framework {

bool CAsynIoDevice::in_frame_thread() const {
  return is_frame_thread(singleton());
}

HRESULT CAsynIoDevice::read(IAsynIoOperation* operation) {
  return start(operation, false);
}

HRESULT CAsynIoDevice::write(IAsynIoOperation* operation) {
  return start(operation, true);
}

// The open state is checked before the operation, so a closed device answers E_UNEXPECTED even for
// an unusable operation.
HRESULT CAsynIoDevice::start(IAsynIoOperation* operation, bool write) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!open_)
    return E_UNEXPECTED;
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(operation);
  if (!op)
    return E_INVALIDARG;
  uint8_t* range = nullptr;
  uint32_t range_length = 0;
  if (!op->io_range(&range, &range_length))
    return E_INVALIDARG;
  asyn_io_operation* rec = op->record();
  op->AddRef();  // dropped once the completion has been delivered
  // The device may post the completion from inside the call below, so the old result has to be
  // gone first.
  rec->clear_result();
  rec->set_running_device(device_);
  return start_or_complete_later(singleton(), op, [&] {
    if (write)
      device_->write(rec, op->io_length(), op->io_offset());
    else
      device_->read(rec, op->io_length(), op->io_offset());
  });
}

HRESULT CAsynIoDevice::read_all(CAsynCompleteIoDevice* full,
                                IAsynIoOperation* operation) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  return full->ReadAll(operation);
}

HRESULT CAsynIoDevice::write_all(CAsynCompleteIoDevice* full,
                                 IAsynIoOperation* operation) {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  return full->WriteAll(operation);
}

HRESULT CAsynIoDevice::close() {
  if (!in_frame_thread())
    return E_ACCESSDENIED;
  if (!open_)
    return E_UNEXPECTED;
  device_->close();
  open_ = false;
  return S_OK;
}

CAsynCompleteIoDevice::~CAsynCompleteIoDevice() {
  close();
}

CAsynCompleteIoDevice* CAsynCompleteIoDevice::create(IAsynIoDevice* device) {
  auto* full = new CAsynCompleteIoDevice(device);
  full->AddRef();
  return full;
}

// Closing comes first because another reference may keep the layer alive past this Release, and it
// must not still point at its owner.
void CAsynCompleteIoDevice::discard(CAsynCompleteIoDevice* full) {
  full->close();
  full->Release();
}

void CAsynCompleteIoDevice::renew(CAsynCompleteIoDevice*& full,
                                  IAsynIoDevice* device) {
  discard(full);
  full = create(device);
}

void CAsynCompleteIoDevice::close() {
  for (bool read : {true, false}) {
    if (CAsynIoOperation* op = running(read)) {
      // The slot is emptied before Cancel and Release, so nothing reached from them finds the
      // operation still listed as running.
      running(read) = nullptr;
      op->Cancel();
      op->Release();
    }
  }
  device_ = nullptr;
}

HRESULT CAsynCompleteIoDevice::ReadAll(IAsynIoOperation* operation) {
  return start_all(operation, true);
}

HRESULT CAsynCompleteIoDevice::WriteAll(IAsynIoOperation* operation) {
  return start_all(operation, false);
}

HRESULT CAsynCompleteIoDevice::start_all(IAsynIoOperation* operation,
                                         bool read) {
  if (!device_ || running(read))
    return E_UNEXPECTED;
  CAsynIoOperation* op = CAsynIoOperation::resolve(operation);
  if (!op)
    return E_INVALIDARG;
  uint64_t position = op->record()->position();
  // Slots 1 and 2 keep the original range, and 5 and 6 the low and high halves of the position:
  // 0x100000005 is stored as 5 and 1.
  io_stage_values v;
  v.v[0] = read ? 1 : 0;
  v.v[1] = op->io_offset();
  v.v[2] = op->io_length();
  v.v[3] = 0;  // done
  v.v[4] = 0;
  v.v[5] = static_cast<uint32_t>(position);
  v.v[6] = static_cast<uint32_t>(position >> 32);
  op->push_stage(this, v);
  HRESULT hr = read ? device_->Read(operation) : device_->Write(operation);
  if (FAILED(hr)) {
    op->pop_stage();
    return hr;
  }
  op->AddRef();
  running(read) = op;
  return S_OK;
}

void CAsynCompleteIoDevice::finish(CAsynIoOperation* op,
                                   bool read,
                                   const io_stage_values& v,
                                   int32_t error,
                                   uint32_t bytes,
                                   uint64_t position) {
  // The slot no longer matches once close() has emptied it and dropped its reference; a second
  // Release would be one too many. Emptying it before the dispatch lets the receiver start another
  // full transfer.
  if (running(read) == op) {
    running(read) = nullptr;
    op->Release();  // the caller's stage reference keeps it alive
  }
  op->set_io_range(v.v[1], v.v[2]);
  op->SetFilePosition(static_cast<uint32_t>(position),
                      static_cast<uint32_t>(position >> 32));
  op->SetResult(error, bytes);
  op->dispatch();
}

void CAsynCompleteIoDevice::on_stage_complete(CAsynIoOperation* op,
                                              const io_stage_values& v) {
  // The stage record's reference is released by the caller after we return;
  // hold one of our own across the dispatches below.
  op->AddRef();
  const bool read = v.v[0] == 1;
  const uint32_t offset = v.v[1];
  const uint32_t length = v.v[2];
  uint32_t done = v.v[3];
  const uint64_t start = (uint64_t{v.v[6]} << 32) | v.v[5];
  int32_t error = 0;
  uint32_t bytes = 0;
  op->record()->get_result(&error, &bytes);
  // An error reports only the bytes of earlier pieces: 3 bytes moved, then a failure, gives that
  // error with 3.
  if (error != 0) {
    finish(op, read, v, error, done, start + done);
  } else if ((done += bytes) >= length) {
    finish(op, read, v, 0, length, start);
  } else if (read && bytes == 0) {
    // The end of the data: success with what did arrive.
    finish(op, read, v, 0, done, start);
  } else {
    // Only the done count changes in the copy. With range 2+10 and 3-byte pieces, the next ranges
    // are 5+7, 8+4 and 11+1.
    io_stage_values next = v;
    next.v[3] = done;
    op->push_stage(this, next);
    op->set_io_range(offset + done, length - done);
    op->SetFilePosition(static_cast<uint32_t>(start + done),
                        static_cast<uint32_t>((start + done) >> 32));
    auto* itf = static_cast<IAsynIoOperation*>(
        static_cast<IAsynFileScatterOperation*>(op));
    HRESULT hr = device_ ? (read ? device_->Read(itf) : device_->Write(itf))
                         : E_UNEXPECTED;
    // The caller got S_OK long ago, so a failed restart, or a layer closed meanwhile, is reported
    // through the completion as error -1.
    if (FAILED(hr)) {
      op->pop_stage();
      finish(op, read, v, -1, done, start);
    }
  }
  op->Release();
}

}  // namespace framework
