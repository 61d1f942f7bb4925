// wrapper_manager: the per-task registry of the block dispatcher. It owns the
// resource_wrapper of every source of the task (ordered by the source's
// pointer) and keeps the index from each pipe to its pipe wrapper (the
// wrappers belong to their resource wrappers). The task's bridge forwards to
// it every operation that adds, removes or lists sources and pipes; the
// task's dispatchers enumerate the wrappers through its resource_getter face.
//
// Invariant: every indexed pipe belongs to a resource wrapper of the map; a
// pipe leaves the index when its wrapper is closed.
//
// Unknown sources and pipes are ignored (answers: no, 0, an unchanged list);
// no operation enters a source that was not added.
//
// Thread-safety: frame thread only; no lock.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "interfaces/peerfetch.h"

namespace dispatcher {

class data_pipe_wrapper;
class resource_wrapper;
class wrapper_owner;

// How the task's dispatchers list the wrappers.
class resource_getter {
 public:
  virtual ~resource_getter() = default;
  virtual void collect_pipes(std::vector<data_pipe_wrapper*>* list) = 0;
  virtual void collect_resources(std::vector<resource_wrapper*>* list) = 0;
};

class wrapper_manager : public resource_getter {
 public:
  explicit wrapper_manager(wrapper_owner* owner);
  // Closes every source's pipes and deletes the wrappers.
  ~wrapper_manager() override;

  // A source already present keeps its wrapper.
  void add_resource(IResource* resource);
  void add_resources(uint32_t count, IResource** resources);
  // The source is told it is given up, then removed.
  void abandon_resource(IResource* resource);
  // With statistics on, the source's entry is written first; then its pipes
  // are closed (handed back) and its wrapper deleted.
  void remove_resource(IResource* resource);
  void abandon_other_resources(IResource* keep);
  // Every other source's pipes are closed and its wrapper deleted, without
  // telling the source and without statistics; an unknown `keep` changes
  // nothing.
  void keep_only_resource(IResource* keep);
  // Wraps a pipe of a known source; `connected` marks it CONNECTED and
  // opened. False (nothing changed) for an unknown source or no host room.
  bool add_pipe(IDataPipe* pipe, bool connected);
  // The pipe's wrapper is closed and the pipe handed back to its source.
  void remove_pipe(IDataPipe* pipe);
  // As remove_pipe, without handing the pipe back.
  void detach_pipe_of(IDataPipe* pipe);

  uint32_t total_resources() const {
    return static_cast<uint32_t>(resources_.size());
  }
  void list_resources(std::vector<IResource*>* list) const;
  uint32_t total_pipes() const { return static_cast<uint32_t>(pipes_.size()); }
  void list_pipes(std::vector<IDataPipe*>* list) const;
  uint32_t pipes_of_resource(IResource* resource) const;
  resource_wrapper* find_resource(IResource* resource) const;
  data_pipe_wrapper* find_pipe(IDataPipe* pipe) const;

  // resource_getter
  void collect_pipes(std::vector<data_pipe_wrapper*>* list) override;
  void collect_resources(std::vector<resource_wrapper*>* list) override;

  // The pipe index, kept by the resource wrappers as they open and close.
  void index_pipe(IDataPipe* pipe, data_pipe_wrapper* wrapper);
  void unindex_pipe(IDataPipe* pipe);

 private:
  // The source `pipe` belongs to (its GetResource, released again).
  IResource* source_of(IDataPipe* pipe) const;
  void write_statistics(resource_wrapper* wrapper);

  std::map<IResource*, resource_wrapper*> resources_;
  std::map<IDataPipe*, data_pipe_wrapper*> pipes_;
  wrapper_owner* owner_;
};

}  // namespace dispatcher
