// connection_pool: idle HTTP connections kept for the next request to the
// same place, so that a run of small requests does not pay a TCP connect and
// a TLS handshake each.
//
//   auto pool = std::make_shared<connection_pool>();
//   handler.set_connection_pool(pool);   // http_data_handler
//
// A handler given a pool parks its connection here when a reply ended
// cleanly on it (whole Content-Length body, the server did not ask to close)
// and takes one from here before it would connect. Connections are kept per
// target (a text naming the host, port, TLS and proxy), the most recently
// used taken first, at most `per_target` each; one idle longer than
// `max_idle_ms` is closed instead of taken, as the server has likely dropped
// it. A taken connection may still have been closed by the server meanwhile:
// the handler then sends its request once more on a new connection.
//
// Each idle connection keeps the upload meter its device stack was built
// over, so the two go and come together.
//
// Thread-safety: frame thread only (devices are the frame's). The owner
// clears or destroys the pool on the frame thread; handlers hold it weakly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "common/asyn_io_frame/asyn_socket_device.h"

namespace frame_client {

class connection_pool {
 public:
  static constexpr size_t kPerTarget = 16;
  static constexpr uint32_t kMaxIdleMs = 10000;

  explicit connection_pool(size_t per_target = kPerTarget,
                           uint32_t max_idle_ms = kMaxIdleMs);
  ~connection_pool();  // closes every idle connection
  connection_pool(const connection_pool&) = delete;
  connection_pool& operator=(const connection_pool&) = delete;

  // The most recently parked connection to `target` that has not been idle
  // too long; false when there is none (older ones are closed on the way).
  bool take(const std::string& target,
            std::unique_ptr<asyn_socket_device>* device,
            std::unique_ptr<upload_speed_limit_adapter>* meter);
  // Keeps an idle connection; the oldest of its target is closed when the
  // target already holds `per_target`.
  void put(const std::string& target,
           std::unique_ptr<asyn_socket_device> device,
           std::unique_ptr<upload_speed_limit_adapter> meter);
  // Closes every idle connection.
  void clear();
  size_t idle_count() const;

 private:
  struct idle {
    std::unique_ptr<asyn_socket_device> device;
    std::unique_ptr<upload_speed_limit_adapter> meter;  // after the device
    uint32_t since = 0;
    ~idle();
    idle() = default;
    idle(idle&&) = default;
    idle& operator=(idle&&) = default;
  };

  const size_t per_target_;
  const uint32_t max_idle_ms_;
  std::map<std::string, std::deque<idle>> idle_;  // oldest first
};

}  // namespace frame_client
