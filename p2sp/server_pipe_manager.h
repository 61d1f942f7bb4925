// server_pipe_manager: the set of server pipes a task's sources have
// opened. It tells the task object (pipes of the task's own sources) or the
// sub-task (pipes of added sources) about each pipe that comes and goes, and
// takes pipes out of the block dispatcher. It does not own the pipes: their
// sources do, and a source destroys each of its pipes through remove_pipe.
// Every pipe it is given is accepted; how many a source opens is the
// source's pipe quota and the dispatcher's business.
//
// Thread-safety: the frame thread only.
#pragma once

#include <cstdint>
#include <set>

#include "interfaces/blockdispatch.h"

namespace p2sp {

class CP2spTask;
class server_pipe_link;
class server_resource;

// The sub-task's side of the pipes of the sources added to a running task
// (the sub-task implements it).
class sub_task_pipes {
 public:
  virtual ~sub_task_pipes() = default;
  virtual void take_pipe(server_pipe_link* pipe) = 0;
  virtual void drop_pipe(server_pipe_link* pipe) = 0;
};

class server_pipe_manager {
 public:
  // The four connection values every joining pipe receives.
  server_pipe_manager(int32_t first,
                      int32_t second,
                      int32_t third,
                      int32_t fourth);
  // Every source must have closed its pipes by now ("_data_pipes.empty()").
  virtual ~server_pipe_manager();

  void set_task(CP2spTask* task) { task_ = task; }
  void set_sub_task(sub_task_pipes* sub_task) { sub_task_ = sub_task; }

  // A source made `pipe`: its owner hears of it, it takes the connection
  // values and joins the set.
  void add_pipe(server_pipe_link* pipe);
  // A source destroys `pipe`: it leaves the set, its owner hears of it, it
  // is closed and released. Answers 0.
  int remove_pipe(server_pipe_link* pipe, int reason);
  bool contains(server_pipe_link* pipe) const;
  // The pipe in the set whose IDataPipe view is `face`; null when none.
  server_pipe_link* find(IDataPipe* face) const;
  // A pipe of the set leaves the dispatcher (a failure counts against its
  // source); it stays in the set until its source destroys it. A pipe not in
  // the set is ignored.
  void withdraw_pipe(server_pipe_link* pipe,
                     IDispatcherBridge* bridge,
                     bool failed);
  // The source makes a new pipe; one the dispatcher refuses is destroyed
  // again at once.
  void reopen_pipe(server_resource* source, IDispatcherBridge* bridge);
  // Every pipe lets go of its socket.
  void detach_sockets();
  size_t size() const { return pipes_.size(); }
  const std::set<server_pipe_link*>& pipes() const { return pipes_; }
  // Any pipe of the set; null when it is empty.
  server_pipe_link* first() const {
    return pipes_.empty() ? nullptr : *pipes_.begin();
  }
  // The pipe that names itself `identity` in its messages; null when the
  // set holds none (the pipe may be gone: nothing of it is read).
  server_pipe_link* find_by_identity(uintptr_t identity) const;

 private:
  bool belongs_to_task(server_pipe_link* pipe) const;

  std::set<server_pipe_link*> pipes_;
  int32_t values_[4];
  sub_task_pipes* sub_task_ = nullptr;
  CP2spTask* task_ = nullptr;
};

}  // namespace p2sp
