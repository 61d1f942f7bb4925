/*
 * Takes accepted sockets through their first read and turns those that begin with an HTTP GET into
 * upload handlers. A waiting socket is tracked by its read operation in two maps; on completion it
 * leaves both and is either deleted or passed to a new handler. A timer sweep drops overdue
 * sockets and dead handlers, and stop() tears everything down. The public class just forwards to
 * the implementation object.
 */
#include "engine/lan/data_handler_manager.h"

#include <algorithm>
#include <map>
#include <string>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/asyn_io_handler.h"
#include "common/asyn_io_frame/asyn_socket_device.h"
#include "common/base/socket_exception.h"
#include "common/base/vexal_assert.h"
#include "engine/lan/lan_upload_data_handler.h"
#include "platform/time/tick.h"

namespace engine {

namespace {
constexpr uintptr_t kSweepTimer = 13001;
// One byte more than kFirstRead, so a full read never fills the buffer.
constexpr uint32_t kFirstReadBuffer = 4097;
constexpr uint32_t kFirstRead = 4096;
constexpr char kGet[] = "GET /";
}  // namespace

class data_handler_manager_imp : public frame_client::asyn_io_handler {
 public:
  explicit data_handler_manager_imp(lan_serve_links* links) : links_(links) {
    // The frame is given a pointer to this object, so stop() has to kill the timer under the same
    // id before the object goes.
    frame_client::asyn_io_frame::GetInstance()->SetTimer(
        this, data_handler_manager::kSweepMs, kSweepTimer, true);
  }
  // If stop() has already run, the containers are empty and nothing is closed or deleted twice.
  ~data_handler_manager_imp() override { stop(); }

  void add_socket(frame_client::asyn_socket_device* socket_ptr);
  void stop();
  void sweep();
  HRESULT on_timer(uintptr_t) override {
    sweep();
    return S_OK;
  }
  void on_operation_complete(frame_client::asyn_io_operation* op) override;
  void reset() override {}

  size_t waiting_count() const { return m_asyn_sockets.size(); }
  size_t handler_count() const { return handlers_.size(); }

 private:
  lan_serve_links* const links_;
  int next_number_ = 0;
  std::map<std::string, data_handler*> handlers_;
  // Owns the waiting devices. Its keys must stay in step with accepted_at_, because the sweep
  // walks that map and looks up the device here.
  std::map<frame_client::asyn_io_operation*, frame_client::asyn_socket_device*>
      m_asyn_sockets;
  // When each waiting socket was accepted.
  std::map<frame_client::asyn_io_operation*, uint32_t> accepted_at_;
  // Never reset: once stopped, the manager closes every further socket it is given.
  bool stopped_ = false;
};

void data_handler_manager_imp::add_socket(
    frame_client::asyn_socket_device* socket_ptr) {
  VEXAL_ASSERT(NULL != socket_ptr);
  // Waiting and served connections share the limit: with 20 waiting and 12 served, the next socket
  // is refused.
  if (stopped_ || m_asyn_sockets.size() + handlers_.size() >=
                      data_handler_manager::kMaxConnections) {
    socket_ptr->close();
    delete socket_ptr;
    return;
  }
  auto* op = new frame_client::asyn_io_operation(this, kFirstReadBuffer);
  try {
    socket_ptr->read(op, kFirstRead, 0);
  } catch (const socket_exception&) {
    // The operation is in neither map yet, so it and the socket are disposed of right here.
    release_operation(op);
    socket_ptr->close();
    delete socket_ptr;
    return;
  }
  // Recorded after read() returns, so the completion has to arrive later than that call;
  // on_operation_complete asserts that it finds the operation here.
  m_asyn_sockets[op] = socket_ptr;
  accepted_at_[op] = platform::tick_count();
}

void data_handler_manager_imp::on_operation_complete(
    frame_client::asyn_io_operation* op) {
  if (op->kind() != frame_client::operation_kind_read)
    return;
  auto socket_it = m_asyn_sockets.find(op);
  VEXAL_ASSERT(socket_it != m_asyn_sockets.end());
  frame_client::asyn_socket_device* device = socket_it->second;
  // Leaves both maps first, so neither the sweep nor stop() can reach a device that is deleted or
  // handed on below.
  m_asyn_sockets.erase(socket_it);
  accepted_at_.erase(op);
  uint32_t bytes = 0;
  int32_t error = 0;
  const bool ok = op->get_result(&bytes, &error);
  // Copied out before the operation, and its buffer, is released. A failed read gives an empty
  // text, which the check below rejects.
  const std::string text(reinterpret_cast<const char*>(op->buffer()),
                         ok ? std::min(bytes, kFirstRead) : 0);
  release_operation(op);
  // Compares the first 5 characters; a shorter text such as "GET" differs and closes the socket.
  if (text.compare(0, sizeof(kGet) - 1, kGet) != 0) {
    device->close();
    delete device;
    return;
  }
  auto* handler =
      new lan_upload_data_handler(next_number_++, device, text, links_);
  const std::string key = std::to_string(reinterpret_cast<uintptr_t>(handler));
  auto old = handlers_.find(key);
  if (old != handlers_.end()) {
    old->second->stop();
    delete old->second;
  }
  // Registered before start(), so the sweep can collect the handler however start() turns out.
  handlers_[key] = handler;
  handler->start();
}

void data_handler_manager_imp::sweep() {
  // A connection that never sends its first request would otherwise hold
  // its place for good: it gets the handlers' 90 s as well.
  const uint32_t now = platform::tick_count();
  for (auto it = accepted_at_.begin(); it != accepted_at_.end();) {
    // Unsigned subtraction survives a wrap of the tick counter: accepted at 0xFFFFFF00 and now
    // 0x00000100 gives 512 ms. A wait of exactly kAliveMs already counts as overdue.
    if (static_cast<uint32_t>(now - it->second) <
        lan_upload_data_handler::kAliveMs) {
      ++it;
      continue;
    }
    frame_client::asyn_io_operation* op = it->first;
    frame_client::asyn_socket_device* device = m_asyn_sockets[op];
    it = accepted_at_.erase(it);
    m_asyn_sockets.erase(op);
    // The pending read is released before its device is closed and deleted, the same order as in
    // stop().
    release_operation(op);
    device->close();
    delete device;
  }
  for (auto it = handlers_.begin(); it != handlers_.end();) {
    if (it->second->is_alive()) {
      ++it;
      continue;
    }
    data_handler* h = it->second;
    // erase() yields the next valid iterator, and h keeps the handler reachable for stop() and
    // delete.
    it = handlers_.erase(it);
    h->stop();
    delete h;
  }
}

void data_handler_manager_imp::stop() {
  // Set before the teardown, so a socket added from here on is refused.
  stopped_ = true;
  frame_client::asyn_io_frame::GetInstance()->KillTimer(this, kSweepTimer);
  for (auto& [key, h] : handlers_) {
    h->stop();
    delete h;
  }
  handlers_.clear();
  // Cancel the first reads before their sockets go.
  release_all_operations();
  for (auto& [op, device] : m_asyn_sockets) {
    device->close();
    delete device;
  }
  m_asyn_sockets.clear();
  accepted_at_.clear();
}

data_handler_manager::data_handler_manager(lan_serve_links* links)
    : imp_(std::make_unique<data_handler_manager_imp>(links)) {}

// Defaulted here, where data_handler_manager_imp is complete, as unique_ptr needs to delete it.
data_handler_manager::~data_handler_manager() = default;

void data_handler_manager::add_socket(
    frame_client::asyn_socket_device* device) {
  imp_->add_socket(device);
}

void data_handler_manager::stop() {
  imp_->stop();
}

void data_handler_manager::sweep() {
  imp_->sweep();
}

size_t data_handler_manager::waiting_count() const {
  return imp_->waiting_count();
}

size_t data_handler_manager::handler_count() const {
  return imp_->handler_count();
}

}  // namespace engine
