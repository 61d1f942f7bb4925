// server_pipe_link: what a download source and the server pipe manager need
// of one server pipe. The server data pipe (the pipes' common server base)
// implements it; until that is joined, tests stand in with a recording
// pipe, and sources make pipes only through the factory the module sets
// (set_server_pipe_factory), which is none before the HTTP data pipe exists.
//
// Thread-safety: the frame thread only.
#pragma once

#include <cstdint>

#include "interfaces/peerfetch.h"

namespace p2sp {

class asyn_message_handler;
class p2sp_data_pipe;
class server_resource;

class server_pipe_link {
 public:
  virtual ~server_pipe_link() = default;

  // The pipe's IDataPipe view (no reference for the caller).
  virtual IDataPipe* data_pipe() = 0;
  // The pipe's IServerDataPipe view, raised with the task's pipe events
  // (null when the pipe has none).
  virtual IServerDataPipe* server_data_pipe_face() = 0;
  // The source that made the pipe.
  virtual server_resource* server_resource_ptr() = 0;
  // The pipe's four connection values, written when it joins its manager.
  virtual void set_connection_values(int32_t first,
                                     int32_t second,
                                     int32_t third,
                                     int32_t fourth) = 0;
  // False: the pipe's requests carry no byte range.
  virtual void set_use_range(bool use) = 0;
  // Stops the pipe's timers and transfer before it is released.
  virtual void close() = 0;
  // Lets go of the pipe's socket (the file is full).
  virtual void detach_socket() = 0;
  // The pipe's owner lets go of it (one reference less; the pipe may go).
  virtual void release() = 0;
  // The value the pipe names itself by in its messages to its owner (the
  // owner finds the pipe by it among the pipes it holds, without touching a
  // pipe that may be gone).
  virtual uintptr_t message_identity() {
    return reinterpret_cast<uintptr_t>(this);
  }
  // The pipe's ranges and reading (null for a pipe without them).
  virtual p2sp_data_pipe* pipe_part() { return nullptr; }
};

// Makes a new server pipe of `source` owned by `owner` (the task controller
// or the sub-task); null when none can be made.
using server_pipe_factory = server_pipe_link* (*)(asyn_message_handler* owner,
                                                  server_resource* source);
void set_server_pipe_factory(server_pipe_factory factory);
server_pipe_factory get_server_pipe_factory();

}  // namespace p2sp
