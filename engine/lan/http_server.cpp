#include "engine/lan/http_server.h"

#include "common/base/socket_exception.h"
#include "engine/lan/data_handler.h"
#include "engine/lan/data_handler_manager.h"
#include "engine/lan/lan_setting_reader.h"

namespace engine {

namespace {
constexpr uint32_t kListenMessage = 1;
http_server* s_server = nullptr;
lan_serve_links* s_links = nullptr;
uint16_t s_first_port = 0;

// The block server's links while none are set: nobody is served, so no
// cache is opened.
class refuse_all_links final : public lan_serve_links {
 public:
  bool requester_allowed(const lan_block_request&) override { return false; }
  int open_cache(const std::string&, int64_t, int64_t) override { return -1; }
};

lan_serve_links* links() {
  static refuse_all_links refuse_all;
  return s_links ? s_links : &refuse_all;
}
}  // namespace

http_server* http_server::GetInstance() {
  if (!s_server)
    s_server = new http_server();
  return s_server;
}

bool http_server::has_instance() {
  return s_server != nullptr;
}

void http_server::set_links(lan_serve_links* l) {
  s_links = l;
}

void http_server::set_first_port_for_testing(uint16_t port) {
  s_first_port = port;
}

http_server::http_server()
    : acceptor_(std::make_unique<http_server_acceptor>(this, links())) {}

http_server::~http_server() {
  unregister();
}

uint16_t http_server::start() {
  if (!lan_setting_reader::lan_serve_enabled())
    return 0;
  if (port_ == 0 && !starting_ && !channel_closed_) {
    if (post_message(kListenMessage, 0, 0) == S_OK)
      starting_ = true;
  }
  return port_;
}

void http_server::handle_message(uint32_t id, uintptr_t, uintptr_t) {
  if (id != kListenMessage || !acceptor_)
    return;
  try {
    acceptor_->listen(s_first_port ? s_first_port : kFirstPort);
  } catch (const socket_exception&) {
    // Not left marked as under way: the next ask tries again.
    starting_ = false;
  }
}

void http_server::on_listen_done(uint16_t port) {
  port_ = port;
  starting_ = false;
}

void http_server::on_accept_broken() {
  // Runs inside the acceptor's own completion: after release() nothing of
  // the old server or acceptor is touched.
  release();
  GetInstance();
}

data_handler_manager* http_server::connections() const {
  return acceptor_ ? acceptor_->manager() : nullptr;
}

void http_server::release() {
  if (s_server == this)
    s_server = nullptr;
  if (!channel_closed_) {
    channel_closed_ = true;
    unregister();
  }
  if (acceptor_)
    acceptor_->stop();
  delete this;
}

}  // namespace engine
