// The message entry of the engine's network command object (io_thread), the
// one way other engine threads hand it work: a frame message posted (or sent)
// to its message handler, handled on the frame thread.
//
// Two pointers are kept. The instance handler is the network command
// object's own message handler, registered while that object exists. The
// message entry is what posting uses: the sync thread's start hook copies the
// instance handler into it and its end hook clears it, so messages reach the
// network command object only while the sync thread runs, and never after
// the engine began to stop.
//
//   io_thread::PostMessage(113, 0, nullptr);   // any engine thread
//
// Thread-safety: both pointers are atomics, readable from any thread. They
// are written only on the start and stop paths (the object's creation and
// release, the sync thread's hooks); a handler must stay alive until the
// entry no longer names it and no post to it is in flight.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace frame_client {
class asyn_message_handler;
}

namespace engine {

class io_thread {
 public:
  // The network command object's handler; null while there is none.
  static void set_instance_handler(frame_client::asyn_message_handler* handler);
  static frame_client::asyn_message_handler* instance_handler();

  // Set and cleared by the sync thread's hooks.
  static void set_message_entry(frame_client::asyn_message_handler* handler);
  static frame_client::asyn_message_handler* message_entry();

  // Posts message `code` with (first, second) to the entry's handler: the
  // frame's answer, or E_UNEXPECTED and nothing posted while the entry is not
  // set (a payload behind `second` then stays the caller's to free).
  static HRESULT PostMessage(uint32_t code, uintptr_t first, void* second);
  // The same through the frame's synchronous send, with the pointer as the
  // message's first parameter and `second` as its second: returns once the
  // handler has run (at once on the frame thread).
  static HRESULT SendMessage(uint32_t code, void* param, uintptr_t second);
};

}  // namespace engine
