/*
 * Serves file content to another machine over one socket: it takes requests that end in a blank
 * line, answers each accepted one with a header and the file bytes, and then waits for the next on
 * the same connection. Two states in a state_manager drive it: the operator state says which part
 * of the exchange is under way, the run state what to do or wait for. A completed write, a timer
 * or loaded data asks for the next run state, and run_state_changed carries it out. start() comes
 * once after construction, and quit() releases everything.
 */
#include "engine/lan/lan_upload_data_handler.h"

#include <algorithm>
#include <cstring>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/asyn_io_handler.h"
#include "common/asyn_io_frame/asyn_socket_device.h"
#include "common/base/socket_exception.h"
#include "common/base/vexal_assert.h"
#include "engine/lan/cache_manager.h"
#include "engine/lan/data_cache.h"
#include "engine/lan/lan_block_request.h"
#include "engine/lan/local_cache.h"
#include "engine/lan/state_manager.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

// An exchange goes from IDLE to RESPOND (header going out) to SEND_DATA (body going out) and back
// to IDLE. Requests are taken only in IDLE.
enum operator_state { RESPOND = 0, SEND_DATA = 1, IDLE = 2 };
// RUNNING means: do the next step for the operator state. The last three pause a reply until a
// timer, the reader or the write's completion resumes it; ERROR leads straight to QUIT.
enum run_state {
  RUNNING = 0,
  STOP = 1,
  QUIT = 2,
  ERROR = 3,
  RETRY_SEND_DATA = 4,
  WAIT_FOR_DATA_LOADED = 5,
  WAIT_FOR_SEND_COMPLETE = 6,
};

constexpr uintptr_t kRetryTimer = 13101;
constexpr uint32_t kRetryMs = 500;
constexpr uintptr_t kDataWaitTimer = 13102;
constexpr uint32_t kDataWaitMs = 60000;
constexpr uint32_t kRequestBuffer = 4097;
constexpr uint32_t kRequestRead = 4096;
// A request is at most one read long; bytes that reach this without the
// blank line that ends a request are dropped.
constexpr size_t kMaxRequest = kRequestRead;
// Idle connections end by the 90 s rule, not by the socket's own time-out.
constexpr uint32_t kSocketTimeoutMs = 86399990;

}  // namespace

class lan_upload_data_handler_imp : public frame_client::asyn_io_handler,
                                    public stream_data_reader_events,
                                    public state_listener {
 public:
  lan_upload_data_handler_imp(int number,
                              frame_client::asyn_socket_device* socket,
                              const std::string& first_request,
                              lan_serve_links* links)
      : number_(number),
        sock_ptr(socket),
        links_(links),
        last_activity_(platform::tick_count()),
        first_request_(first_request) {
    VEXAL_ASSERT(NULL != sock_ptr);
    m_state_manager_ptr = std::make_unique<state_manager>(this);
    state_manager& s = *m_state_manager_ptr;
    s.add_operator_state(RESPOND, "RESPOND");
    s.add_operator_state(SEND_DATA, "SEND_DATA");
    s.add_operator_state(IDLE, "IDLE");
    s.add_run_state(RUNNING, "RUNNING");
    s.add_run_state(STOP, "STOP");
    s.add_run_state(QUIT, "QUIT");
    s.add_run_state(ERROR, "ERROR");
    s.add_run_state(RETRY_SEND_DATA, "RETRY_SEND_DATA");
    s.add_run_state(WAIT_FOR_DATA_LOADED, "WAIT_FOR_DATA_LOADED");
    s.add_run_state(WAIT_FOR_SEND_COMPLETE, "WAIT_FOR_SEND_COMPLETE");
    s.allow_all_operator_state_changes();
    s.allow_all_run_state_changes();
    // IDLE is what lets take_requests accept the first request.
    s.set_initial_operator_state(IDLE);
    s.set_initial_run_state(STOP);
  }

  ~lan_upload_data_handler_imp() override { quit(); }

  void start();
  void quit();
  // Only a completed write renews last_activity_, so a peer that sends nothing but refused
  // requests still runs out of time. The unsigned difference survives a tick wrap: from 0xFFFFFFF0
  // to 0x10 it is 32 ms.
  bool is_alive() const {
    return (sock_ptr || m_cache_ptr) &&
           static_cast<uint32_t>(platform::tick_count() - last_activity_) <
               lan_upload_data_handler::kAliveMs;
  }

  // asyn_io_handler
  HRESULT on_timer(uintptr_t timer_id) override;
  void on_operation_complete(frame_client::asyn_io_operation* op) override;
  void reset() override {}

  // stream_data_reader_events
  void on_read_complete(const byte_range& range, int code) override;
  void on_cache_closed() override {
    // The cache insists on being let go of before this returns.
    if (m_state_manager_ptr)
      apply_run(QUIT);
    else
      release_cache();
  }

  // state_listener
  void operator_state_changed(int state) override;
  void run_state_changed(int state) override;

 private:
  bool handle_request(const std::string& text);
  bool take_requests();
  void start_read();
  void send_header();
  void send_data();
  void clear_request();
  void release_cache();
  void kill_timers() {
    frame_client::asyn_io_frame::GetInstance()->KillTimer(this, kRetryTimer);
    frame_client::asyn_io_frame::GetInstance()->KillTimer(this, kDataWaitTimer);
  }
  // The commit can lead through run_state_changed to quit(), which clears the reader, the
  // operations and the socket. Callers therefore return right after asking for ERROR. Once quit()
  // has run there is no state manager, and the call does nothing.
  void apply_run(int state) {
    if (!m_state_manager_ptr)
      return;
    m_state_manager_ptr->request_run_state(state);
    m_state_manager_ptr->commit_run_state(false);
  }
  void apply_operator(int state) {
    if (!m_state_manager_ptr)
      return;
    m_state_manager_ptr->request_operator_state(state);
    m_state_manager_ptr->commit_operator_state(false);
  }
  int operator_now() const {
    return m_state_manager_ptr ? m_state_manager_ptr->get_operator_state()
                               : IDLE;
  }

  [[maybe_unused]] const int number_;
  // Deleted in quit(), or in start_read when the read cannot be posted; null from then on.
  frame_client::asyn_socket_device* sock_ptr;  // owned
  lan_serve_links* const links_;
  lan_block_request request_;
  frame_client::asyn_io_operation* _recv_opt_ptr = nullptr;
  frame_client::asyn_io_operation* _send_opt_ptr = nullptr;
  data_cache* m_cache_ptr = nullptr;
  stream_data_reader* m_reader_ptr = nullptr;
  lan_block_send send_;
  byte_range chunk_;
  uint64_t m_send_end = 0;
  // File position of the first byte in the send buffer; moves on when a block is handed to the
  // socket, not when its write completes.
  uint64_t read_pos_ = 0;
  // Bytes in the send buffer that are not written yet. They are kept over a pause, so the next
  // byte needed is at read_pos_ plus this.
  uint32_t m_data_read_part_len = 0;
  const uint32_t m_cfg_io_buf_size = lan_upload_data_handler::kIoBufferSize;
  uint32_t last_activity_;
  std::unique_ptr<state_manager> m_state_manager_ptr;
  std::string first_request_;
  std::string pending_;  // bytes read that do not end a request yet
  bool quit_ = false;
};

// Begins with the bytes read before this handler got the socket. It cannot follow stop(), which
// destroys the state manager.
void lan_upload_data_handler_imp::start() {
  VEXAL_ASSERT(NULL != m_state_manager_ptr);
  pending_ = first_request_;
  const bool ok = take_requests();
  _recv_opt_ptr = new frame_client::asyn_io_operation(this, kRequestBuffer);
  _send_opt_ptr = new frame_client::asyn_io_operation(this, m_cfg_io_buf_size);
  sock_ptr->set_timeout(kSocketTimeoutMs);
  if (!ok) {
    apply_run(ERROR);
    return;
  }
  start_read();
}

// Requests end at their blank line, and one read may hold several of them
// or part of one (a refused request and the next one often arrive
// together). Each whole request is taken in turn while no reply is under
// way; bytes beyond a request that is being answered are a request arriving
// during its reply, which closes the connection (false). A partial request
// waits for the rest.
bool lan_upload_data_handler_imp::take_requests() {
  while (!pending_.empty()) {
    if (operator_now() != IDLE)
      return false;
    const size_t end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (pending_.size() >= kMaxRequest)
        pending_.clear();
      return true;
    }
    const std::string text = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    // The result is not needed: an accepted request moves the operator state to RESPOND, which the
    // loop tests next, and a refused one leaves it IDLE, so the request behind it gets its turn. A
    // refusal sends no reply.
    handle_request(text);
  }
  return true;
}

void lan_upload_data_handler_imp::start_read() {
  try {
    sock_ptr->read(_recv_opt_ptr, kRequestRead, 0);
  } catch (const socket_exception&) {
    // The socket goes here and its pointer becomes null, so the quit() that ERROR leads to does
    // not delete it again.
    release_operation(_recv_opt_ptr);
    _recv_opt_ptr = nullptr;
    sock_ptr->close();
    delete sock_ptr;
    sock_ptr = nullptr;
    apply_run(ERROR);
  }
}

// Members are written only after the last check, so a refusal leaves the handler idle and
// unchanged. The requester is checked before open_cache is called, and the look-up by gcid follows
// only when that returned 0.
bool lan_upload_data_handler_imp::handle_request(const std::string& text) {
  lan_block_request r;
  if (!lan_block_request::parse(text, &r))
    return false;
  if (!links_ || !links_->requester_allowed(r))
    return false;
  if (links_->open_cache(r.gcid, static_cast<int64_t>(r.nsid),
                         static_cast<int64_t>(r.userid)) != 0)
    return false;
  data_cache* cache = cache_manager::GetInstance()->find_by_name(r.gcid);
  if (!cache)
    return false;
  byte_range chunk;
  if (r.kind == lan_block_request::kChunk) {
    local_cache* local = dynamic_cast<local_cache*>(cache);
    if (!local)
      return false;
    chunk = local->get_chunk_range(r.chunkcid);
  }
  lan_block_send send;
  if (!place_lan_block_request(r, cache->info().file_size, chunk, &send))
    return false;
  stream_data_reader* reader = cache->open_reader();
  // The start must lie inside the file: of 1000 bytes, position 999 is served and 1000 refused.
  // This path closes the reader itself, because release_cache works on members that are not set
  // yet.
  if (reader->file_size() <= send.start) {
    cache->close_reader();
    return false;
  }
  request_ = r;
  send_ = send;
  chunk_ = chunk;
  m_cache_ptr = cache;
  m_reader_ptr = reader;
  reader->add_events(this);
  apply_operator(RESPOND);
  // For the first request send_header must not run before this returns: it writes to
  // _send_opt_ptr, which start() allocates only after take_requests. Hence true here, where
  // apply_run passes false.
  m_state_manager_ptr->request_run_state(RUNNING);
  m_state_manager_ptr->commit_run_state(true);
  return true;
}

// A read stays posted while a reply goes out; it notices bytes or a hang-up during the reply and
// otherwise brings the next request after it. That is why the write branch posts no read.
void lan_upload_data_handler_imp::on_operation_complete(
    frame_client::asyn_io_operation* op) {
  uint32_t bytes = 0;
  int32_t error = 0;
  const bool ok = op->get_result(&bytes, &error);
  if (op->kind() == frame_client::operation_kind_read) {
    VEXAL_ASSERT(op == _recv_opt_ptr);
    if (!ok || bytes == 0) {
      // The peer is gone or the read failed: nothing more will arrive. A
      // reply still going out finishes or fails on its own; an idle
      // connection has nothing left to do.
      if (operator_now() == IDLE)
        apply_run(QUIT);
      return;
    }
    const int now = operator_now();
    if (now == RESPOND || now == SEND_DATA) {
      apply_run(ERROR);
      return;
    }
    // Copied out before start_read reuses the same buffer.
    pending_.append(reinterpret_cast<const char*>(op->buffer()),
                    std::min(bytes, kRequestRead));
    if (!take_requests()) {
      apply_run(ERROR);
      return;
    }
    start_read();
    return;
  }
  if (op->kind() == frame_client::operation_kind_write) {
    VEXAL_ASSERT(op == _send_opt_ptr);
    if (!ok) {
      apply_run(ERROR);
      return;
    }
    last_activity_ = platform::tick_count();
    const int now = operator_now();
    if (now == RESPOND) {
      // The operator state goes first: its listener call sets the bounds of the body, which
      // send_data reads as soon as RUNNING is committed.
      apply_operator(SEND_DATA);
      apply_run(RUNNING);
    } else if (now == SEND_DATA) {
      // read_pos_ moved on when the block was handed over, so reaching the end means that this was
      // the last block's completion. For a body from 100 up to 1100 it is 1100 here. RUNNING while
      // IDLE then leads to clear_request.
      if (read_pos_ >= m_send_end) {
        apply_operator(IDLE);
        apply_run(RUNNING);
      } else {
        apply_run(RUNNING);
      }
    } else {
      VEXAL_ASSERT(NULL);
    }
  }
}

void lan_upload_data_handler_imp::operator_state_changed(int state) {
  if (state == SEND_DATA) {
    read_pos_ = send_.start;
    m_send_end = send_.start + send_.length;
  }
}

// Can be entered again from within itself: send_data may ask for ERROR, and ERROR asks for QUIT.
// WAIT_FOR_SEND_COMPLETE needs no action, as on_operation_complete goes on from there.
void lan_upload_data_handler_imp::run_state_changed(int state) {
  switch (state) {
    case RUNNING:
      switch (operator_now()) {
        case RESPOND:
          send_header();
          break;
        case SEND_DATA:
          send_data();
          break;
        default:
          clear_request();
          break;
      }
      break;
    case QUIT:
      quit();
      break;
    case ERROR:
      apply_run(QUIT);
      break;
    case RETRY_SEND_DATA:
      frame_client::asyn_io_frame::GetInstance()->SetTimer(this, kRetryMs,
                                                           kRetryTimer, false);
      break;
    case WAIT_FOR_DATA_LOADED:
      frame_client::asyn_io_frame::GetInstance()->SetTimer(
          this, kDataWaitMs, kDataWaitTimer, false);
      break;
    default:
      break;
  }
}

// The retry changes neither the operator state nor the position, so RUNNING resumes send_data with
// the partly filled buffer as it was.
HRESULT lan_upload_data_handler_imp::on_timer(uintptr_t timer_id) {
  if (timer_id == kRetryTimer)
    apply_run(RUNNING);
  else if (timer_id == kDataWaitTimer)
    apply_run(ERROR);
  else
    VEXAL_ASSERT(false);
  return S_OK;
}

void lan_upload_data_handler_imp::send_header() {
  const std::string header = lan_block_reply_header(
      request_, send_, m_reader_ptr->file_size(), chunk_);
  VEXAL_ASSERT(header.size() <= m_cfg_io_buf_size);
  std::memcpy(_send_opt_ptr->buffer(), header.data(), header.size());
  if (send_.start != 0)
    m_reader_ptr->range_hint(send_.start);
  try {
    // Whole writes only: a short write would leave a hole in the body.
    sock_ptr->write_fully(_send_opt_ptr, static_cast<uint32_t>(header.size()),
                          0);
  } catch (const socket_exception&) {
    apply_run(ERROR);
    return;
  }
  apply_run(WAIT_FOR_SEND_COMPLETE);
}

// Fills the send buffer and writes it, once per block. A pause keeps what was read: with read_pos_
// at 10000 and 3000 bytes in the buffer, the next call reads from 13000 into buf + 3000.
void lan_upload_data_handler_imp::send_data() {
  VEXAL_ASSERT(NULL != m_cache_ptr);
  VEXAL_ASSERT(NULL != m_reader_ptr);
  VEXAL_ASSERT(NULL != _send_opt_ptr);
  VEXAL_ASSERT(read_pos_ < m_send_end);
  uint8_t* buf = _send_opt_ptr->buffer();
  VEXAL_ASSERT(NULL != buf);
  uint64_t pos = read_pos_ + m_data_read_part_len;
  const uint64_t available = m_reader_ptr->readable_length(pos);
  if (available == 0) {
    apply_run(RETRY_SEND_DATA);
    return;
  }
  // A block may be shorter than the buffer: if only 700 bytes are readable, it ends after those.
  // The result is at least 1, because a pause leaves both room in the buffer and body still to
  // read.
  const uint64_t need =
      std::min<uint64_t>({uint64_t{m_cfg_io_buf_size - m_data_read_part_len},
                          available, m_send_end - pos});
  VEXAL_ASSERT(need <= m_cfg_io_buf_size);
  uint64_t got = 0;
  while (got < need) {
    const uint32_t room = m_cfg_io_buf_size - m_data_read_part_len;
    const int n =
        m_reader_ptr->read(this, buf + m_data_read_part_len, room, pos,
                           static_cast<uint32_t>(need - got), -1);
    // The data is not loaded yet; on_read_complete resumes, or the data wait timer ends the
    // connection after 60 s.
    if (n == 0) {
      apply_run(WAIT_FOR_DATA_LOADED);
      return;
    }
    if (n < 0) {
      apply_run(ERROR);
      return;
    }
    VEXAL_ASSERT(static_cast<uint64_t>(n) <= need - got);
    got += static_cast<uint64_t>(n);
    m_data_read_part_len += static_cast<uint32_t>(n);
    pos += static_cast<uint64_t>(n);
  }
  VEXAL_ASSERT(m_data_read_part_len <= m_cfg_io_buf_size);
  // Moved on before the write is posted, because its completion compares read_pos_ with
  // m_send_end.
  read_pos_ += m_data_read_part_len;
  const uint32_t length = m_data_read_part_len;
  m_data_read_part_len = 0;
  try {
    sock_ptr->write_fully(_send_opt_ptr, length, 0);
  } catch (const socket_exception&) {
    apply_run(ERROR);
    return;
  }
  apply_run(WAIT_FOR_SEND_COMPLETE);
}

void lan_upload_data_handler_imp::on_read_complete(const byte_range& range,
                                                   int code) {
  // Only a range with the next needed byte counts: with read_pos_ at 10000 and 3000 bytes in the
  // buffer that is 13000, so a range ending at 13000 is ignored, its end being exclusive.
  const uint64_t pos = read_pos_ + m_data_read_part_len;
  if (pos < range.position || pos >= range.end())
    return;
  if (!m_state_manager_ptr ||
      m_state_manager_ptr->get_run_state() != WAIT_FOR_DATA_LOADED)
    return;
  // Left running, this timer would end the resumed reply with ERROR.
  frame_client::asyn_io_frame::GetInstance()->KillTimer(this, kDataWaitTimer);
  apply_run(code != 0 ? ERROR : RUNNING);
}

// Runs after a reply and keeps the socket open for the next request. pending_ needs no clearing:
// bytes behind an accepted request close the connection, so it is empty during a reply.
void lan_upload_data_handler_imp::clear_request() {
  request_ = lan_block_request();
  first_request_.clear();
  send_ = lan_block_send();
  chunk_ = byte_range();
  m_send_end = 0;
  read_pos_ = 0;
  m_data_read_part_len = 0;
  if (m_reader_ptr) {
    kill_timers();
    release_cache();
  }
}

// Closes the reader once for the one open_reader call in handle_request; the null pointers make a
// second call do nothing. The listener comes off first, while the reader is still open.
void lan_upload_data_handler_imp::release_cache() {
  if (m_reader_ptr)
    m_reader_ptr->remove_events(this);
  if (m_cache_ptr && m_reader_ptr)
    m_cache_ptr->close_reader();
  m_reader_ptr = nullptr;
  m_cache_ptr = nullptr;
}

// Reached from stop(), the destructor and the QUIT state; the first call does the work and later
// ones return at once.
void lan_upload_data_handler_imp::quit() {
  if (quit_)
    return;
  quit_ = true;
  kill_timers();
  release_cache();
  release_all_operations();
  _recv_opt_ptr = nullptr;
  _send_opt_ptr = nullptr;
  if (sock_ptr) {
    sock_ptr->close();
    delete sock_ptr;
    sock_ptr = nullptr;
  }
  request_.chunkcid.clear();
  // Last: this may run inside the manager's own listener call.
  m_state_manager_ptr.reset();
}

lan_upload_data_handler::lan_upload_data_handler(
    int number,
    frame_client::asyn_socket_device* socket,
    const std::string& first_request,
    lan_serve_links* links)
    : imp_(std::make_unique<lan_upload_data_handler_imp>(number,
                                                         socket,
                                                         first_request,
                                                         links)) {}

// Defaulted here because unique_ptr needs the complete lan_upload_data_handler_imp to delete it.
lan_upload_data_handler::~lan_upload_data_handler() = default;

void lan_upload_data_handler::start() {
  imp_->start();
}

// Calls quit() directly instead of asking for QUIT. Afterwards is_alive() is false, since neither
// socket nor cache is held.
void lan_upload_data_handler::stop() {
  imp_->quit();
}

bool lan_upload_data_handler::is_alive() {
  return imp_->is_alive();
}

}  // namespace engine
