// Handing a finished operation to the frame thread from the socket, accept,
// connection and file code, on any thread.
#pragma once

#include "framework/core/asyn_io_handler.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/core/singleton_instance.h"

namespace framework {

// Posts the record to complete on the frame thread. When the frame has
// stopped, the record will never complete: it is no longer pending and its
// handler is told (the operation object drops the reference its start took);
// a record without a handler is deleted, as its completion would have done.
inline void post_or_abandon(singleton_instance* s, asyn_io_operation* op) {
  asyn_io_manager* m = s ? s->io_manager : nullptr;
  if (m && m->post_completion(op))
    return;
  op->set_pending(false);
  if (asyn_io_handler_base* h = op->handdler_ptr())
    h->on_abandon(op);
  else
    delete op;
}

}  // namespace framework
