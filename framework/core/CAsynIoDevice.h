// The part every device object (sockets, files) shares: starting reads and
// writes of operations on its internal device, closing, and the full read and
// write that repeat until a whole range is transferred.
//
// A failure to start I/O is never returned: the operation completes later, on
// the frame thread, with the error and 0 bytes, so each started operation
// completes exactly once.
//
// Thread-safety: frame thread only (the slots answer E_ACCESSDENIED
// elsewhere).
#pragma once

#include "framework/core/CAsynIoOperation.h"
#include "framework/core/asyn_io_device.h"
#include "framework/core/singleton_instance.h"
#include "interfaces/framework.h"
#include "platform/com/object.h"

namespace framework {

class CAsynCompleteIoDevice;

class CAsynIoDevice : public with_singleton {
 public:
  // Does not own the device (the object that embeds both does).
  CAsynIoDevice(singleton_instance* s, asyn_io_device* device, bool open = true)
      : with_singleton(s), device_(device), open_(open) {}
  virtual ~CAsynIoDevice() = default;

  virtual HRESULT read(IAsynIoOperation* operation);
  virtual HRESULT write(IAsynIoOperation* operation);
  virtual HRESULT close();

  bool is_open() const { return open_; }
  void set_open(bool open) { open_ = open; }
  asyn_io_device* device() const { return device_; }

 protected:
  bool in_frame_thread() const;
  // The ReadAll and WriteAll slots of a device object over its full-transfer
  // layer: E_ACCESSDENIED off the frame thread.
  HRESULT read_all(CAsynCompleteIoDevice* full, IAsynIoOperation* operation);
  HRESULT write_all(CAsynCompleteIoDevice* full, IAsynIoOperation* operation);

 private:
  HRESULT start(IAsynIoOperation* operation, bool write);

  asyn_io_device* device_;
  bool open_;
};

// The full read and write of one device object: a layer that re-issues the
// device's own Read or Write until the range is done, then lets the operation
// complete once with the whole count and its starting range restored.
class CAsynCompleteIoDevice
    : public platform::com_object_root<CAsynIoOperationLayer> {
 public:
  // device: the owner's IAsynIoDevice, without a reference.
  explicit CAsynCompleteIoDevice(IAsynIoDevice* device) : device_(device) {}
  ~CAsynCompleteIoDevice() override;

  // A fresh layer over `device`, with one reference for the caller.
  static CAsynCompleteIoDevice* create(IAsynIoDevice* device);
  // Closes the layer and drops the caller's reference.
  static void discard(CAsynCompleteIoDevice* full);
  // The owner closes: the layer forgets its device when closed, so a device
  // object that is used again gets a new one in `full`.
  static void renew(CAsynCompleteIoDevice*& full, IAsynIoDevice* device);

  void on_stage_complete(CAsynIoOperation* operation,
                         const io_stage_values& values) override;
  HRESULT ReadAll(IAsynIoOperation* operation);
  HRESULT WriteAll(IAsynIoOperation* operation);
  // The owner closes: the running full operations are cancelled and
  // released; the owner is forgotten.
  void close();

 private:
  HRESULT start_all(IAsynIoOperation* operation, bool read);
  void finish(CAsynIoOperation* op,
              bool read,
              const io_stage_values& v,
              int32_t error,
              uint32_t bytes,
              uint64_t position);
  CAsynIoOperation*& running(bool read) {
    return read ? running_read_ : running_write_;
  }

  IAsynIoDevice* device_;
  CAsynIoOperation* running_read_ = nullptr;   // one reference
  CAsynIoOperation* running_write_ = nullptr;  // one reference
};

}  // namespace framework
