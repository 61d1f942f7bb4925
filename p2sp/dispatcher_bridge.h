// dispatcher_bridge: a running task's link to the block dispatcher (the
// blockdispatch plugin), which decides which ranges each connection of each
// download fetches. The bridge owns one reference on the dispatcher's
// per-task channel (IDispatcherBridge); the controller and the objects it
// owns call the channel's slots through channel().
//
//   dispatcher_bridge* b = dispatcher_bridge_factory::create(
//       corrector, priority, undownloaded, task_info);
//   if (!b) ...  // no dispatcher service: the task cannot run
//   b->channel()->AddResource(origin);
//   delete b;    // releases the channel; its count decides when it goes
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/values/range_queue.h"
#include "interfaces/blockdispatch.h"
#include "platform/com/object.h"

namespace p2sp {

class dispatcher_bridge {
 public:
  // Holds `channel` (a reference added).
  explicit dispatcher_bridge(IDispatcherBridge* channel);
  virtual ~dispatcher_bridge();
  dispatcher_bridge(const dispatcher_bridge&) = delete;
  dispatcher_bridge& operator=(const dispatcher_bridge&) = delete;

  IDispatcherBridge* channel() const { return channel_.get(); }

  // AddConnectedPipe: 1 when the dispatcher's budget of connected pipes is
  // used up (the pipe was not taken), 0 when it was taken.
  virtual int admit_pipe(IDataPipe* pipe);
  // AddPipe: true when the dispatcher took the pipe.
  virtual bool add_pipe(IDataPipe* pipe);
  // The ranges under correction changed (count 0 and no array when empty).
  virtual void set_ranges(const range_queue& ranges);

 private:
  platform::com_ptr<IDispatcherBridge> channel_;
};

class dispatcher_bridge_factory {
 public:
  // A bridge from the host's dispatcher service, for a task seen through
  // the four faces (the first three may be null); null when the host has no
  // dispatcher.
  static dispatcher_bridge* create(IErrorCorrect* error_correct,
                                   IPriorityRangesGetter* priority,
                                   IUndownloadRangesGetter* undownloaded,
                                   ITaskInfoForDispatcher* task);
};

// A source list as the channel takes it: count 0 and null when empty.
struct resource_array {
  uint32_t count;
  IResource** resources;
};
resource_array resources_to_array(std::vector<IResource*>& list);

}  // namespace p2sp
