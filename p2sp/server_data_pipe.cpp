/*
 * Drives one connection to a source through connecting, asking for a range and reading the answer.
 * Finished operations enter at on_operation_complete(), which picks a handler by _state; the
 * handler's result code then decides whether to go on, redirect, retry or give up. change_ranges()
 * supplies the work and may reuse, replace or stop the connection according to the same state.
 * Facts that must agree between the source's pipes, such as file size, response count and range
 * support, are kept in resource_. Results leave by two ways: direct calls on raiser_, and messages
 * posted to the owner's sink. Once _closed is set, open(), completions and new assignments are
 * ignored.
 */
#include "p2sp/server_data_pipe.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "common/base/vexal_assert.h"
#include "p2sp/asyn_message_handler.h"
#include "p2sp/plugin_services.h"
#include "platform/time/tick.h"

namespace p2sp {

namespace {

constexpr uint64_t kServerDataPipeAll = byte_range::open_length;

bool is_https(const std::string& scheme) {
  std::string s = scheme;
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return s == "https://";
}

bool is_http(const std::string& scheme) {
  std::string s = scheme;
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return s == "http://";
}

}  // namespace

bool is_local_network_host(const std::string& text) {
  std::string host = text;
  // inet_pton() takes an IPv6 address without the brackets it has in a URL.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // A fully qualified name may end in a dot, so "localhost." has to compare equal to "localhost".
  while (!lower.empty() && lower.back() == '.')
    lower.pop_back();
  // ".localhost" is 10 characters long; the size test keeps the subtraction in range and asks for
  // at least one character before the suffix.
  if (lower == "localhost" ||
      (lower.size() > 10 &&
       lower.compare(lower.size() - 10, 10, ".localhost") == 0))
    return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    const uint32_t a = ntohl(v4.s_addr);
    const uint32_t first = a >> 24;
    const uint32_t second = (a >> 16) & 0xFF;
    return first == 0 || first == 127 || first == 10 ||
           (first == 172 && second >= 16 && second <= 31) ||
           (first == 192 && second == 168) || (first == 169 && second == 254);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    const uint8_t* b = v6.s6_addr;
    static const uint8_t zero[16] = {};
    if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1))
      return true;  // :: and ::1
    // The mask drops the lowest bit, so first bytes 0xFC and 0xFD both match.
    if ((b[0] & 0xFE) == 0xFC)
      return true;  // fc00::/7
    // Only the top two bits of the second byte count, which covers fe80 through febf.
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)
      return true;  // fe80::/10
    // An IPv4 address mapped into IPv6 is judged as IPv4.
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0,    0,
                                       0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, mapped, 12) == 0) {
      char dotted[INET_ADDRSTRLEN];
      in_addr inner{};
      std::memcpy(&inner.s_addr, b + 12, 4);
      return inet_ntop(AF_INET, &inner, dotted, sizeof dotted) &&
             is_local_network_host(dotted);
    }
  }
  return false;
}

server_data_pipe::server_data_pipe(asyn_message_handler* owner,
                                   server_pipe_source* source,
                                   pipe_events_raiser* raiser)
    : p2sp_data_pipe(owner),
      resource_(source),
      _connect_tick(platform::tick_count()),
      _clock_tick(platform::tick_count()),
      raiser_(raiser) {
  if (resource_) {
    _client_id = resource_->make_client_identifier();
    resource_->get_pipe_values(&_resource_value_a, &_resource_value_b);
  }
}

// Gives back the identifier number taken in the constructor and adds this pipe's times and open
// count to the source's statistics. Both steps need resource_, which may be null.
server_data_pipe::~server_data_pipe() {
  if (resource_) {
    resource_->release_client_identifier(_client_id.number);
    resource_->merge_pipe_statistics(_active_time, _open_time, _open_count);
  }
  kill_timers();
}

// --- shared steps ----------------------------------------------------------

void server_data_pipe::trace(const std::string& text) {
  last_trace_ =
      _client_id.text + " no: " + std::to_string(_client_id.number) + text;
}

std::string server_data_pipe::range_text(const byte_range& r) const {
  return std::to_string(r.position) +
         ", range length: " + std::to_string(r.length);
}

// Size and redirect messages carry a heap record, which passes on with the message once
// PostMessage succeeds. If there is no frame or sink, or the post fails, the record is deleted
// here. The other messages carry the pipe's address or 0, so they leave nothing to free.
void server_data_pipe::post(uint32_t message, uintptr_t value) {
  IAsynFrame* frame = plugin_services::frame();
  IAsynMessageEvents* sink = owner_ ? owner_->sink() : nullptr;
  if (frame && sink && SUCCEEDED(frame->PostMessage(sink, message, value, 0)))
    return;
  if (message == kPipeSizeMessage)
    delete reinterpret_cast<pipe_size_record*>(value);
  else if (message == kPipeRedirectMessage)
    delete reinterpret_cast<pipe_redirect_record*>(value);
}

// The first size an answer gives is kept for the pipe's life. Later calls return true without
// looking at the new answer, so a caller that wants to notice a changed size must compare
// get_answer_file_size() itself, as on_answer_accepted() does.
bool server_data_pipe::check_file_size() {
  if (_file_size_known)
    return true;
  if (!answer_has_file_size())
    return false;
  _file_size = get_answer_file_size();
  _file_size_known = true;
  return true;
}

// Adds the time since the last start and marks the clock stopped, so a second call adds nothing.
// Started at tick 1000 and stopped at 1600, it adds 600 once, even when a caller stops it and a
// failure path does so again.
void server_data_pipe::stop_clock() {
  if (_clock_stopped)
    return;
  _active_time += platform::tick_count() - _clock_tick;
  _clock_stopped = true;
}

void server_data_pipe::start_clock() {
  if (!_clock_stopped)
    return;
  _clock_tick = platform::tick_count();
  _clock_stopped = false;
}

// Leaves _state as it was, so the caller must follow with connect() or set a state. The
// downloadable ranges stay empty until the next successful connect fills them, and meanwhile
// change_ranges() turns down non-empty assignments.
void server_data_pipe::disconnect() {
  _can_download_ranges.clear();
  close_connection();
  raiser_->OnDisconnected();
}

void server_data_pipe::stop() {
  close_connection();
  _state = kIdle;
  raiser_->OnStopped();
}

// Starts no new connection itself: the pipe rests in kRetryWaiting, where late completions are
// ignored, until open() is called again. _cur_range is kept, so handle_connect_result() can ask
// for the same range after the reconnect.
void server_data_pipe::fail_and_retry() {
  stop_clock();
  _can_download_ranges.clear();
  close_connection();
  _state = kRetryWaiting;
  raiser_->OnPipeError(kPipeErrorCode);
}

// The reason is stored before the message goes out, and _closed is set before the raiser is
// called, so an open() made from the error handler returns without connecting.
void server_data_pipe::fail_for_good(int32_t reason) {
  resource_->set_failure_reason(reason);
  close_connection();
  _closed = true;
  stop_clock();
  _can_download_ranges.clear();
  post(kPipeFailedMessage, reinterpret_cast<uintptr_t>(this));
  raiser_->OnPipeError(kPipeErrorCode);
}

// Unlike fail_for_good(), this leaves _closed unset: only the assignment was beyond the file, and
// the pipe can be opened again for another range.
void server_data_pipe::range_out_of_file() {
  close_connection();
  _state = kIdle;
  _range_out_of_file = true;
  _can_download_ranges.clear();
  post(kPipeOutOfFileMessage, reinterpret_cast<uintptr_t>(this));
  raiser_->OnPipeError(kPipeErrorCode);
}

// The source's extra marks are changed only if no pipe of it has had an accepted answer; a source
// that has already answered just gets the failure reason.
void server_data_pipe::not_found_for_good() {
  if (resource_->response_count() == 0) {
    resource_->clear_served_once();
    resource_->set_failed_before_answer();
  }
  fail_for_good(kFailureNotFound);
}

// --- p2sp_data_pipe ------------------------------------------------------

bool server_data_pipe::use_range_request() {
  return resource_ && resource_->range_request_mark();
}

IUnknown* server_data_pipe::get_resource_part() {
  return resource_ ? resource_->com_face() : nullptr;
}

void server_data_pipe::open() {
  _idle_cause = -1;
  if (_closed)
    return;
  raiser_->OnOpenRequested();
  connect();
}

void server_data_pipe::connect() {
  _idle_cause = -1;
  // Start of the interval that is added to _open_time when an answer is accepted.
  _connect_tick = platform::tick_count();
  if (!do_connect()) {
    trace(" do_connect error");
    fail_and_retry();
    return;
  }
  // With _connection_reused set, _state is not forced to kConnecting. The mark is used up here, so
  // it holds for one call only.
  if (!_connection_reused)
    _state = kConnecting;
  else
    _connection_reused = false;
}

void server_data_pipe::on_operation_complete(asyn_io_operation* operation) {
  _idle_cause = -1;
  if (_closed)
    return;
  switch (_state) {
    case kConnecting:
      handle_connect_result(handle_connect_notify(operation));
      return;
    case kOpening: {
      // Two results are packed in one value: the code in the low 32 bits and a second number in
      // the high 32. 0x0000000500000001 gives code 1 and number 5; a low half of 0xFFFFFFFF gives
      // code -1.
      const uint64_t r = handle_open_notify(operation);
      handle_open_result(static_cast<int32_t>(r & 0xFFFFFFFFu),
                         static_cast<int32_t>(r >> 32));
      return;
    }
    case kReceiving:
      handle_read_result(handle_read_notify(operation));
      return;
    // No operation is awaited in these states, so a completion that arrives late, for instance
    // after stop(), is dropped.
    case kInit:
    case kRetryWaiting:
    case kIdle:
      return;
    default:
      VEXAL_ASSERT(false);
  }
}

namespace {

// Code 0 means no outcome yet and leaves the marks alone. Codes 3 to 7 and -1 set the given mark,
// and any other code, including success, clears the source's marks.
void mark_failure(server_pipe_source* resource, int32_t code, uint32_t mark) {
  if (code == 0)
    return;
  if ((code >= 3 && code <= 7) || code == -1)
    resource->set_failure_mark(mark);
  else
    resource->clear_failure_marks();
}

}  // namespace

// Code 0 leaves the pipe waiting, 1 is a connection and 2 a redirect. Codes 6 and 7 are retried,
// while 3, 4, 5 and -1 end the pipe, as asking the same source again is not expected to help.
void server_data_pipe::handle_connect_result(int32_t c) {
  mark_failure(resource_, c, kConnectFailureMark);
  switch (c) {
    case 0:
      return;
    case 1: {
      _read_done = false;
      _connection_fresh = true;
      // A connection that a followed redirect brought to a local address.
      if (resource_->redirect_count() > 0 &&
          is_local_network_host(remote_address()) &&
          !is_local_network_host(resource_->origin_host())) {
        // redirect() can judge only the host text it was given. A host name that leads to a local
        // address passes there and is stopped here, by the address of the connection itself. An
        // origin that is local is allowed to lead to local addresses.
        trace(" occur exception: redirect to a local address, no retry");
        fail_for_good(kFailureRedirectRefused);
        return;
      }
      // Until the source has its first accepted answer, a size known this early is stored as the
      // source's size. After that it must equal the stored one, because ranges fetched under
      // different sizes cannot belong to the same file.
      if (resource_->response_count() == 0) {
        resource_->set_pipe_value_b(_resource_value_b);
        if (check_file_size())
          resource_->save_size(_file_size);
      } else if (check_file_size() && resource_->file_size() != _file_size) {
        trace(
            "new file size is different from resource's file size, new "
            "file size: " +
            std::to_string(_file_size) + ", resource's file size: " +
            std::to_string(resource_->file_size()));
        fail_for_good(kFailureSize);
        return;
      }
      // A dispatch length of 0 opens the whole file for assignment. Otherwise only the window is
      // offered: offset 1000 and length 500 allow bytes 1000 to 1499.
      _can_download_ranges.clear();
      if (_dispatch_info.length != 0)
        _can_download_ranges.add_range(
            byte_range(_dispatch_info.offset, _dispatch_info.length));
      else
        _can_download_ranges.add_range(byte_range(0, kServerDataPipeAll));
      // Must come before OnRangesDone(): a handler that assigns ranges from inside that call
      // reaches change_ranges(), which asserts on a non-empty assignment at kConnecting but serves
      // it at kIdle.
      _state = kIdle;
      if (_cur_range.length != 0 ||
          (_range_answered && _cur_range.position > 0)) {
        sub_open();
      } else {
        _assigned_ranges.clear();
        raiser_->OnRangesDone();
      }
      return;
    }
    case 2:
      redirect();
      return;
    case 3:
      trace(
          " io_complete, handle_connect_notify return file not exist, no "
          "retry");
      not_found_for_good();
      return;
    case 4:
      trace(
          " occur exception, handle_connect_notify return dns error, no "
          "retry");
      fail_for_good(kFailureNameResolution);
      return;
    case 5:
      trace(
          " occur exception, handle_connect_notify return proxy error, no "
          "retry");
      fail_for_good(kFailureProxy);
      return;
    case 6:
      trace(
          " occur exception, handle_connect_notify return socks error, "
          "retry");
      fail_and_retry();
      return;
    case 7:
      trace(
          " occur exception, handle_connect_notify return server deny, "
          "retry");
      fail_and_retry();
      return;
    case -1:
      trace(" io_complete, handle_connect_notify return unknow, no retry");
      fail_for_good(kFailureUnknown);
      return;
    default:
      trace(" io_complete, handle_connect_notify return unknown, value: " +
            std::to_string(c));
      VEXAL_ASSERT(false);
  }
}

void server_data_pipe::handle_open_result(int32_t c, int32_t v) {
  mark_failure(resource_, c, kOpenFailureMark);
  switch (c) {
    case 0:
      return;
    case 1:
      _not_support_range = false;
      // The answer was accepted on the second try after code 11, so ranges are not relied on any
      // more, neither by this pipe nor, through the source's mark, by the source.
      if (_cheat_seen) {
        _use_range_request = false;
        resource_->set_range_request_mark(false);
      }
      on_answer_accepted(v);
      return;
    case 2:
      _not_support_range = false;
      redirect();
      return;
    case 3:
      // For an origin still at its first address, a missing file is not final. If the hint is
      // already there the pipe retries at once; otherwise on_timer() decides when the wait is
      // over, by retrying if the hint has come and giving up if not.
      if (resource_->is_origin() && !resource_->address_switched()) {
        if (!resource_->has_anti_link_hint()) {
          // Wait a little for the hint; the pipe stays opening.
          prepare_timers();
          if (IAsynFrame* frame = plugin_services::frame())
            frame->SetTimer(timer_sink(), kAntiLinkTimerId, kAntiLinkWaitMs,
                            FALSE);
          return;
        }
        fail_and_retry();
        return;
      }
      trace(
          " io_complete, handle_open_notify return file not exist, no "
          "retry");
      not_found_for_good();
      return;
    case 4:
      trace(" occur exception, handle_open_notify return dns error, no retry");
      fail_for_good(kFailureNameResolution);
      return;
    case 5:
      trace(
          " occur exception, handle_open_notify return proxy error, no "
          "retry");
      fail_for_good(kFailureProxy);
      return;
    case 6:
      trace(" occur exception, handle_open_notify return socks error, retry");
      fail_and_retry();
      return;
    case 7:
      trace(" occur exception, handle_open_notify return server deny, retry");
      fail_and_retry();
      return;
    case 8:
      trace(std::string(" io_complete, handle_open_notify return not support "
                        "range, is html: ") +
            (_is_html ? "1" : "0"));
      _not_support_range = true;
      accept_without_range();
      return;
    case 9:
      if (resource_->is_origin()) {
        // An origin gets one more connection with _not_support_range set. If it reports the range
        // as outside the file again, the flag is found set and the pipe ends, which keeps this
        // from looping.
        if (_not_support_range) {
          trace(
              " occur exception, handle_open_notify return range out of "
              "filesize, no filesize and is origin");
          fail_for_good(kFailureUnknown);
          return;
        }
        _not_support_range = true;
        disconnect();
        _state = kIdle;
        connect();
        return;
      }
      trace(
          " occur exception, handle_open_notify return range out of "
          "filesize, not origin, no retry");
      if (_file_size_known) {
        trace(
            " occur exception, handle_open_notify return range out of "
            "filesize, has filesize, no retry");
        if (_file_size != 0)
          resource_->save_size(_file_size);
      }
      range_out_of_file();
      return;
    case 10:
      trace(
          " occur exception, handle_open_notify return not modified, no "
          "retry");
      fail_for_good(kFailureNotModified);
      return;
    case 11:
      trace(" occur exception, handle_open_notify return cheat");
      // The second try may end in an answer without ranges, which can serve only a source with a
      // single connection, so with several the pipe ends instead.
      if (resource_->current_connections() > 1) {
        fail_for_good(kFailureSize);
        return;
      }
      // Asked once more without relying on ranges; the same answer again is
      // a failure counted against the source, retried after its growing
      // delay and dropped at its limit (asking again at once would be a
      // request loop for as long as the source answers so).
      if (_cheat_seen) {
        fail_and_retry();
        return;
      }
      _cheat_seen = true;
      _not_support_range = true;
      disconnect();
      connect();
      return;
    case -1:
      trace(" io_complete, handle_open_notify return unknow, no retry");
      fail_for_good(kFailureUnknown);
      return;
    default:
      trace(" io_complete, handle_open_notify return unknown, value: " +
            std::to_string(c));
      VEXAL_ASSERT(false);
  }
}

// When the body being received already stands at the start of the wanted range and was not a range
// answer, reading simply goes on. In every other case a request is sent, and kOpening waits for
// its answer. Callers that need a new request must therefore not arrive in kReceiving with such a
// body.
void server_data_pipe::sub_open() {
  if (_cur_range.position == get_read_pos() && _state == kReceiving &&
      !_range_answered) {
    handle_read_result(read_notify_value());
    return;
  }
  if (do_sub_open()) {
    _state = kOpening;
    return;
  }
  trace(" do_sub_open error");
  fail_and_retry();
}

void server_data_pipe::on_answer_accepted(int32_t) {
  _answer_active = true;
  // _cur_range counts from the start of the dispatch window, while _cur_pos counts from the start
  // of the file: position 50 with offset 1000 gives 1050.
  _cur_pos = _cur_range.position + _dispatch_info.offset;
  _open_time += platform::tick_count() - _connect_tick;
  ++_open_count;
  start_clock();
  // The pipe has accepted an answer before, so this one must tell the same story about the size. A
  // size that differs or has vanished is retried, a size where none was known ends the pipe, and
  // with no size on either side only a range from position 0 is accepted.
  if (_answered_before) {
    if (answer_has_file_size()) {
      const uint64_t got = get_answer_file_size();
      if (!_file_size_known) {
        trace(
            "new got file size is different from resource saved file size, "
            "new file size: " +
            std::to_string(got) + ", resource save file size: unknown");
        fail_for_good(kFailureSize);
        return;
      }
      if (got != _file_size) {
        trace(
            "new got file size is different from resource saved file size, "
            "new file size: " +
            std::to_string(got) +
            ", resource saved file size: " + std::to_string(_file_size));
        fail_and_retry();
        return;
      }
    } else if (_file_size_known) {
      trace(
          "new file size is different from resource's file size, new file "
          "size: unknown, resource save file size: " +
          std::to_string(_file_size));
      fail_and_retry();
      return;
    } else if (_cur_range.position > 0) {
      fail_for_good(kFailureSize);
      return;
    }
    _state = kReceiving;
    raiser_->OnOpened();
    handle_read_result(read_notify_value());
    return;
  }
  const bool known = check_file_size();
  // An unknown size is carried as 0. In the comparison below, an answer without a size therefore
  // fails to match a source whose size is known.
  const uint64_t s = known ? _file_size : 0;
  if (resource_->response_count() != 0) {
    if (resource_->file_size() != s) {
      trace(
          "new got file size is different from resource save file size, new "
          "file size: " +
          std::to_string(s) + ", resource save file size: " +
          std::to_string(resource_->file_size()));
      fail_and_retry();
      return;
    }
    // Only the count grows for later answers; the source's size, values and answer facts were set
    // by its first one.
    resource_->add_response();
  } else {
    resource_->add_response();
    resource_->save_size(s);
    resource_->set_pipe_values(_resource_value_a, _resource_value_b);
    resource_->set_answer_facts(answer_text_1(), answer_text_2(),
                                answer_text_3(), get_answer_value());
    if (known)
      resource_->set_file_size(s);
  }
  if (known) {
    // Position 500 in a file of 500 bytes is already outside, since the last byte is at 499.
    if (_cur_range.position >= s) {
      trace(
          " occur exception, change_ranges range out of filesize, assigned "
          "pos: " +
          std::to_string(_cur_range.position) +
          ", file size: " + std::to_string(s));
      range_out_of_file();
      return;
    }
    if (_cur_range.end() > s) {
      // Cuts an assignment that runs past the end. With size 500, position 300 and length 400, the
      // length becomes 200, the queue's front is updated to match, and everything from offset +
      // 500 on leaves the assigned ranges, which are counted from the start of the file.
      const uint64_t cut = _dispatch_info.offset + s;
      _cur_range.length = s - _cur_range.position;
      if (!_range_deque.empty())
        _range_deque.front() = _cur_range;
      _assigned_ranges.remove_range(byte_range(cut, kServerDataPipeAll));
    }
    _answered_before = true;
    _state = kReceiving;
    // With other connections on the source the size has already been agreed, so reading starts at
    // once. A lone pipe reports the size first and starts no read here; resume_read() can do that
    // later.
    if (resource_->current_connections() > 1) {
      raiser_->OnOpened();
      handle_read_result(read_notify_value());
      return;
    }
    post(kPipeSizeMessage,
         reinterpret_cast<uintptr_t>(new pipe_size_record{this, s}));
    if (_cheat_seen || !_use_range_request) {
      // A probe for the whole file: keep the connection and wait for an
      // assignment.
      _cur_pos = _dispatch_info.offset;
      // change_ranges() relies on this flag at kIdle: a range that starts at the read position can
      // then be read from the held answer without another request.
      _answer_active = true;
      _cur_range = byte_range();
      _assigned_ranges.clear();
      _connection_fresh = false;
      _state = kIdle;
    }
    raiser_->OnOpened();
    return;
  }
  _answered_before = true;
  _state = kReceiving;
  // Without a size the file cannot be divided, so the answer is of use only to a source with a
  // single connection, and only from position 0.
  if (resource_->current_connections() != 1) {
    trace("new get file size: unknown, but get_cur_connections is: " +
          std::to_string(resource_->current_connections()));
    fail_for_good(kFailureSize);
    return;
  }
  if (_cur_range.position > 0) {
    trace(
        "new get file size: unknown, resource save file size: unknown, and "
        "assigned pos: " +
        std::to_string(_cur_range.position));
    fail_for_good(kFailureSize);
    return;
  }
  // Size 0 tells the receiver that the length is unknown.
  post(kPipeSizeMessage,
       reinterpret_cast<uintptr_t>(new pipe_size_record{this, 0}));
  raiser_->OnOpened();
}

// Takes an answer that ignored the requested range as one body running from the start of the
// window. The range facts are reset and the source's range mark is cleared. The pipe then waits at
// kIdle with the answer still active and no range, so that change_ranges() can hand the body out
// from its beginning.
void server_data_pipe::accept_without_range() {
  _cur_pos = _dispatch_info.offset;
  _range_answered = false;
  _answer_continues = false;
  _request_bounded = false;
  _answer_active = true;
  _use_range_request = false;
  _open_time += platform::tick_count() - _connect_tick;
  ++_open_count;
  start_clock();
  const bool known = check_file_size();
  const uint64_t s = known ? _file_size : 0;
  if (resource_->response_count() != 0) {
    // Only a known size is compared here; an answer without one passes, unlike in
    // on_answer_accepted().
    if (known && s != resource_->file_size()) {
      trace(
          "new file size is different from resource saved file size, new "
          "file size: " +
          std::to_string(s) + ", resource saved file size: " +
          std::to_string(resource_->file_size()));
      // The flag was turned off above for an answer that is now refused, so it is restored before
      // the retry.
      _use_range_request = true;
      fail_and_retry();
      return;
    }
    resource_->add_response();
    resource_->set_range_request_mark(false);
  } else {
    resource_->add_response();
    resource_->set_range_request_mark(false);
    resource_->save_size(s);
    resource_->set_answer_facts(answer_text_1(), answer_text_2(),
                                answer_text_3(), get_answer_value());
    if (known)
      resource_->set_file_size(s);
  }
  _answered_before = true;
  _cur_range = byte_range();
  _assigned_ranges.clear();
  _connection_fresh = false;
  _state = kIdle;
  // A single undivided body cannot be shared between several connections of one source, so the
  // pipe gives up.
  if (resource_->current_connections() > 1) {
    fail_for_good(kFailureSize);
    return;
  }
  post(kPipeNoRangeMessage, reinterpret_cast<uintptr_t>(this));
  raiser_->OnOpened();
}

// Code 0 means that reading is still under way, 1 that the current range is complete, 2 that the
// read broke off, 3 that the transfer has ended and the pipe closes without an error, and -1 an
// unknown failure.
void server_data_pipe::handle_read_result(int32_t r) {
  switch (r) {
    case 0:
      return;
    case 1: {
      _read_done = true;
      _finished_ranges.add_range(byte_range(
          _cur_range.position + _dispatch_info.offset, _cur_range.length));
      // Finished ranges stay in the queue and only the index moves: with three ranges it goes 0,
      // 1, 2, and completing the third falls through to the part that clears the queue.
      if (_range_index + 1 < _range_deque.size()) {
        ++_range_index;
        _answer_active = false;
        _cur_range = _range_deque[_range_index];
        if (connection_idle_reusable()) {
          // The answer ended on a kept connection: the next range goes out
          // on it.
          stop_io();
          // sub_open() must not find kReceiving here: a next range that starts at the read
          // position would look like a continuation of the answer that has just ended, and no
          // request would be sent.
          _state = kIdle;
          _connect_tick = platform::tick_count();
          sub_open();
        } else if (_range_answered && _connection_fresh && _request_bounded &&
                   _answer_range.length == 0) {
          // _state may stay kReceiving, because sub_open() does not read on when _range_answered
          // is set and sends a request instead.
          stop_io();
          sub_open();
        } else {
          disconnect();
          _state = kIdle;
          connect();
        }
        return;
      }
      // All bookkeeping is emptied before OnRangesDone(), so ranges assigned from inside that call
      // are not wiped afterwards.
      _cur_range = byte_range();
      _range_deque.clear();
      _assigned_ranges.clear();
      // A bounded range answer is used up with its range. An unbounded one stays active, since its
      // body may carry on into the next assignment.
      if (_range_answered && _request_bounded)
        _answer_active = false;
      _state = kIdle;
      _idle_cause = 3;
      raiser_->OnRangesDone();
      return;
    }
    case 2: {
      const uint64_t read_pos = get_read_pos();
      // The old end is taken before the position moves. A range at 100 of length 200 that broke
      // off at 180 becomes position 180, length 300 - 180 = 120. An open-ended range keeps its
      // open length.
      const uint64_t old_end = _cur_range.end();
      _cur_range.length = _cur_range.length == kServerDataPipeAll
                              ? kServerDataPipeAll
                              : old_end - read_pos;
      _cur_range.position = read_pos;
      if (resource_->file_size() == 0) {
        trace(" read notify failure, and file length unknown, exit");
        fail_for_good(kFailureSize);
        return;
      }
      // Without range requests a new connection would start again from the first byte, so what is
      // left after a partial read cannot be fetched.
      if (!resource_->range_request_mark() && _cur_range.position > 0) {
        trace(" read notify failure, and not support range, exit");
        fail_for_good(kFailureSize);
        return;
      }
      if (resource_->range_support_state() == 1) {
        trace(" read notify failure, and not support range, exit");
        post(kPipeFailedMessage, reinterpret_cast<uintptr_t>(this));
        return;
      }
      trace(" read notify failure, reopen range pos: " +
            range_text(_cur_range));
      // The rest usually begins inside the file, so the retry has to ask for it by range.
      _use_range_request = true;
      resource_->set_range_request_mark(true);
      fail_and_retry();
      return;
    }
    case 3:
      _idle_cause = 3;
      stop();
      _closed = true;
      stop_clock();
      _can_download_ranges.clear();
      post(kPipeEndedMessage, 0);
      return;
    case -1:
      trace(" io_complete, read notify unknown");
      fail_for_good(kFailureUnknown);
      return;
    default:
      trace(" io_complete, read notify unknown, value: " + std::to_string(r));
      VEXAL_ASSERT(false);
  }
}

// The hint timer is handled before the state is looked at, because it runs while the pipe is at
// kOpening, a state in which other timers end in the assertion. The rest reach on_busy_timer()
// only at kReceiving or kIdle.
void server_data_pipe::on_timer(uintptr_t id) {
  if (id == kAntiLinkTimerId) {
    kill_timers();
    if (_closed)
      return;
    if (resource_->has_anti_link_hint()) {
      fail_and_retry();
      return;
    }
    trace(" is origin res, but no anti_link hint from hub, so no retry");
    not_found_for_good();
    return;
  }
  if (_closed)
    return;
  if (_state == kReceiving || _state == kIdle) {
    on_busy_timer(id);
    return;
  }
  if (_state == kRetryWaiting) {
    trace("time out state: retry waiting");
    return;
  }
  trace("time out unlegal state: " + std::to_string(_state));
  VEXAL_ASSERT(false);
}

// Follows nothing itself: a target that passes all the checks is posted to the owner's sink. Each
// refusal ends the pipe for good, as the same source would be expected to send it to the same
// place again.
void server_data_pipe::redirect() {
  _redirected = true;
  url_parts target;
  get_redirect_url(target);
  std::vector<std::string> items;
  get_request_items(items);
  // Once the source has delivered an accepted answer, a redirect is no longer part of finding the
  // file and counts as a failure.
  if (resource_->response_count() != 0) {
    trace(
        " occur unexpected redirect, this case occur mean server limit "
        "connect, exit");
    fail_for_good(kFailureUnexpectedRedirect);
    return;
  }
  if (target.port == 0) {
    trace(" occur exception: redirect but wrong redirect port, no retry");
    fail_for_good(kFailureRedirectRefused);
    return;
  }
  if (target.host.empty()) {
    trace(" occur exception: redirect but no redirect url, no retry");
    fail_for_good(kFailureRedirectRefused);
    return;
  }
  // Compares both ends: a public origin may not lead to a local host, but an origin that is itself
  // local may.
  if (is_local_network_host(target.host) &&
      !is_local_network_host(resource_->origin_host())) {
    trace(" occur exception: redirect but self redirect url, no retry");
    fail_for_good(kFailureRedirectRefused);
    return;
  }
  if (!is_http(target.scheme) && !is_https(target.scheme)) {
    trace(" occur exception: redirect but schema not support, no retry");
    fail_for_good(kFailureRedirectRefused);
    return;
  }
  // A connection that began encrypted is not continued in plain text; going from http to https is
  // allowed.
  if (is_https(current_scheme()) && !is_https(target.scheme)) {
    trace(" occur exception: redirect from https to http, no retry");
    fail_for_good(kFailureRedirectRefused);
    return;
  }
  // With a maximum of 5, a count of 5 still passes and 6 is refused.
  if (resource_->redirect_count() > resource_->max_redirects()) {
    trace(" redirect over permit times, failure");
    fail_for_good(kFailureRedirectRefused);
    return;
  }
  _redirect_posted = true;
  post(kPipeRedirectMessage,
       reinterpret_cast<uintptr_t>(
           new pipe_redirect_record{this, target, std::move(items)}));
}

// Drops the connection and all assigned work but does not set _closed, so open() can use the pipe
// again.
void server_data_pipe::close() {
  if (_closed)
    return;
  kill_timers();
  stop();
  stop_clock();
  _can_download_ranges.clear();
  _range_deque.clear();
  _cur_range = byte_range();
  _assigned_ranges.clear();
}

void server_data_pipe::resume_read() {
  if (!_closed && _answer_active && _state == kReceiving)
    handle_read_result(read_notify_value());
}

// Differs from resume_read() in not asking for an active answer and in taking its code from
// pending_read_value().
void server_data_pipe::resume_read_unchecked() {
  if (!_closed && _state == kReceiving)
    handle_read_result(pending_read_value());
}

HRESULT server_data_pipe::OnWritable() {
  resume_read_unchecked();
  return S_OK;
}

// Replaces the whole assignment. An empty list, or a first range of length 0, means there is
// nothing to fetch and usually stops the pipe. The new queue is clipped to the file and arranged
// around the request under way, then the state decides how much of the connection can be kept.
// Ranges count from the start of the dispatch window.
void server_data_pipe::change_ranges(const std::vector<byte_range>& ranges) {
  if (!ranges.empty() && ranges.front().length != 0 &&
      _can_download_ranges.empty()) {
    trace(" change_ranges when can_download_ranges empty");
    return;
  }
  if (_closed)
    return;
  _range_deque.clear();
  const uint64_t old_pos = _cur_range.position;
  std::vector<byte_range> list;
  list.reserve(ranges.size());
  for (byte_range r : ranges) {
    if (r.length == 0) {
      const uint64_t pos = r.position;
      VEXAL_ASSERT(pos == 0);
    }
    // With a size of 1000, a range at 900 of length 300 is cut to 100. One that starts at 1000
    // ends the call, and none of the new ranges are taken.
    if (_file_size_known) {
      if (r.position >= _file_size) {
        trace(" occur exception, change_ranges range out of filesize, pos: " +
              std::to_string(r.position) +
              ", file length: " + std::to_string(_file_size));
        range_out_of_file();
        return;
      }
      if (r.end() > _file_size)
        r.length = _file_size - r.position;
    }
    list.push_back(r);
  }
  // The range that continues the request under way goes first.
  if (_request_range.position != 0 || _request_range.length != 0) {
    // While opening, the position asked for counts; while receiving, the position reached. With
    // 500 here, ranges at 0, 500 and 900 become 500, 0, 900: the stable partition leaves the
    // others in their order.
    const uint64_t at =
        _state == kOpening ? _request_range.position : get_read_pos();
    if (_state == kOpening || _state == kReceiving)
      std::stable_partition(list.begin(), list.end(), [&](const byte_range& r) {
        return r.position == at;
      });
  }
  _range_deque.assign(list.begin(), list.end());
  // Split the front around the range of the request under way.
  const byte_range req = _request_range;
  if (req.length != 0 && !_range_deque.empty()) {
    const byte_range f = _range_deque.front();
    if (_state == kOpening && f.position == req.position &&
        f.end() > req.end()) {
      // The request covers only the start of the front range. With 100 to 199 requested and 100 to
      // 399 assigned, the queue begins with 100 to 199 and then 200 to 399, so the request stands
      // and only the rest is asked for later.
      _range_deque.pop_front();
      _range_deque.push_front(byte_range(req.end(), f.end() - req.end()));
      _range_deque.push_front(req);
    } else if (_state == kReceiving && f.position == get_read_pos() &&
               f.end() > req.end() && req.end() > f.position) {
      // The same split from the point already reached: at read position 150 with the request
      // ending at 200, the front 150 to 399 becomes 150 to 199 and 200 to 399.
      _range_deque.pop_front();
      _range_deque.push_front(byte_range(req.end(), f.end() - req.end()));
      _range_deque.push_front(byte_range(f.position, req.end() - f.position));
    } else if (_state == kOpening && req.position > f.position &&
               req.position < f.end()) {
      // The request began inside the front range. With a request at 200 and a front of 100 to 399,
      // 200 to 399 goes first to use the request, and the skipped 100 to 199 follows.
      _range_deque.pop_front();
      _range_deque.push_front(
          byte_range(f.position, req.position - f.position));
      _range_deque.push_front(byte_range(req.position, f.end() - req.position));
    }
  }
  _cur_range = _range_deque.empty() ? byte_range() : _range_deque.front();
  _assigned_ranges.clear();
  if (_cur_range.length != 0) {
    if (_can_download_ranges.empty()) {
      trace(" change_ranges when can_download_ranges empty, range pos: " +
            range_text(_cur_range));
      return;
    }
    for (const byte_range& r : list)
      _assigned_ranges.add_range(
          byte_range(r.position + _dispatch_info.offset, r.length));
  }
  // handle_read_result() steps through the queue by this index, so a new queue must start at 0.
  _range_index = 0;
  const bool no_range_support = !_not_support_range && !_use_range_request;
  if (no_range_support && _state != kInit && _state != kRetryWaiting)
    trace(" change_ranges at state: " + std::to_string(_state) +
          ", but not support range, range pos: " + range_text(_cur_range));
  const bool empty = _cur_range.length == 0;
  const bool unbounded = !_request_bounded;
  switch (_state) {
    case kInit:
      trace(" change_ranges at state init, range pos: " +
            range_text(_cur_range));
      break;
    case kConnecting:
      if (!empty) {
        trace(" change_ranges at state connecting, range pos: " +
              range_text(_cur_range));
        VEXAL_ASSERT(false && "change ranges while connecting");
      }
      stop();
      break;
    case kOpening:
      if (empty) {
        // An empty assignment cancels the request. If the start is unchanged, the request under
        // way already serves the new front.
        stop();
      } else if (_cur_range.position != old_pos &&
                 (_range_answered || can_reuse_for_range())) {
        disconnect();
        connect();
      }
      break;
    case kReceiving: {
      const uint64_t read_pos = get_read_pos();
      if (no_range_support && !empty && _cur_range.position == 0 &&
          read_pos != 0) {
        // The body has moved past byte 0 and cannot be rewound without ranges, so the file is
        // started again on a new connection.
        disconnect();
        connect();
      } else if (empty) {
        stop_clock();
        stop();
      } else if (_cur_range.position == read_pos) {
        if (_answer_range.position == read_pos &&
            _answer_range.length >= _cur_range.length && _answer_continues) {
          // The running answer carries it.
        } else if (unbounded && _answer_active) {
          if (!_connection_fresh && _range_answered)
            connect();
        } else if (!_answer_continues) {
          // The range starts where reading stands, so sub_open() may still just read on if the
          // body was not a range answer; otherwise it sends a request on this connection.
          stop_io();
          sub_open();
        }
      } else {
        stop_clock();
        // An answer that still continues would put unwanted bytes ahead of the next one, so the
        // connection is replaced. Only a range answer with nothing more to come lets the next
        // request go out on the same connection.
        if (!_range_answered || _answer_continues) {
          disconnect();
          connect();
        } else {
          stop_io();
          sub_open();
        }
      }
      break;
    }
    case kRetryWaiting:
      if (!empty) {
        trace(" change_ranges at state retry waiting, range pos: " +
              range_text(_cur_range));
        VEXAL_ASSERT(false);
      }
      // Leaves kRetryWaiting for kIdle, as there is nothing left to retry for.
      stop();
      break;
    case kIdle: {
      const uint64_t read_pos = get_read_pos();
      if (empty) {
        stop_clock();
        // A pipe that was answered by range keeps its connection for the next assignment; others
        // are stopped.
        if (_range_answered)
          return;
        stop();
      } else if (connection_idle_reusable()) {
        // The last answer was read to its end on a kept connection: the
        // range is asked for on it, without a new connection.
        _answer_active = false;
        // The clock is restarted when the next answer is accepted, so the wait in between is not
        // counted as active time.
        stop_clock();
        stop_io();
        _connect_tick = platform::tick_count();
        sub_open();
      } else if (_answer_active && !answer_held()) {
        // The answer was dropped with the rest of its body still on the
        // connection: the range is asked for on a new connection. (Read on,
        // the missing reader would fail the pipe and count against its
        // source.)
        _answer_active = false;
        stop_clock();
        disconnect();
        connect();
      } else if (_answer_active && _cur_range.position == read_pos) {
        if (!_use_range_request) {
          // The held whole-file body stands exactly at the wanted position, so reading starts from
          // it without a request. This is how a range is served after accept_without_range().
          _state = kReceiving;
          handle_read_result(read_notify_value());
        } else if (_range_answered) {
          // At kIdle sub_open() cannot take its read-on path, so this sends a request.
          sub_open();
        } else if (unbounded) {
          _state = kReceiving;
          handle_read_result(read_notify_value());
        } else {
          // The held answer is bounded and was not given by range, so it may end before the new
          // range does.
          stop_clock();
          disconnect();
          connect();
        }
      } else if ((!_connection_fresh && _answer_active) ||
                 (!_range_answered && _read_done)) {
        // The range lies elsewhere and the connection has already been used for a body that cannot
        // jump to it.
        _answer_active = false;
        stop_clock();
        disconnect();
        connect();
      } else {
        _answer_active = false;
        if (_connection_fresh) {
          // A connection that has carried an unbounded body, or still has an answer range
          // recorded, is replaced; otherwise the request goes out on it.
          if ((_read_done && unbounded) || _answer_range.length != 0) {
            disconnect();
            connect();
          } else {
            sub_open();
          }
        } else if (_use_range_request) {
          stop_clock();
          // The ranges are filled in again when connect() succeeds. No disconnect() is made here,
          // so OnDisconnected() is not raised.
          _can_download_ranges.clear();
          connect();
        } else {
          disconnect();
          connect();
        }
      }
      break;
    }
    default:
      trace(" change_ranges at unknown state: " + std::to_string(_state));
      VEXAL_ASSERT(false);
  }
  // Cleared last, because the kIdle branch above still needs to know whether the previous range
  // was read to its end.
  _read_done = false;
}

}  // namespace p2sp
