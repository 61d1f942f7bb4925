/*
 * Starts outgoing TCP connects for I/O operations while limiting how many are under way and how
 * many sockets are held. A request moves from waiting_, ordered by priority, to connecting_, where
 * a name is looked up and its addresses are tried until one connects or none is left. The waiter
 * reports ready descriptors to signalled(), which takes the request to its next step; finish()
 * records the outcome, frees the slot and completes the operation. These steps call one another
 * with lock_ held, so it must be re-entrant. Without a waiter from start(), no request can
 * succeed.
 */
#include "framework/sockets/connect_manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "framework/core/asyn_io_handler.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/core/frame_check.h"
#include "framework/core/frame_post.h"
#include "framework/core/frame_settings.h"
#include "framework/core/wait_objects_thread.h"
#include "framework/dns/sync_dns.h"
#include "platform/error/win32_error.h"
#include "platform/sync/event.h"
#include "platform/time/tick.h"

namespace framework {

namespace {

constexpr const char* kConnectSource = ".\\connect_manager";

// The default waiter: the wait-objects threads watch the descriptors with
// poll and report each signal on the frame thread (in every frame mode).
class wait_objects_waiter : public connect_waiter,
                            public i_wait_objects_thread_notify {
 public:
  wait_objects_waiter(singleton_instance* s, connect_manager* owner)
      : owner_(owner), manager_(s, this) {}
  bool add(int fd, uint32_t events, int32_t priority) override {
    return manager_.add(wait_handle{fd, static_cast<short>(events)}, priority);
  }
  bool remove(int fd) override { return manager_.remove(fd); }
  bool demote(int fd) override { return manager_.demote(fd); }
  void signalled(int fd) override { owner_->signalled(fd); }

 private:
  connect_manager* owner_;
  wait_objects_thread_manager manager_;
};

// Four decimal numbers of at most 255 joined by dots.
bool is_dotted_quad(const std::string& s) {
  int parts = 0;
  size_t i = 0;
  // The bound includes s.size() so that a text ending in a dot gets one more round: "1.2.3." comes
  // back with i at the end, finds no digit and is refused.
  while (i <= s.size()) {
    size_t j = i;
    int value = 0;
    // At most three digits are taken, which keeps value below 1000. For "1234.1.1.1" the scan
    // stops at the 4, which is not a dot, so the text is refused below.
    while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 3) {
      value = value * 10 + (s[j] - '0');
      ++j;
    }
    if (j == i || value > 255)
      return false;
    ++parts;
    if (j == s.size())
      return parts == 4;
    if (s[j] != '.' || parts == 4)
      return false;
    i = j + 1;
  }
  return false;
}

}  // namespace

// Runs a dispatch on the frame thread for a limit raised elsewhere.
class connect_manager::kick : public asyn_io_handler {
 public:
  kick(singleton_instance* s, connect_manager* owner)
      : asyn_io_handler(s), owner_(owner) {}
  ~kick() override { release_all_operations(); }
  void on_complete(asyn_io_operation* op) override {
    // The operation only carries the wake-up to the frame thread, so it is given back before
    // dispatch() starts other work.
    release_operation(op);
    owner_->dispatch();
  }
  void on_abandon(asyn_io_operation* op) override { release_operation(op); }
  void on_stop_request() override {}

 private:
  connect_manager* owner_;
};

connect_manager::connect_manager(singleton_instance* s)
    : with_singleton(s),
      dns_(sync_dns_exports()),
      kick_(std::make_unique<kick>(s, this)) {
  uint32_t max_syn = read_setting("max_syn_count", 256);
  max_connection_ = read_setting("max_connection", 1000);
  syn_num_for_others_ = read_setting("syn_num_for_others", 2);
  connect_time_threshold_ = read_setting("connect_time_threshold", 200);
  // Some attempts are held back from the configured total: 256 with 2 reserved leaves 254. When
  // the reserve is as large as the total the limit becomes 1, because at 0 dispatch() would never
  // start a request.
  max_syn_ = max_syn > syn_num_for_others_ ? max_syn - syn_num_for_others_ : 1;
}

uint32_t connect_manager::read_setting(const char* k, uint32_t default_value) {
  asyn_frame::setting* st = singleton() ? singleton()->settings : nullptr;
  return st ? st->get_number("connect_manager", k, default_value)
            : default_value;
}

connect_manager::~connect_manager() {
  // Operations are gathered under the lock and completed after it is released, when the maps no
  // longer refer to them. Both waiting and connecting requests end as aborted.
  std::vector<asyn_io_operation*> aborted;
  {
    mutex_scoped_lock g(lock_);
    for (auto& c : connecting_) {
      if (c.second.adns_id && dns_.load())
        dns_.load()->cancel(c.second.adns_id);
      aborted.push_back(c.second.operation);
    }
    for (auto& r : waiting_)
      aborted.push_back(r.operation);
    connecting_.clear();
    waiting_.clear();
    socket2event_.clear();
  }
  for (asyn_io_operation* op : aborted)
    complete(op, kErrorOperationAborted);
  waiter_.reset();

  asyn_frame::stat_data* st = singleton() ? singleton()->statistics : nullptr;
  if (!st)
    return;
  // Stores this run's value under "connect_manager_once" and blends it into the lasting one under
  // "connect_manager". A stored 100 and a new 200 give 150; a stored 0 counts as no earlier value,
  // so the new one is taken whole.
  auto write = [st](const char* k, uint64_t value) {
    st->set_int64("connect_manager_once", k, static_cast<int64_t>(value));
    uint64_t stored =
        static_cast<uint64_t>(st->get_int64("connect_manager", k, 0));
    st->set_int64("connect_manager", k,
                  static_cast<int64_t>(stored ? (stored + value) / 2 : value));
  };
  if (completed_requests_) {
    write("request_time_average", total_request_time_ / completed_requests_);
    write("connect_time_average", total_connect_time_ / completed_requests_);
  }
  if (lookups_)
    write("dns_time_average", total_lookup_time_ / lookups_);
}

void connect_manager::start(std::unique_ptr<connect_waiter> waiter) {
  // The first waiter stays: a later call has no effect until stop() has dropped it. A null
  // argument selects the default waiter.
  if (waiter_)
    return;
  if (waiter)
    waiter_ = std::move(waiter);
  else
    waiter_ = std::make_unique<wait_objects_waiter>(singleton(), this);
}

void connect_manager::stop() {
  // Requests already queued stay in their containers. With no waiter, a request dispatched from
  // now on finishes with kWsaEnetdown, and those still left are aborted by the destructor.
  mutex_scoped_lock g(lock_);
  waiter_.reset();
}

void connect_manager::set_dns_exports(const dns_exports* exports) {
  // The table is atomic because it is swapped without lock_. With a null table a lookup still runs
  // its normal course and ends as host not found.
  dns_.store(exports);
}

std::string connect_manager::key(const std::string& text, uint16_t port) {
  return text + ":" + std::to_string(port);
}

// Turns the last recorded outcome for this text and port into a priority. No record gives 50, a
// failure (-1) gives 0, and a connect in 0 ms gives 90. With a threshold of 200, a connect of 200
// ms gives 80 and one of 201 ms gives 20.
int32_t connect_manager::ranking(const std::string& text, uint16_t port) {
  mutex_scoped_lock g(lock_);
  auto it = answers_.find(key(text, port));
  if (it == answers_.end())
    return 50;
  if (it->second == -1)
    return 0;
  if (it->second == 0)
    return 90;
  if (static_cast<uint32_t>(it->second) > connect_time_threshold_)
    return 20;
  return 80;
}

std::vector<connect_manager_events*> connect_manager::listeners() {
  // Callers walk a copy, so a listener may add or remove listeners from inside its callback
  // without disturbing the loop or meeting listener_lock_. A listener removed during a walk can
  // still be called from that copy.
  mutex_scoped_lock g(listener_lock_);
  return listeners_;
}

void connect_manager::add_listener(connect_manager_events* l) {
  mutex_scoped_lock g(listener_lock_);
  if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end())
    listeners_.push_back(l);
}

void connect_manager::remove_listener(connect_manager_events* l) {
  mutex_scoped_lock g(listener_lock_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l),
                   listeners_.end());
}

void connect_manager::complete(asyn_io_operation* op, int32_t error) {
  // The result has to be in place before the hand-over, and the operation is not touched
  // afterwards, since its completion may already be on the way.
  op->set_result(error, 0);
  post_or_abandon(singleton(), op);
}

void connect_manager::connect(asyn_io_operation* op,
                              const std::string& host_in,
                              uint16_t port,
                              int32_t priority_bonus) {
  FRAME_CHECK(op, "operation_ptr", kConnectSource, 0);
  FRAME_CHECK(op->is_pending(), "operation_ptr->is_pending()", kConnectSource,
              0);
  if (host_in.empty()) {
    complete(op, -1);
    return;
  }
  mutex_scoped_lock g(lock_);
  FRAME_CHECK(op->handle() >= 0, "operation_ptr->operate_handle()",
              kConnectSource, 0);
  int socket = op->handle();
  // The queues and maps are keyed by descriptor, so a socket can have one request at a time. A
  // second one fails with -1 and leaves the first undisturbed.
  if (socket2event_.count(socket)) {
    complete(op, -1);
    return;
  }
  for (auto* l : listeners())
    l->on_connect_request(op, host_in, port, priority_bonus);
  request r;
  r.operation = op;
  r.socket = socket;
  r.host = host_in;
  r.port = port;
  r.enqueue_tick = platform::tick_count();
  // ranking() takes the (re-entrant) main lock again.
  r.priority = priority_bonus + ranking(host_in, port);
  std::string literal = host_in;
  if (literal.back() == '.' &&
      is_dotted_quad(literal.substr(0, literal.size() - 1)))
    literal.pop_back();
  in_addr parsed{};
  // The system's IPv4 text parser decides; it answers the broadcast text
  // with its failure value, so that one goes through a lookup.
  if (inet_aton(literal.c_str(), &parsed) && parsed.s_addr != INADDR_NONE) {
    r.host = literal;
    // A filled address list is what makes dispatch() skip the lookup for this request.
    r.ip_addresses.push_back(literal);
  }
  // Highest priority first; equal priorities keep arrival order.
  auto pos =
      std::find_if(waiting_.begin(), waiting_.end(),
                   [&](const request& w) { return w.priority < r.priority; });
  // With priorities 90, 50, 50, 20 waiting, a new 50 stops at the 20 and goes in just before it,
  // behind the earlier 50s.
  waiting_.insert(pos, std::move(r));
  // False means the request is in waiting_, true that it is in connecting_. remove() relies on
  // this flag to search the right container.
  socket2event_[socket] = false;
  if (connecting_.size() < max_syn_)
    dispatch();
}

void connect_manager::dispatch() {
  mutex_scoped_lock g(lock_);
  // The conditions are read afresh on each round because a start can fail or succeed at once, and
  // finish() then calls dispatch() again from inside this loop and may empty the queue.
  while (!waiting_.empty() && connecting_.size() < max_syn_ &&
         live_.size() < max_connection_) {
    request r = std::move(waiting_.front());
    waiting_.pop_front();
    int socket = r.socket;
    FRAME_CHECK(
        socket2event_.count(socket),
        "_socket2event_map.count(info._operation_ptr->operate_handle())",
        kConnectSource, 0);
    socket2event_[socket] = true;
    // The socket counts against max_connection_ from here until release(), not just until the
    // connect ends, so a failed connect also holds its place until its socket is released.
    live_.insert(socket);
    bool has_addresses = !r.ip_addresses.empty();
    request& placed = connecting_.emplace(socket, std::move(r)).first->second;
    if (has_addresses)
      start_connect(socket, false);
    else
      start_lookup(placed);
  }
}

void connect_manager::start_lookup(request& r) {
  FRAME_CHECK(r.ip_addresses.empty(),
              "0 == _connecting_queue[event_handle]._ip_addresses.size()",
              kConnectSource, 0);
  FRAME_CHECK(
      r.type == operation_type_none,
      "operation_type_none == _connecting_queue[event_handle]._opt_type",
      kConnectSource, 0);
  r.type = resolving;
  r.lookup_tick = platform::tick_count();
  r.event = std::make_shared<platform::event>(platform::event::auto_reset);
  int socket = r.socket;
  int fd = r.event->fd();
  // The event is watched before the lookup is requested, so an answer that comes at once finds its
  // watch in place. If the watch fails, finish() removes the request, and r must not be used after
  // it.
  if (!waiter_ || !waiter_->add(fd, POLLIN, r.priority)) {
    finish(socket, platform::kWsaEnetdown);
    return;
  }
  watched_fd_[fd] = socket;
  const dns_exports* dns = dns_.load();
  r.adns_id =
      dns ? dns->request(r.host.c_str(), r.event.get(), kConnectDnsGuard)
          : nullptr;
  if (!r.adns_id) {
    // No lookup could be started: the name is not found.
    r.event->set();
  }
}

void connect_manager::signalled(int fd) {
  mutex_scoped_lock g(lock_);
  auto w = watched_fd_.find(fd);
  // A signal can arrive for a descriptor whose watch or request has since been dropped; it is
  // ignored.
  if (w == watched_fd_.end())
    return;
  int socket = w->second;
  auto it = connecting_.find(socket);
  if (it == connecting_.end())
    return;
  if (it->second.type == resolving) {
    if (!it->second.event->try_wait())
      return;  // not ours yet (another wake-up of the same descriptor)
    lookup_done(socket);
  } else if (it->second.type == operation_type_connect) {
    connect_signalled(socket);
  } else {
    FRAME_CHECK(false, "NULL", kConnectSource, 0);
  }
}

void connect_manager::lookup_done(int socket) {
  request& r = connecting_.at(socket);
  const dns_exports* dns = dns_.load();
  // Stays non-zero when no lookup was started, which leads to the host-not-found end below.
  int32_t status = 1;
  r.ip_addresses.clear();
  if (r.adns_id && dns) {
    status = dns->result(r.adns_id);
    if (status == 0) {
      int n = dns->count(r.adns_id);
      for (int i = 0; i < n; ++i) {
        // The buffer is zeroed and one byte larger than the length passed, so a text that fills
        // all 255 bytes still ends in a zero.
        char buffer[256] = {};
        dns->address(r.adns_id, i, buffer, 255);
        r.ip_addresses.emplace_back(buffer);
      }
    }
    dns->cancel(r.adns_id);
  }
  // The lookup has been cancelled above; clearing the id keeps remove() from cancelling it a
  // second time.
  r.adns_id = nullptr;
  int fd = r.event->fd();
  // The watch on the event ends here, as the connect phase watches the socket itself.
  waiter_->remove(fd);
  watched_fd_.erase(fd);
  for (auto* l : listeners())
    l->on_name_resolved(r.operation, status, r.ip_addresses);
  if (status != 0 || r.ip_addresses.empty()) {
    finish(socket, platform::kWsaHostNotFound);
    return;
  }
  uint32_t now = platform::tick_count();
  total_lookup_time_ += now - r.lookup_tick;
  lookups_ += 1;
  start_connect(socket, false);
}

void connect_manager::start_connect(int socket, bool random_pick) {
  request& r = connecting_.at(socket);
  FRAME_CHECK(!r.ip_addresses.empty(),
              "_connecting_queue[event_handle]._ip_addresses.size()",
              kConnectSource, 0);
  FRAME_CHECK(r.socket >= 0, "socket_handle", kConnectSource, 0);
  r.type = operation_type_connect;
  // The first attempt starts from the first address in the list, and retries start from a random
  // one.
  size_t pick = 0;
  if (random_pick) {
    static std::minstd_rand gen{std::random_device{}()};
    pick = gen() % r.ip_addresses.size();
  }
  // An earlier address that ranks strictly higher than the pick is taken
  // instead; the search stops at the first such one.
  int32_t picked_rank = ranking(r.ip_addresses[pick], r.port);
  // If the pick has rank 20 and the addresses before it rank 50 and 80, the 50 is taken, because
  // the search ends at the first improvement and does not look for the best.
  for (size_t i = 0; i < pick; ++i) {
    if (ranking(r.ip_addresses[i], r.port) > picked_rank) {
      pick = i;
      break;
    }
  }
  r.current = r.ip_addresses[pick];
  // Taking the address out of the list means it is not tried again, which is what brings the
  // retries in finish() to an end.
  r.ip_addresses.erase(r.ip_addresses.begin() + static_cast<long>(pick));
  if (!watched_fd_.count(socket)) {
    if (!waiter_ || !waiter_->add(socket, POLLOUT, r.priority)) {
      finish(socket, platform::kWsaEnetdown);
      return;
    }
    watched_fd_[socket] = socket;
  }
  r.connect_tick = platform::tick_count();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(r.port);
  inet_aton(r.current.c_str(), &a.sin_addr);
  int rc;
  do {
    rc = ::connect(socket, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    finish(socket, 0);
    return;
  }
  int32_t error = platform::winsock_error_from_errno(errno);
  // The would-block code means the attempt is under way: the request stays in connecting_ until
  // connect_signalled() settles it. Other errors go straight to finish(), which may try the next
  // address.
  if (error != platform::kWsaEwouldblock)
    finish(socket, error);
}

void connect_manager::connect_signalled(int socket) {
  request& r = connecting_.at(socket);
  FRAME_CHECK(r.type == operation_type_connect,
              "_connecting_queue[event_handle]._opt_type == "
              "operation_type_connect",
              kConnectSource, 0);
  // SO_ERROR delivers the result of the background connect and clears it in the system, so it is
  // read once and kept.
  int so_error = 0;
  socklen_t len = sizeof(so_error);
  int32_t error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
    error = platform::winsock_error_from_errno(errno);
  else if (so_error != 0)
    error = platform::winsock_error_from_errno(so_error);
  else {
    // Writable without an error: connected, unless the peer is unknown
    // (the attempt ended without a report).
    sockaddr_in peer{};
    socklen_t plen = sizeof(peer);
    error = getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &plen) == 0
                ? 0
                : platform::kWsaEshutdown;
  }
  // Listeners run before finish(), which may replace r.current with the next address or erase the
  // request altogether.
  for (auto* l : listeners())
    l->on_connect_signalled(r.operation, error, r.current);
  finish(socket, error);
}

// Ends one attempt. While addresses remain after a failed connect it starts the next one and the
// operation stays pending; otherwise it settles the request. A failed lookup is not retried. The
// caller must hold lock_ and must not use the request afterwards, as it may be gone.
void connect_manager::finish(int socket, int32_t error) {
  request& r = connecting_.at(socket);
  if (error != 0 && r.type == operation_type_connect &&
      !r.ip_addresses.empty()) {
    if (waiter_)
      waiter_->demote(socket);
    // A socket whose connect failed cannot be relied on to connect again
    // (the system may refuse the next attempt at once): the next address is
    // tried on a fresh socket under the same descriptor number, so that the
    // device and the operation keep their handle.
    if (watched_fd_.erase(socket) && waiter_)
      waiter_->remove(socket);
    int fresh = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                         IPPROTO_TCP);
    if (fresh >= 0) {
      // The fresh socket sends as the one it replaces did.
      int nodelay = 0;
      socklen_t len = sizeof(nodelay);
      if (getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len) == 0)
        setsockopt(fresh, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof(nodelay));
    }
    // dup3 closes the failed socket and puts the fresh one under its number in a single step, so
    // the number is never free for another open to take. The watch was removed before this because
    // it belonged to the old socket.
    if (fresh < 0 || dup3(fresh, socket, O_CLOEXEC) < 0) {
      // The error is read before close(), which could overwrite errno.
      int32_t e = platform::winsock_error_from_errno(errno);
      if (fresh >= 0)
        ::close(fresh);
      // With no addresses left, the nested finish() skips the retry branch and reports this error
      // as the final one.
      r.ip_addresses.clear();
      finish(socket, e);
      return;
    }
    ::close(fresh);
    start_connect(socket, true);
    return;
  }
  FRAME_CHECK(
      error == 0 || r.type == resolving || r.type == operation_type_connect,
      "NULL", kConnectSource, 0);
  uint32_t now = platform::tick_count();
  // The outcome is recorded for both the address and the host, and ranking() uses it for later
  // requests. After a failed lookup r.current is empty, so only the host gets a -1. Addresses
  // given up in the retry branch above return earlier and leave no record.
  if (error != 0) {
    if (!r.current.empty())
      answers_[key(r.current, r.port)] = -1;
    answers_[key(r.host, r.port)] = -1;
  } else {
    // Unsigned 32-bit subtraction gives the right time even when the tick count wraps: from
    // 0xFFFFFFF0 to 0x10 is 32.
    uint32_t elapsed = now - r.connect_tick;
    answers_[key(r.current, r.port)] = static_cast<int32_t>(elapsed);
    answers_[key(r.host, r.port)] = static_cast<int32_t>(elapsed);
    total_request_time_ += now - r.enqueue_tick;
    total_connect_time_ += elapsed;
    completed_requests_ += 1;
  }
  // The pointer is copied out because remove() destroys the request that r refers to. The slot is
  // then free, so dispatch() can fill it before this operation is handed over.
  asyn_io_operation* op = r.operation;
  for (auto* l : listeners())
    l->on_connect_finished(op, error);
  remove(socket, false);
  dispatch();
  complete(op, error);
}

// Takes a request out of whichever container holds it, with its lookup and watches. With `abort`
// the operation completes as aborted; finish() passes false because it reports its own result.
void connect_manager::remove(int socket, bool abort) {
  FRAME_CHECK(socket2event_.count(socket),
              "_socket2event_map.count(socket_handle)", kConnectSource, 0);
  asyn_io_operation* op = nullptr;
  if (socket2event_[socket]) {
    auto it = connecting_.find(socket);
    if (it != connecting_.end()) {
      request& r = it->second;
      op = r.operation;
      if (r.adns_id && dns_.load())
        dns_.load()->cancel(r.adns_id);
      // Only one of the two is watched at a time, the event during the lookup and the socket
      // during the connect; the erase from watched_fd_ tells which, so the waiter is asked only
      // about that one.
      for (int fd : {r.event ? r.event->fd() : -1, socket}) {
        if (fd >= 0 && watched_fd_.erase(fd) && waiter_)
          waiter_->remove(fd);
      }
      connecting_.erase(it);
    }
  } else {
    auto it =
        std::find_if(waiting_.begin(), waiting_.end(),
                     [&](const request& w) { return w.socket == socket; });
    FRAME_CHECK(it != waiting_.end(), "NULL", kConnectSource, 0);
    op = it->operation;
    waiting_.erase(it);
  }
  socket2event_.erase(socket);
  if (abort && op)
    complete(op, kErrorOperationAborted);
}

void connect_manager::release(int socket) {
  mutex_scoped_lock g(lock_);
  // This is where a socket stops counting as a live connection. It may have no request any more,
  // when its connect ended earlier, and the dispatch below then only uses the freed place.
  live_.erase(socket);
  if (socket2event_.count(socket)) {
    remove(socket, true);
  }
  dispatch();
}

void connect_manager::dispatch_soon() {
  asyn_io_manager* m = singleton() ? singleton()->io_manager : nullptr;
  if (m && m->is_in_frame_thread()) {
    dispatch();
    return;
  }
  // Connects start on the frame thread only (the waits and the request
  // state belong to it): a raised limit off that thread dispatches there.
  if (!m || !kick_)
    return;
  asyn_io_operation* op = kick_->new_operation(0);
  // An operation that could not be posted will not come back to the handler, so it is released
  // here.
  if (!m->post_completion(op))
    kick_->release_operation(op);
}

void connect_manager::set_max_syn(uint32_t n) {
  mutex_scoped_lock g(lock_);
  uint32_t cap = read_setting("max_syn_count", 256);
  // The configured count is a ceiling: with 256 configured and 2 reserved, asking for 300 gives
  // 254 and asking for 100 gives 98. Asking for 2 gives 1, as the reserve would leave nothing.
  // Lowering the limit ends no running attempt; it only holds back new ones.
  n = std::min(n, cap);
  uint32_t old = max_syn_;
  if (n <= 1)
    max_syn_ = 1;
  else
    max_syn_ = syn_num_for_others_ < n ? n - syn_num_for_others_ : n - 1;
  if (max_syn_ > old)
    dispatch_soon();
}

void connect_manager::set_max_connection(uint32_t n) {
  mutex_scoped_lock g(lock_);
  uint32_t old = max_connection_;
  // At least 1 is kept, since with 0 dispatch() could start nothing.
  max_connection_ = std::clamp<uint32_t>(n, 1, 1000);
  if (max_connection_ > old)
    dispatch_soon();
}

uint32_t connect_manager::max_syn() {
  mutex_scoped_lock g(lock_);
  return max_syn_;
}

uint32_t connect_manager::syn_count() {
  mutex_scoped_lock g(lock_);
  // Requests still waiting for a slot are counted too, so this can exceed max_syn().
  return static_cast<uint32_t>(waiting_.size() + connecting_.size());
}

uint32_t connect_manager::max_connection() {
  mutex_scoped_lock g(lock_);
  return max_connection_;
}

uint32_t connect_manager::connection_count() {
  mutex_scoped_lock g(lock_);
  return static_cast<uint32_t>(live_.size());
}

}  // namespace framework
