// resource_wrapper: the dispatcher's view of one download source (one
// IResource of a task). It remembers the source's identity, kind and limits,
// opens and closes the source's pipes, counts a server source's pipes per
// host name (host_manager) and keeps its pipes' best speeds for the
// connection dispatch.
//
// Kinds (IResource::GetType): 0..99 servers (1 HTTP, 4 HTTPS; 0 and 5 are
// FTP-like), 100..199 CDN peers, 300..399 BT peers, 400..499 eMule peers, any
// other value a plain peer. A plain peer here is anything neither a server
// nor a BT or eMule peer (CDN peers included).
//
// Opening a pipe (can_open_pipe, tested in this order): the source is not
// invalid; it is not barred from opening; it holds fewer pipes than its quota
// and than its own limit; the task holds fewer pipes than "max_pipe_count".
// A server source further needs all its pipes to request by range, and then
// the origin stays below min(the task's origin connection count,
// "max_pipe_on_same_host") pipes while any other server needs room on its
// host. Peers are not counted per host.
//
// Closing a pipe removes it from the task's pipe index, frees its host room
// and drops its wrapper; close_pipe then hands the pipe back to the source,
// detach_pipe does not. The pipe is kept referenced until it has been handed
// back, whoever else still holds it.
//
// Thread-safety: frame thread only; no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/peerfetch.h"
#include "platform/com/com.h"

namespace dispatcher {

class ct_data;
class data_pipe_wrapper;
struct used_resource_entry;
class wrapper_manager;
class wrapper_owner;

class resource_wrapper {
 public:
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;

  resource_wrapper(IResource* resource,
                   wrapper_owner* owner,
                   wrapper_manager* manager);
  // Releases the source; the pipes must have been closed first.
  virtual ~resource_wrapper();
  resource_wrapper(const resource_wrapper&) = delete;
  resource_wrapper& operator=(const resource_wrapper&) = delete;

  IResource* inner() const { return inner_.get(); }

  // Identity and figures.
  const std::string& id();
  std::string host();
  // The source's text (its GetUrl), cached once read.
  const std::string& get_text();
  uint32_t experience_speed();
  // The source's speed figure: an origin's is read again first.
  uint32_t get_resource_speed() { return experience_speed(); }
  uint32_t usable_score();
  uint32_t resource_level();
  uint32_t use_priority();
  int32_t kind() const { return kind_; }
  uint32_t pipe_limit() const { return pipe_limit_; }
  uint8_t abandon_flag() const { return abandon_flag_; }

  // Kinds.
  bool is_server() const { return server_; }
  bool is_peer() const { return !server_; }
  bool is_ftp_kind() const { return kind_ == 0 || kind_ == 5; }
  bool is_http_kind() const { return kind_ == 1 || kind_ == 4; }
  bool is_cdn() const { return kind_ >= 100 && kind_ <= 199; }
  bool is_bt_peer() const { return kind_ >= 300 && kind_ <= 399; }
  bool is_emule_peer() const { return kind_ >= 400 && kind_ <= 499; }
  bool is_plain_peer() const {
    return !server_ && !(kind_ >= 300 && kind_ <= 499);
  }
  bool is_same_nat() const { return nat_relation_ == 1; }
  bool is_origin() const { return origin_; }
  // IResource::IsInvalid answers S_OK.
  bool is_abandoned() const;
  // IResource::QueryReserved answers S_OK.
  bool is_barred() const;
  // IResource::QueryReserved answers non-zero: pipes may be opened.
  bool allows_opening() const { return !is_barred(); }

  // Pipes.
  uint32_t pipe_count() const { return static_cast<uint32_t>(pipe_vec.size()); }
  bool has_pipes() const { return !pipe_vec.empty(); }
  data_pipe_wrapper* first_pipe() const {
    return pipe_vec.empty() ? nullptr : pipe_vec.front();
  }
  bool is_in(const data_pipe_wrapper* pipe) const;
  const std::vector<data_pipe_wrapper*>& pipes() const { return pipe_vec; }
  bool was_used() const { return used_; }
  void decrease_pipe_limit() { --pipe_limit_; }

  bool can_open_pipe();
  // A new pipe from the source, wrapped and indexed; no limit is checked and
  // no host room taken. Null when the source made none.
  data_pipe_wrapper* open_pipe();
  // Up to `count` pipes while can_open_pipe holds; answers how many.
  uint32_t open_pipes(uint32_t count);
  // One pipe when can_open_pipe holds; a server's host room is taken.
  data_pipe_wrapper* open_one_pipe();
  // Wraps a pipe the task opened itself; null (nothing wrapped) when a
  // server's host has no room. The manager indexes it.
  data_pipe_wrapper* adopt_pipe(IDataPipe* pipe);
  void close_pipe(data_pipe_wrapper* pipe);
  void detach_pipe(data_pipe_wrapper* pipe);
  // close_pipe for each, then the pipe limit becomes the number left.
  void close_pipes(const std::vector<data_pipe_wrapper*>& list);
  // Every pipe stopped, handed back and taken out of the index.
  void close_all_pipes();
  // Tells the source it is given up, then has the manager remove it (which
  // deletes this wrapper).
  void abandon();

  // Best figures over the pipes, kUnknown when no pipe has one.
  void refresh_pipe_speeds();
  uint32_t best_speed() const { return best_speed_; }
  uint32_t best_average_speed() const { return best_average_speed_; }
  uint32_t best_peak_speed() const { return best_peak_speed_; }
  // Mean connect time of the pipes that know theirs; kUnknown when none.
  uint32_t average_connect_time() const;

  // Writes this source and its pipes into a used-resource entry.
  void fill_statistics(used_resource_entry* entry);

 private:
  void drop_pipe(data_pipe_wrapper* pipe, bool hand_back, int line);

  platform::com_ptr<IResource> inner_;
  std::vector<data_pipe_wrapper*> pipe_vec;  // owned
  uint32_t best_speed_ = kUnknown;
  uint32_t best_average_speed_ = kUnknown;
  uint32_t best_peak_speed_ = kUnknown;
  wrapper_manager* manager_;
  wrapper_owner* owner_;
  uint32_t pipe_limit_;
  std::string id_;
  std::string host_;
  std::string text_;
  uint32_t experience_speed_ = kUnknown;
  bool level_read_ = false;
  bool priority_read_ = false;
  bool origin_ = false;
  uint32_t usable_score_;
  int32_t kind_ = 0;
  uint32_t nat_relation_ = 0;
  bool server_ = false;
  uint32_t level_;
  uint32_t use_priority_;
  uint8_t abandon_flag_ = 0;
  bool used_ = false;
};

}  // namespace dispatcher
