/*
 * Tracks live pipes in a set of plain pointers and tells at most one listener about each arrival
 * and departure: the task when the pipe's source is the origin, otherwise the sub-task if one is
 * set. Control starts at the source: its create_pipe calls add_pipe, and its release_pipe calls
 * remove_pipe, which closes and releases the pipe. Withdrawing a pipe reaches just the dispatcher
 * and the failure count, so the pipe remains listed until its source lets it go.
 */
#include "p2sp/server_pipe_manager.h"

#include "common/base/vexal_assert.h"
#include "p2sp/CP2spTask.h"
#include "p2sp/server_pipe_link.h"
#include "p2sp/server_resource.h"

namespace p2sp {

server_pipe_manager::server_pipe_manager(int32_t first,
                                         int32_t second,
                                         int32_t third,
                                         int32_t fourth)
    : values_{first, second, third, fourth} {}

server_pipe_manager::~server_pipe_manager() {
  if (!pipes_.empty())
    vexal_assert_fail("_data_pipes.empty()", "vexal_assert",
                      "server_pipe_manager", __LINE__);
}

// False without a task or for a pipe with no source; the sub-task then hears of the pipe.
bool server_pipe_manager::belongs_to_task(server_pipe_link* pipe) const {
  server_resource* source = pipe->server_resource_ptr();
  return task_ && source && source->is_origin();
}

void server_pipe_manager::add_pipe(server_pipe_link* pipe) {
  if (!pipe)
    return;
  // The listener is called before the pipe is in the set, so contains() is still false during that
  // call.
  if (belongs_to_task(pipe))
    task_->raise_pipe_added(pipe->server_data_pipe_face());
  else if (sub_task_)
    sub_task_->take_pipe(pipe);
  pipe->set_connection_values(values_[0], values_[1], values_[2], values_[3]);
  pipes_.insert(pipe);
}

int server_pipe_manager::remove_pipe(server_pipe_link* pipe, int) {
  if (!pipe)
    return 0;
  // Erased first, so a lookup made from the listener's callback no longer finds the pipe. The pipe
  // is still read for its source and face below, which is why close and release come last.
  pipes_.erase(pipe);
  if (belongs_to_task(pipe))
    task_->raise_pipe_removed(pipe->server_data_pipe_face());
  else if (sub_task_)
    sub_task_->drop_pipe(pipe);
  pipe->close();
  pipe->release();
  return 0;
}

bool server_pipe_manager::contains(server_pipe_link* pipe) const {
  return pipes_.count(pipe) != 0;
}

server_pipe_link* server_pipe_manager::find(IDataPipe* face) const {
  for (server_pipe_link* pipe : pipes_) {
    if (pipe->data_pipe() == face)
      return pipe;
  }
  return nullptr;
}

server_pipe_link* server_pipe_manager::find_by_identity(
    uintptr_t identity) const {
  for (server_pipe_link* pipe : pipes_) {
    if (pipe->message_identity() == identity)
      return pipe;
  }
  return nullptr;
}

void server_pipe_manager::withdraw_pipe(server_pipe_link* pipe,
                                        IDispatcherBridge* bridge,
                                        bool failed) {
  // Compares the pointer value without reading the pipe, so a pipe already destroyed may be
  // passed.
  if (!contains(pipe))
    return;
  // Counted before the bridge is called, because the source weighs failure_count when its last
  // pipe closes.
  if (failed) {
    if (server_resource* source = pipe->server_resource_ptr())
      ++source->failure_count;
  }
  if (bridge)
    bridge->RemovePipe(pipe->data_pipe());
}

void server_pipe_manager::reopen_pipe(server_resource* source,
                                      IDispatcherBridge* bridge) {
  if (!source)
    return;
  server_pipe_link* pipe = source->create_pipe();
  if (!pipe)
    return;
  // create_pipe has already counted the pipe and entered it with the source's manager;
  // release_pipe undoes both. A null bridge is treated like a refusal.
  if (!bridge || FAILED(bridge->AddPipe(pipe->data_pipe())))
    source->release_pipe(pipe);
}

void server_pipe_manager::detach_sockets() {
  for (server_pipe_link* pipe : pipes_)
    pipe->detach_socket();
}

}  // namespace p2sp
