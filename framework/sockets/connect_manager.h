// connect_manager: every outgoing TCP connect of the frame's sockets.
//
// Requests wait in a queue ordered by priority (the caller's bonus plus the
// host's ranking; equal priorities in arrival order). At most "attempt limit"
// requests are resolved or connected at once, and at most "connection limit"
// sockets are held (handed to the manager and not yet released). A name is
// resolved through the DNS exports (a seam, dns_exports, so that tests and
// the DNS client plug in); a literal IPv4 address skips the lookup. Each
// address of a name is tried in turn, ranked by how fast it answered last
// time (the answer map), until one connects.
//
// Ranking of (host or address, port) from the answer map: absent 50, last
// attempt failed 0, answered in 0 ms 90, above connect_time_threshold 20,
// otherwise 80.
//
// Waiting for a lookup's event or a connecting socket goes through a
// connect_waiter: by default the wait-objects threads, which poll the
// descriptors (highest priority first) and call signalled() on the frame
// thread.
//
// Thread-safety: connect, release and signalled run on the frame thread; the
// limit setters and getters may be called from any thread (a limit raised off
// the frame thread dispatches waiting requests on the frame thread). The main
// lock guards the queue, the maps, the live set, the limits and the statistics;
// listeners are called with it held, on a copy of the listener list.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/com_utility/mutex.h"
#include "framework/core/singleton_instance.h"

namespace platform {
class event;
}

namespace framework {

class asyn_io_operation;

// The synchronous DNS exports the manager resolves with. request answers a
// handle (null on failure) and sets `event` exactly once when the lookup
// ends; result: 0 resolved, other values failed, -1 unknown handle; address
// copies the index-th address as zero-terminated dotted text; cancel frees
// the handle (and withdraws a lookup still queued, whose event then never
// fires).
struct dns_exports {
  void* (*request)(const char* host, platform::event* event, uint32_t guard);
  int (*result)(void* handle);
  int (*count)(void* handle);
  int (*address)(void* handle, int index, char* buffer, int size);
  int (*cancel)(void* handle);
};
// The guard number the manager passes to request (the DNS client's).
constexpr uint32_t kConnectDnsGuard = 0x20071123;

// Waits for descriptors on behalf of the manager; signalled(fd) must follow
// on the frame thread whenever a watched descriptor is ready (again after
// each signal while it stays ready and watched, but not before the last
// signal was handled).
class connect_waiter {
 public:
  virtual ~connect_waiter() = default;
  // events: POLLIN or POLLOUT. False when the descriptor is watched
  // already or cannot be watched.
  virtual bool add(int fd, uint32_t events, int32_t priority) = 0;
  virtual bool remove(int fd) = 0;
  virtual bool demote(int fd) = 0;
};

// The manager's listener (CConnectManager raises these as COM events).
class connect_manager_events {
 public:
  virtual void on_connect_request(asyn_io_operation* op,
                                  const std::string& host,
                                  uint16_t port,
                                  int32_t priority_bonus) = 0;
  virtual void on_name_resolved(asyn_io_operation* op,
                                int32_t status,
                                const std::vector<std::string>& addresses) = 0;
  virtual void on_connect_signalled(asyn_io_operation* op,
                                    int32_t error,
                                    const std::string& address) = 0;
  virtual void on_connect_finished(asyn_io_operation* op, int32_t error) = 0;

 protected:
  ~connect_manager_events() = default;
};

class connect_manager : public with_singleton {
 public:
  // Reads section "connect_manager" through the registry's settings reader.
  explicit connect_manager(singleton_instance* s);
  // Shutdown: every request under way or waiting completes with 995; the
  // statistics go to the statistics store.
  ~connect_manager();

  // The frame's start: the waiter (the default epoll one unless a waiter was
  // given). The frame's stop deletes it.
  void start(std::unique_ptr<connect_waiter> waiter = nullptr);
  void stop();

  // The exports the manager resolves names with: the framework's own DNS
  // client unless others are set (tests). Null: every name fails its lookup
  // (literal addresses still connect).
  void set_dns_exports(const dns_exports* exports);

  // The socket's connect (frame thread). The operation must be pending and
  // carry the socket; it completes with 0 or the error.
  void connect(asyn_io_operation* operation,
               const std::string& host,
               uint16_t port,
               int32_t priority_bonus);
  // The socket closes: it leaves the live set; a request still waiting or
  // under way for it completes with 995.
  void release(int socket);

  void set_max_syn(uint32_t n);
  void set_max_connection(uint32_t n);
  uint32_t max_syn();
  // Waiting requests plus attempts under way.
  uint32_t syn_count();
  uint32_t max_connection();
  uint32_t connection_count();

  void add_listener(connect_manager_events* listener);
  void remove_listener(connect_manager_events* listener);

  // A watched descriptor is ready (frame thread).
  void signalled(int fd);

  // 0-90 from the answer map.
  int32_t ranking(const std::string& host_or_address, uint16_t port);

 private:
  enum op_type {
    operation_type_none = 0,
    resolving = 1,
    operation_type_connect = 2
  };
  struct request {
    asyn_io_operation* operation;
    int socket;
    std::string host;
    uint16_t port;
    void* adns_id = nullptr;
    std::vector<std::string> ip_addresses;
    std::string current;
    int32_t priority;
    op_type type = operation_type_none;
    uint32_t connect_tick = 0, lookup_tick = 0, enqueue_tick = 0;
    std::shared_ptr<platform::event> event;  // the lookup's event
  };

  class kick;
  void dispatch();
  void dispatch_soon();
  void start_lookup(request& r);
  void lookup_done(int socket);
  void start_connect(int socket, bool random_pick);
  void connect_signalled(int socket);
  void finish(int socket, int32_t error);
  // Takes the request out (with abort: completes it with 995).
  void remove(int socket, bool abort);
  void complete(asyn_io_operation* op, int32_t error);
  std::vector<connect_manager_events*> listeners();
  static std::string key(const std::string& text, uint16_t port);
  uint32_t read_setting(const char* key, uint32_t default_value);

  std::atomic<const dns_exports*> dns_;
  mutex listener_lock_;
  std::vector<connect_manager_events*> listeners_;  // guarded by its lock

  mutex lock_;  // the main lock; guards everything below
  std::map<std::string, int32_t> answers_;
  uint64_t total_request_time_ = 0, total_connect_time_ = 0,
           completed_requests_ = 0, total_lookup_time_ = 0, lookups_ = 0;
  std::list<request> waiting_;
  uint32_t max_syn_ = 254;
  uint32_t max_connection_ = 1000;
  std::map<int, bool> socket2event_;  // socket -> dispatched
  std::set<int> live_;
  std::map<int, request> connecting_;  // socket -> request under way
  std::map<int, int> watched_fd_;      // watched descriptor -> socket
  std::unique_ptr<connect_waiter> waiter_;
  std::unique_ptr<kick> kick_;
  uint32_t syn_num_for_others_ = 2;
  uint32_t connect_time_threshold_ = 200;
};

}  // namespace framework
