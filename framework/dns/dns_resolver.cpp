/*
 * Resolves host names for many callers on one resolver thread. A lookup is first tried without a
 * query (literal address, cache, recent failure, hosts file) and otherwise queued in a request
 * list that keeps one query record per name, so callers asking for the same name share the work. A
 * record sends datagrams to DNS servers and, on retries or when it cannot send, runs a worker
 * thread on the system resolver; a usable answer from either completes the waiting requests. One
 * list lock guards the list and its records. Without dns_start(), requests that reach the list end
 * as stopped.
 */
#include "framework/dns/dns_resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>

#include "common/com_utility/mutex.h"
#include "common/utils/net_convert.h"
#include "common/utils/string_convert.h"
#include "common/utils/thread.h"
#include "framework/dns/dns_config.h"
#include "framework/dns/dns_local_repository.h"
#include "framework/dns/dns_package.h"
#include "framework/dns/hosts_file.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "platform/time/tick.h"

namespace framework {

// Posts a finished lookup's operation to the frame thread (the lookup
// objects' side, next to them).
void post_lookup_operation(CAsynIoOperation* operation, int32_t status);

namespace {

// Counts the retries after the first try, so a name gets up to six tries. With the limits of
// timed_out() they last 1, 1, 2, 4, 8 and 16 seconds, 32 together, when nothing answers.
constexpr uint32_t kMaxTries = 5;
constexpr uint32_t kQueryBuffer = 512;
constexpr size_t kAnswerBuffer = 3072;

enum server_state : int {
  server_not_asked = 0,  // or the send failed
  server_awaited = 1,
  server_timed_out = 2,
  server_failed = 3,  // answered without a usable address
};

uint16_t random_id() {
  uint16_t id;
  if (::getrandom(&id, sizeof(id), 0) == sizeof(id))
    return id;
  static std::mutex lock;
  static std::random_device device;
  std::lock_guard<std::mutex> g(lock);
  return static_cast<uint16_t>(device());
}

std::string without_final_dot(const std::string& name) {
  if (!name.empty() && name.back() == '.')
    return name.substr(0, name.size() - 1);
  return name;
}

// One system-resolver try. The worker thread and the query record each
// release it once; the second release deletes it.
class host_resolver {
 public:
  explicit host_resolver(std::string name) : name_(std::move(name)) {}

  host_resolver(const host_resolver&) = delete;
  host_resolver& operator=(const host_resolver&) = delete;

  // Starts the thread. When no thread can be made, the thread's release is
  // done here and the worker counts as ended without success.
  void start();
  // The delete comes after the block because lock_ is a member: deleting inside it would unlock a
  // destroyed mutex. Neither side may release twice, as the count would then reach 2 while the
  // other still uses the object.
  void release() {
    bool last;
    {
      mutex_scoped_lock g(lock_);
      last = ++releases_ == 2;
    }
    if (last)
      delete this;
  }
  bool running() const { return thread_ && !thread_->has_ended(); }
  bool succeeded() const { return success_; }
  std::vector<std::string> addresses() {
    mutex_scoped_lock g(lock_);
    return addresses_;
  }

 private:
  virtual ~host_resolver() = default;
  void run();

  const std::string name_;
  std::atomic<bool> success_{false};
  std::mutex start_lock_;  // held until thread_ is stored
  std::unique_ptr<platform::thread_handle> thread_;
  mutex lock_;
  std::vector<std::string> addresses_;  // guarded by lock_
  int releases_ = 0;                    // guarded by lock_
};

struct server_entry {
  std::string address;  // dotted text
  int state = server_not_asked;
  int socket = -1;  // the socket of the last query to this server
  uint16_t id = 0;  // the id of that query
};

struct query_record {
  uint32_t start = 0;               // tick count of the last try
  uint32_t tries = 0;               // 0 for the first try, one more per retry
  host_resolver* worker = nullptr;  // one release owed
  std::vector<server_entry> servers;
};

// pending_ holds a request from add() until it completes or is cancelled, also while its query
// runs, and does not own it. queries_ is keyed by the exact host text. The methods expect the
// caller to hold the list lock.
class request_list {
 public:
  request_list();
  ~request_list();

  void add(dns_request* request);
  void cancel(dns_request* request);
  void process_pending();
  void check_timeouts();
  void complete_domain(const std::string& name,
                       const std::vector<std::string>& addresses,
                       bool drop = true);
  void fail_domain(const std::string& name, int32_t status, bool drop = true);
  void on_server_failure(const std::string& name, size_t server);
  void on_worker_failure(host_resolver* worker, const std::string& name);
  void start_query(const std::string& name);
  void retry_query(const std::string& name);
  void fail_all_pending();
  void read_answer(int socket);
  void drop_record(const std::string& name);

  // The descriptors the resolver thread waits on besides its own; closes the
  // sockets of records that are gone first.
  std::vector<int> sockets_to_watch();
  // True while a query is under way (its time-outs need checking).
  bool has_queries() const { return !queries_.empty(); }

  platform::event& request_event() { return *request_event_; }
  platform::event& wake_event() { return *wake_event_; }
  query_record* find(const std::string& name) {
    auto it = queries_.find(name);
    return it == queries_.end() ? nullptr : &it->second;
  }

  bool serving = false;  // the resolver thread takes requests

 private:
  int send_query(const std::string& name, server_entry& server);
  void retire_socket(server_entry& server);
  void release_worker(query_record& record);
  host_resolver* new_worker(const std::string& name);

  std::unique_ptr<platform::event> request_event_;
  std::unique_ptr<platform::event> wake_event_;  // sockets changed
  std::deque<dns_request*> pending_;
  std::map<std::string, query_record> queries_;
  std::map<int, std::string> socket_owner_;  // socket -> record name
  std::vector<int> closing_;  // closed by the resolver thread, not polled
  hosts_file hosts_;
};

// The resolver thread: waits on its stop event, the request event, the wake
// event, its 1-second timer and the sockets of the queries in flight.
class resolver : public thread {
 public:
  resolver();
  ~resolver() override;

 protected:
  void run() override;

 private:
  // The once-a-second check of the queries' time-outs runs only while a
  // query is under way: an idle resolver thread sleeps until a request.
  void arm_timer(bool on);

  int timer_ = -1;
  bool timer_armed_ = false;  // resolver thread only
};

// The request list lock guards g_list and everything in it.
mutex& list_lock() {
  static mutex m;
  return m;
}
request_list* g_list = nullptr;

std::mutex g_start_lock;
int g_start_count = 0;           // guarded by g_start_lock
resolver* g_resolver = nullptr;  // guarded by g_start_lock

// The unsigned difference survives the wrap of the tick count: from 0xFFFFFF00 to 744 is 256 + 744
// = 1000 ms, which ends a first try.
bool timed_out(const query_record& r, uint32_t now) {
  uint32_t limit = r.tries == 0 ? 1000u : (1u << (r.tries - 1)) * 1000u;
  return uint32_t(now - r.start) >= limit;
}

// The new thread first waits on start_lock_, so thread_ is stored before run() can finish and
// release the object. If no thread starts, the release here stands in for the thread's, and the
// one still owed by the record keeps the object alive.
void host_resolver::start() {
  std::lock_guard<std::mutex> g(start_lock_);
  thread_ = platform::thread_handle::start([this] {
    { std::lock_guard<std::mutex> wait_for_start(start_lock_); }
    run();
  });
  if (!thread_)
    release();
}

void host_resolver::run() {
  std::vector<std::string> found;
  bool ok = dns_config::system_resolver()(name_, found);
  // This can read true before addresses_ is filled, so readers check first that the thread has
  // ended.
  success_ = ok;
  std::vector<std::string> usable;
  for (const std::string& a : found) {
    if (is_dotted_ipv4(a))
      usable.push_back(a);
  }
  {
    mutex_scoped_lock g(lock_);
    addresses_ = usable;
  }
  {
    // lock_ is given up before the list lock is taken. Other code calls addresses() with the list
    // lock held, so nesting them here would take the two in the opposite order and could deadlock.
    mutex_scoped_lock g(list_lock());
    if (g_list) {
      if (!ok) {
        g_list->on_worker_failure(this, name_);
      } else if (!usable.empty()) {
        // Ends the name's record (and the one of the name with a final dot,
        // which this answer completes too) whatever worker it waits for.
        g_list->complete_domain(name_, usable);
      }
    }
  }
  release();
}

request_list::request_list() {
  try {
    request_event_ =
        std::make_unique<platform::event>(platform::event::manual_reset);
    wake_event_ =
        std::make_unique<platform::event>(platform::event::auto_reset);
  } catch (const std::exception&) {
    throw std::runtime_error("Create request_list Event error");
  }
  hosts_.load();
}

request_list::~request_list() {
  for (auto& [name, record] : queries_) {
    release_worker(record);
    for (server_entry& s : record.servers)
      retire_socket(s);
  }
  for (int s : closing_)
    ::close(s);
  // Requests still queued (the resolver never ran) end as stopped.
  std::deque<dns_request*> left;
  left.swap(pending_);
  for (dns_request* r : left) {
    r->status = dns_status_stopped;
    complete_request(r);
  }
}

// Clearing the pointer keeps the record to its single release. The thread itself is not stopped: a
// late success still completes the name, while a late failure is ignored by on_worker_failure().
void request_list::release_worker(query_record& record) {
  if (record.worker) {
    record.worker->release();
    record.worker = nullptr;
  }
}

host_resolver* request_list::new_worker(const std::string& name) {
  auto* w = new host_resolver(name);
  w->start();
  return w;
}

// The socket is not closed here, since the resolver thread may be polling it and its number could
// be reused. It waits in closing_, the wake event ends the poll, and sockets_to_watch() closes it
// before the next one.
void request_list::retire_socket(server_entry& server) {
  if (server.socket < 0)
    return;
  socket_owner_.erase(server.socket);
  closing_.push_back(server.socket);
  server.socket = -1;
  wake_event_->set();
}

void request_list::drop_record(const std::string& name) {
  auto it = queries_.find(name);
  if (it == queries_.end())
    return;
  release_worker(it->second);
  for (server_entry& s : it->second.servers)
    retire_socket(s);
  queries_.erase(it);
}

std::vector<int> request_list::sockets_to_watch() {
  for (int s : closing_)
    ::close(s);
  closing_.clear();
  std::vector<int> out;
  for (const auto& [socket, name] : socket_owner_)
    out.push_back(socket);
  return out;
}

void request_list::add(dns_request* request) {
  std::string address;
  if (hosts_.lookup(request->host, address)) {
    request->addresses->push_back(address);
    request->status = dns_status_resolved;
    complete_request(request);
    return;
  }
  if (!serving) {
    request->status = dns_status_stopped;
    complete_request(request);
    return;
  }
  pending_.push_back(request);
  request_event_->set();
}

// A request that is not queued has nothing left to cancel. The query goes on if another request
// waits for the same host text; otherwise its record is dropped.
void request_list::cancel(dns_request* request) {
  auto it = std::find(pending_.begin(), pending_.end(), request);
  if (it == pending_.end())
    return;
  pending_.erase(it);
  for (dns_request* r : pending_) {
    if (r->host == request->host)
      return;
  }
  drop_record(request->host);
}

void request_list::process_pending() {
  std::vector<std::string> names;
  for (dns_request* r : pending_)
    names.push_back(r->host);
  for (const std::string& name : names) {
    if (!find(name))
      start_query(name);
  }
  check_timeouts();
  // Set and reset both happen under the list lock, so a request added later sets the event anew
  // and is not missed.
  request_event_->reset();
}

// Returns the bytes sent, -1 for a socket error, or -2 when the server text, the name or a send
// that would block prevents the query; callers just test for a positive value.
int request_list::send_query(const std::string& name, server_entry& server) {
  uint32_t address = string_to_ipv4(server.address);
  if (address == INADDR_NONE || address == 0)
    return -2;
  uint16_t id = random_id();
  uint8_t buffer[kQueryBuffer];
  uint32_t size = kQueryBuffer;
  try {
    dns_package(name, id).encode(buffer, size);
  } catch (const format_exception&) {
    return -2;
  }
  // A socket of its own per query: a fresh random source port, and only the
  // server's own datagrams reach it.
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0)
    return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(dns_config::server_port());
  to.sin_addr.s_addr = address;
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(s);
    return -1;
  }
  ssize_t sent = ::send(s, buffer, size, MSG_NOSIGNAL);
  if (sent < 0) {
    int error = errno;
    ::close(s);
    return error == EAGAIN || error == EWOULDBLOCK ? -2 : -1;
  }
  // The old socket is retired once the new query is out. After a failed send the server entry
  // keeps its earlier socket and id, so a late answer to the earlier query can still be matched.
  retire_socket(server);
  server.socket = s;
  server.id = id;
  socket_owner_[s] = name;
  wake_event_->set();
  return static_cast<int>(sent);
}

// The first try is one datagram to the first server, or the system resolver for short names and
// when nothing can be sent. The fallback record lists no servers, so its retries run through
// workers alone.
void request_list::start_query(const std::string& name) {
  std::vector<std::string> servers = dns_config::read_servers();
  if (!is_short_name(name) && !servers.empty()) {
    query_record record;
    record.start = platform::tick_count();
    for (const std::string& s : servers)
      record.servers.push_back(server_entry{s});
    if (send_query(name, record.servers[0]) > 0) {
      record.servers[0].state = server_awaited;
      queries_[name] = std::move(record);
      return;
    }
    // Not sendable, or no socket: the system resolver takes the first try.
  }
  query_record record;
  record.start = platform::tick_count();
  record.worker = new_worker(name);
  queries_[name] = std::move(record);
}

// The name must have a record, as operator[] would otherwise create an empty one. Unlike the first
// try, a retry asks the whole server list and starts a worker alongside; `start` is set last so
// that the new limit counts from here.
void request_list::retry_query(const std::string& name) {
  query_record& record = queries_[name];
  ++record.tries;
  if (!is_short_name(name)) {
    for (server_entry& s : record.servers)
      s.state = send_query(name, s) > 0 ? server_awaited : server_not_asked;
  }
  release_worker(record);
  record.worker = new_worker(name);
  record.start = platform::tick_count();
}

// An answer for "a.example" also serves requests for "a.example.", which have a record of their
// own. `name` is read again after the records are dropped, so a caller that lets them drop must
// not pass a reference to the map's own key.
void request_list::complete_domain(const std::string& name,
                                   const std::vector<std::string>& addresses,
                                   bool drop) {
  std::string dotted = name + ".";
  if (drop) {
    drop_record(name);
    drop_record(dotted);
  }
  std::deque<dns_request*> done;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if ((*it)->host == name || (*it)->host == dotted) {
      done.push_back(*it);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  // These requests have already left pending_, because an owner may free its request once it is
  // signalled. Addresses and status are set before complete_request() for the same reason.
  for (dns_request* r : done) {
    *r->addresses = addresses;
    r->status = dns_status_resolved;
    complete_request(r);
  }
}

void request_list::fail_domain(const std::string& name,
                               int32_t status,
                               bool drop) {
  if (drop)
    drop_record(name);
  std::deque<dns_request*> done;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if ((*it)->host == name) {
      done.push_back(*it);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (dns_request* r : done) {
    r->status = status;
    complete_request(r);
  }
}

// Decides whether one server's useless answer ends the whole try. It waits while the worker or
// another server still has time, and takes the addresses of a worker that has ended with some.
// Otherwise it retries at once: on a first try with one server asked and no worker, a name error
// starts the retry without waiting out the second.
void request_list::on_server_failure(const std::string& name, size_t server) {
  query_record* record = find(name);
  if (!record)
    return;
  uint32_t now = platform::tick_count();
  if (server < record->servers.size() &&
      record->servers[server].state == server_awaited)
    record->servers[server].state = server_failed;
  if (record->worker) {
    if (!timed_out(*record, now) && record->worker->running())
      return;
    if (!record->worker->running() && record->worker->succeeded()) {
      std::vector<std::string> found = record->worker->addresses();
      if (!found.empty()) {
        complete_domain(name, found);
        return;
      }
    }
    release_worker(*record);
  }
  for (server_entry& s : record->servers) {
    if (s.state == server_awaited) {
      if (!timed_out(*record, now))
        return;
      s.state = server_timed_out;
    }
  }
  if (record->tries < kMaxTries)
    retry_query(name);
  else
    fail_domain(name, dns_status_failed);
}

void request_list::on_worker_failure(host_resolver* worker,
                                     const std::string& name) {
  query_record* record = find(name);
  if (!record || record->worker != worker)
    return;
  // This runs on the failed worker's own thread, whose release is still owed, so the object and
  // its name outlive the call.
  release_worker(*record);
  uint32_t now = platform::tick_count();
  for (const server_entry& s : record->servers) {
    if (s.state == server_awaited && !timed_out(*record, now))
      return;
  }
  if (record->tries < kMaxTries) {
    if (serving)
      retry_query(name);
  } else {
    fail_domain(name, dns_status_failed);
  }
}

// Records that end are collected and dropped after the loop, since erasing one inside it would
// invalidate the iteration. retry_query() changes its record in place and so does not disturb the
// loop.
void request_list::check_timeouts() {
  uint32_t now = platform::tick_count();
  std::vector<std::string> ended;
  for (auto& [name, record] : queries_) {
    if (record.worker) {
      if (!timed_out(record, now) && record.worker->running())
        continue;
      if (!record.worker->running() && record.worker->succeeded()) {
        std::vector<std::string> found = record.worker->addresses();
        if (!found.empty()) {
          complete_domain(name, found, false);
          ended.push_back(name);
          continue;
        }
      }
      release_worker(record);
    }
    if (!timed_out(record, now))
      continue;
    if (record.tries < kMaxTries) {
      retry_query(name);
    } else {
      fail_domain(name, dns_status_failed, false);
      ended.push_back(name);
    }
  }
  for (const std::string& name : ended)
    drop_record(name);
}

void request_list::fail_all_pending() {
  serving = false;
  for (auto& [name, record] : queries_) {
    release_worker(record);
    for (server_entry& s : record.servers)
      retire_socket(s);
  }
  queries_.clear();
  std::deque<dns_request*> left;
  left.swap(pending_);
  for (dns_request* r : left) {
    r->status = dns_status_stopped;
    complete_request(r);
  }
}

// Reads until the non-blocking socket is empty. A datagram that does not match the query is
// skipped without ending the try, so a stray one cannot cut it short.
void request_list::read_answer(int socket) {
  uint8_t buffer[kAnswerBuffer];
  for (;;) {
    ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
    if (n < 0)
      return;
    auto owner = socket_owner_.find(socket);
    if (owner == socket_owner_.end())
      return;  // the record went away meanwhile
    // A copy, because completing the name erases the map entry it comes from.
    const std::string name = owner->second;
    query_record* record = find(name);
    if (!record || n == 0)
      continue;
    size_t server = 0;
    while (server < record->servers.size() &&
           record->servers[server].socket != socket)
      ++server;
    if (server == record->servers.size())
      continue;

    // Only the answer to the very question sent counts.
    adns_answer answer(buffer, static_cast<size_t>(n));
    std::string question = without_final_dot(name);
    if (!answer.valid() || !answer.has_question() ||
        answer.id() != record->servers[server].id ||
        answer.question_type() != 1 || answer.question_class() != 1 ||
        !string_iequals(answer.question_name(), question))
      continue;

    std::vector<cached_address> cached;
    std::vector<std::string> addresses;
    if (answer.response_code() == 0) {
      for (const rrecord& r : answer.records()) {
        if (r.klass == 1 && r.type == 1 && is_dotted_ipv4(r.address)) {
          cached.push_back({r.address, r.ttl, r.parse_tick});
          addresses.push_back(r.address);
        }
      }
    }
    if (!addresses.empty()) {
      dns_local_repository::instance()->store(question, cached);
      complete_domain(question, addresses);
    } else {
      on_server_failure(name, server);
    }
  }
}

resolver::resolver() {
  timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

void resolver::arm_timer(bool on) {
  // Returning when nothing changes keeps the running second intact; setting the timer on each pass
  // would push the tick back while datagrams keep arriving. The zeroed value below switches the
  // timer off.
  if (timer_ < 0 || on == timer_armed_)
    return;
  itimerspec every_second{};
  if (on) {
    every_second.it_value.tv_sec = 1;
    every_second.it_interval.tv_sec = 1;
  }
  ::timerfd_settime(timer_, 0, &every_second, nullptr);
  timer_armed_ = on;
}

resolver::~resolver() {
  if (timer_ >= 0)
    ::close(timer_);
}

// The first four entries of the poll set have fixed places and the sockets follow from index 4.
// The set is built and the events are handled under the list lock, which is free during the poll
// so that callers can add requests.
void resolver::run() {
  for (;;) {
    std::vector<pollfd> watch;
    {
      mutex_scoped_lock g(list_lock());
      if (!g_list)
        return;
      watch.push_back({stop_event().fd(), POLLIN, 0});
      watch.push_back({g_list->request_event().fd(), POLLIN, 0});
      watch.push_back({g_list->wake_event().fd(), POLLIN, 0});
      watch.push_back({timer_, POLLIN, 0});
      arm_timer(g_list->has_queries());
      for (int s : g_list->sockets_to_watch())
        watch.push_back({s, POLLIN, 0});
    }
    int ready = ::poll(watch.data(), watch.size(), -1);
    if (ready < 0)
      continue;  // EINTR
    mutex_scoped_lock g(list_lock());
    if (watch[0].revents && stop_event().try_wait()) {
      g_list->fail_all_pending();
      return;
    }
    if (watch[1].revents)
      g_list->process_pending();
    if (watch[2].revents)
      g_list->wake_event().try_wait();
    if (watch[3].revents) {
      uint64_t expirations;
      if (::read(timer_, &expirations, sizeof(expirations)) > 0)
        g_list->check_timeouts();
    }
    // A socket may have been retired since the set was built; read_answer() then finds no owner
    // for it and returns.
    for (size_t i = 4; i < watch.size(); ++i) {
      if (watch[i].revents)
        g_list->read_answer(watch[i].fd);
    }
  }
}

}  // namespace

// Accepts 1 to 15 letters or hyphens. A digit or a dot disqualifies, so "printer" is short while
// "printer1" and "a.example" are not. Short names go to the system resolver and not to the DNS
// servers.
bool is_short_name(const std::string& name) {
  if (name.empty() || name.size() > 15)
    return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  }
  return true;
}

// Starts are counted and just the first one builds anything. The list must exist before the thread
// starts, because run() returns at once when it finds none.
int dns_start() {
  std::lock_guard<std::mutex> g(g_start_lock);
  if (g_start_count++ > 0)
    return 1;
  dns_local_repository::instance();
  {
    mutex_scoped_lock l(list_lock());
    g_list = new request_list();
    g_list->serving = true;
  }
  g_resolver = new resolver();
  g_resolver->start();
  if (g_resolver->is_stopped()) {
    // No thread: nothing would serve the queue.
    mutex_scoped_lock l(list_lock());
    g_list->fail_all_pending();
  }
  return 1;
}

int dns_stop() {
  std::lock_guard<std::mutex> g(g_start_lock);
  if (g_start_count == 0 || --g_start_count > 0)
    return 1;
  // Waits without holding the list lock, which the resolver thread needs in order to finish. The
  // cache and the list go after that thread has ended; workers still running find g_list null and
  // report nothing.
  g_resolver->stop_and_wait();
  delete g_resolver;
  g_resolver = nullptr;
  dns_local_repository::destroy();
  mutex_scoped_lock l(list_lock());
  delete g_list;
  g_list = nullptr;
  return 1;
}

// The answers that need no query come first and do without the list lock. Paths that return early
// complete the request before returning, so its event or operation may fire inside this call.
void start_lookup(dns_request* request) {
  if (request->host.empty()) {
    request->status = dns_status_empty_host;
    complete_request(request);
    return;
  }
  if (string_to_ipv4(request->host) != INADDR_NONE) {
    request->addresses->push_back(request->host);
    request->status = dns_status_resolved;
    complete_request(request);
    return;
  }
  if (dns_local_repository::instance()->lookup(request->host,
                                               *request->addresses) == 0) {
    request->status = dns_status_resolved;
    complete_request(request);
    return;
  }
  if (host_db::process().failed_recently(request->host)) {
    request->status = dns_status_failed_recently;
    complete_request(request);
    return;
  }
  mutex_scoped_lock g(list_lock());
  if (!g_list) {
    request->status = dns_status_stopped;
    complete_request(request);
    return;
  }
  g_list->add(request);
}

void cancel(dns_request* request) {
  mutex_scoped_lock g(list_lock());
  if (g_list)
    g_list->cancel(request);
}

// The stored record is consulted first because it can turn a failure into a success, which must
// then not be recorded as failed. A recent failure is not recorded again, or repeated lookups
// would keep renewing its period. Signalling comes last: the owner may free the request from then
// on.
void complete_request(dns_request* request) {
  host_db& db = host_db::process();
  db.update_success_record(*request);
  if (request->status != dns_status_resolved &&
      request->status != dns_status_failed_recently)
    db.record_failure(request->host);
  if (request->operation) {
    post_lookup_operation(request->operation, request->status);
  } else if (request->event >= 0) {
    platform::event::set(request->event);
  }
}

int32_t lookup_status(const dns_request* request) {
  mutex_scoped_lock g(list_lock());
  return request->status;
}

void dns_check_timeouts() {
  mutex_scoped_lock g(list_lock());
  if (g_list)
    g_list->check_timeouts();
}

// Answers -1 when no query for the name is under way and 0 during its first try.
int dns_query_tries(const std::string& name) {
  mutex_scoped_lock g(list_lock());
  query_record* r = g_list ? g_list->find(name) : nullptr;
  return r ? static_cast<int>(r->tries) : -1;
}

}  // namespace framework
