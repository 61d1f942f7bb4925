// A small DNS server for the DNS client's tests: a thread with a UDP socket on
// 127.0.0.1 that records every query and answers through a per-name
// responder (no responder: silence).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/event.h"

namespace framework {

namespace dns_test {

struct query {
  std::string name;  // labels joined by "."
  uint16_t id = 0;
  sockaddr_in from{};
  std::vector<uint8_t> raw;
};

// Builds a response to q: the same id (unless given) and question, the
// response code and one A record (pointer to the question, class 1) per
// address.
inline std::vector<uint8_t> response(const query& q,
                                     int rcode,
                                     const std::vector<std::string>& addresses,
                                     uint32_t ttl = 60) {
  std::vector<uint8_t> m(q.raw.begin(), q.raw.end());
  m[2] = 0x81;
  m[3] = static_cast<uint8_t>(0x80 | rcode);
  m[6] = 0;
  m[7] = static_cast<uint8_t>(addresses.size());
  for (const std::string& a : addresses) {
    in_addr in{};
    inet_pton(AF_INET, a.c_str(), &in);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&in.s_addr);
    uint8_t rr[] = {0xC0,
                    0x0C,
                    0x00,
                    0x01,
                    0x00,
                    0x01,
                    static_cast<uint8_t>(ttl >> 24),
                    static_cast<uint8_t>(ttl >> 16),
                    static_cast<uint8_t>(ttl >> 8),
                    static_cast<uint8_t>(ttl),
                    0x00,
                    0x04,
                    b[0],
                    b[1],
                    b[2],
                    b[3]};
    m.insert(m.end(), rr, rr + sizeof(rr));
  }
  return m;
}

class server {
 public:
  using responder = std::function<void(server&, const query&)>;

  server() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~server() {
    stop_.set();
    thread_.join();
    ::close(fd_);
  }

  uint16_t port() const { return port_; }

  void on(const std::string& name, responder r) {
    std::lock_guard<std::mutex> g(lock_);
    responders_[name] = std::move(r);
  }
  // Answers every query for the name with these addresses.
  void answer(const std::string& name,
              std::vector<std::string> addresses,
              uint32_t ttl = 60) {
    on(name, [addresses, ttl](server& s, const query& q) {
      s.send(q, response(q, 0, addresses, ttl));
    });
  }
  // Answers every query for the name with "no such name".
  void nxdomain(const std::string& name) {
    on(name, [](server& s, const query& q) { s.send(q, response(q, 3, {})); });
  }

  // Keeps the queries for the name unanswered, to be answered later by the
  // test (held()).
  void hold(const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    held_names_.insert(name);
  }
  std::vector<query> held() {
    std::lock_guard<std::mutex> g(lock_);
    return held_;
  }

  void send(const query& q, const std::vector<uint8_t>& bytes) {
    ::sendto(fd_, bytes.data(), bytes.size(), 0,
             reinterpret_cast<const sockaddr*>(&q.from), sizeof(q.from));
  }

  // Waits (bounded) until at least n queries arrived.
  bool wait_queries(size_t n) {
    std::unique_lock<std::mutex> g(lock_);
    return arrived_.wait_for(g, std::chrono::seconds(10),
                             [&] { return queries_.size() >= n; });
  }
  std::vector<query> queries() {
    std::lock_guard<std::mutex> g(lock_);
    return queries_;
  }
  size_t count(const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const query& q : queries_)
      n += q.name == name;
    return n;
  }

 private:
  void loop() {
    for (;;) {
      pollfd p[2] = {{stop_.fd(), POLLIN, 0}, {fd_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0)
        continue;
      if (p[0].revents)
        return;
      uint8_t buffer[1024];
      query q;
      socklen_t n = sizeof(q.from);
      ssize_t got = ::recvfrom(fd_, buffer, sizeof(buffer), 0,
                               reinterpret_cast<sockaddr*>(&q.from), &n);
      if (got < 17)
        continue;
      q.raw.assign(buffer, buffer + got);
      q.id = static_cast<uint16_t>((buffer[0] << 8) | buffer[1]);
      for (size_t i = 12; i < size_t(got) && buffer[i]; i += buffer[i] + 1) {
        if (!q.name.empty())
          q.name += ".";
        q.name.append(reinterpret_cast<char*>(buffer + i + 1), buffer[i]);
      }
      responder r;
      {
        std::lock_guard<std::mutex> g(lock_);
        queries_.push_back(q);
        if (held_names_.count(q.name))
          held_.push_back(q);
        auto it = responders_.find(q.name);
        if (it != responders_.end())
          r = it->second;
      }
      if (r)
        r(*this, q);
      arrived_.notify_all();
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  platform::event stop_{platform::event::manual_reset};
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<query> queries_;                   // guarded by lock_
  std::vector<query> held_;                      // guarded by lock_
  std::set<std::string> held_names_;             // guarded by lock_
  std::map<std::string, responder> responders_;  // guarded by lock_
  std::thread thread_;
};

}  // namespace dns_test

}  // namespace framework
