// host_manager: how many pipes are open to each server host, across all
// download tasks of the process. A resource wrapper asks get_host_room before
// it makes a pipe to a server resource, counts the pipe in with add_host_pipe
// once made and out with remove_host_pipe when it goes (also when the
// resource is retired with its pipes). Peer resources are not counted.
//
// Hosts are the resources' host texts, compared byte by byte (case counts);
// a host is in the map only while its count is at least 1. The cap is the
// dispatch setting "max_pipe_on_same_host", read at every question.
//
// Thread-safety: frame thread only; no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace dispatcher {

class host_manager {
 public:
  // The process-wide instance, made on first use.
  static host_manager* instance();
  // Destroys it; a later instance() starts empty.
  static void release_instance();
  ~host_manager() = default;

  uint32_t get_host_pipe_count(const std::string& host) const;
  // "max_pipe_on_same_host" minus the count, 0 when not positive.
  uint32_t get_host_room(const std::string& host) const;
  // A host that is absent is ignored.
  void remove_host_pipe(const std::string& host);
  void add_host_pipe(const std::string& host);

 private:
  host_manager() = default;

  std::map<std::string, int32_t> hosts_;
};

}  // namespace dispatcher
