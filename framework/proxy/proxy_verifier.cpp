/*
 * Runs a proxy test on the frame thread while the calling thread sleeps in poll. verify() posts
 * one operation record to the io manager; on_complete() turns its first completion into start()
 * and hands later ones to the subclass's completion(), until finish() stores a verdict and sets
 * the done event. The subclasses differ in what they do after that start: a bare connect, a SOCKS
 * login, or an HTTP request whose response head is judged. An object serves a single test, because
 * finish() gives up the record and the connection for good.
 */
#include "framework/proxy/proxy_verifier.h"

#include <poll.h>

#include <cstring>

#include "common/base/socket_exception.h"
#include "common/utils/base64.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/core/frame_check.h"
#include "framework/core/frame_settings.h"
#include "framework/sockets/asyn_socket_device.h"
#include "framework/socks/socks_wrapper.h"

namespace framework {

namespace {

constexpr uint32_t kReceiveSize = 8192;
constexpr int32_t kReceiveTimeout = 30000;

}  // namespace

// The operation record and the device are made up front, so start() finds both ready. The cancel
// descriptor stays the caller's: it is reset and polled here but not closed.
proxy_verifier::proxy_verifier(singleton_instance* s,
                               std::string host,
                               uint16_t port,
                               std::string user,
                               std::string password,
                               int cancel_event)
    : asyn_io_handler(s),
      host_(std::move(host)),
      user_(std::move(user)),
      password_(std::move(password)),
      port_(port),
      cancel_event_(cancel_event),
      test_op_(new_operation(2048)),
      device_(std::make_unique<asyn_socket_device_imp>(s)) {}

proxy_verifier::~proxy_verifier() {
  // A test that never ran leaves its idle records; no frame thread is there
  // to own them.
  if (!finished_ && (!singleton() || !singleton()->io_manager))
    release_all_operations();
}

uint32_t proxy_verifier::verify() {
  asyn_io_manager* m = singleton() ? singleton()->io_manager : nullptr;
  if (!m)
    return proxy_not_run;
  // Clears a set left from before this call, so a cancel counts from here on. It must precede the
  // post, or a cancel arriving during the test could be wiped.
  platform::event::reset(cancel_event_);
  // The test record itself carries the start request, and the subclasses then reuse it for their
  // own I/O. Posting it moves the work to the frame thread; this thread then waits on the events.
  test_op_->set_kind(asyn_io_kind_proxy_test_start);
  if (!m->post_completion(test_op_))
    return proxy_not_run;
  pollfd fds[2] = {{cancel_event_, POLLIN, 0}, {done_.fd(), POLLIN, 0}};
  for (;;) {
    // There is no time limit: the wait ends when the caller cancels or the frame thread reports. A
    // signal interrupts poll with EINTR, and the wait is simply resumed.
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return proxy_not_run;
    break;
  }
  // The cancel event is looked at first, so if both events are set the answer is proxy_aborted,
  // even when a verdict has already been stored.
  if (fds[0].revents & POLLIN) {
    asyn_io_operation* abort = new_operation(0);
    abort->set_kind(asyn_io_kind_proxy_test_abort);
    if (!m->post_completion(abort))
      return proxy_not_run;
    // The abort's own completion says when the frame thread is done with
    // this object (the test may have ended at the same moment).
    return aborted_.wait() ? proxy_aborted : proxy_not_run;
  }
  // The frame thread wrote the verdict before it set the event.
  if ((fds[1].revents & POLLIN) && done_.try_wait())
    return result_;
  return proxy_not_run;
}

void proxy_verifier::on_complete(asyn_io_operation* op) {
  if (op->kind() == asyn_io_kind_proxy_test_abort) {
    // Takes the abort record off the handler's list first, because finish() releases every listed
    // operation and this one is still in use; it is deleted by hand below.
    remove_operation(op);
    // The test may have ended before the abort arrived; finish() must not run twice. When it does
    // run here it sets the done event, but the caller is by then waiting for aborted_, so the
    // object outlives the remaining lines.
    if (!finished_)
      finish(proxy_aborted);
    delete op;
    aborted_.set();  // the caller may destroy the object from here on
    return;
  }
  if (finished_)
    return;  // every record was let go; none is told of again
  if (op->kind() == asyn_io_kind_proxy_test_start) {
    start();
    return;
  }
  completion(op);
}

void proxy_verifier::finish(uint32_t verdict) {
  // From now on on_complete() ignores late completions, except an abort, which still has to be
  // answered because the caller waits for it.
  finished_ = true;
  // Records first (pending ones die with their own completion), then the
  // connection, whose close ends what is still under way.
  wrapper_.reset();
  release_all_operations();
  // The release above let go of the test record too, so the pointer must not be used again.
  test_op_ = nullptr;
  if (device_)
    device_->close();
  device_.reset();
  result_ = verdict;
  done_.set();  // the caller may destroy the object from here on
}

// ---------------------------------------------------------------------------

void ftp_proxy_verifier::start() {
  try {
    device()->connect(test_op(), host_, port_, 0);
  } catch (const proxy_exception&) {
    finish(proxy_unreachable);
  } catch (const std::exception&) {
    finish(proxy_unexpected);  // the connect could not even be asked for
  }
}

void ftp_proxy_verifier::completion(asyn_io_operation* op) {
  if (op->kind() != asyn_io_kind_connect) {
    finish(proxy_unexpected);
    return;
  }
  int32_t error = 0;
  op->get_result(&error, nullptr);
  // An accepted connection is all this test asks for; nothing is sent to the proxy.
  finish(error == 0 ? proxy_works : proxy_unreachable);
}

// ---------------------------------------------------------------------------

void socks_proxy_verifier::start() {
  wrapper_ = std::make_unique<socks_wrapper>(singleton(), device(), host_,
                                             port_, user_, password_);
  try {
    wrapper_->login(test_op());
  } catch (const std::exception&) {
    finish(proxy_unexpected);
  }
}

void socks_proxy_verifier::completion(asyn_io_operation* op) {
  FRAME_CHECK(op == test_op(), "result == _io_operation",
              ".\\socks_proxy_verifier", 51);
  // The login reports its end through the test record, so one completion settles the verdict:
  // kSocksProxyFailure means the proxy answered and refused, while other errors count as
  // unreachable.
  int32_t error = 0;
  op->get_result(&error, nullptr);
  finish(error == 0                    ? proxy_works
         : error == kSocksProxyFailure ? proxy_refused
                                       : proxy_unreachable);
}

// ---------------------------------------------------------------------------

http_proxy_verifier::http_proxy_verifier(singleton_instance* s,
                                         std::string host,
                                         uint16_t port,
                                         std::string user,
                                         std::string password,
                                         int cancel_event,
                                         const std::string& test_host)
    : proxy_verifier(s,
                     std::move(host),
                     port,
                     std::move(user),
                     std::move(password),
                     cancel_event) {
  // The request line names the full URL, the form HTTP uses towards a proxy, rather than a bare
  // path. The header block stays open here, without its blank line, so that the credentials can
  // still be added.
  request_ = "GET http://" + test_host + "/ HTTP/1.1\r\n" +
             "Accept: */*\r\n"
             "User-Agent: Mozilla/5.0 (compatible; MSIE 6.0; Windows NT "
             "5.0)\r\n"
             "Host: " +
             test_host + "\r\nReferer: http://" + test_host + "/\r\n";
  // Reads the members, since the parameters were moved into the base class. A password without a
  // user sends no credentials; user "user" with password "pass" gives the Basic value
  // "dXNlcjpwYXNz".
  if (!host_.empty() && !user_.empty()) {
    std::string credentials = user_ + ":" + password_;
    request_ +=
        "Proxy-Authorization: Basic " + base64_encode(credentials) + "\r\n";
  }
  request_ +=
      "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: "
      "close\r\n\r\n";
}

void http_proxy_verifier::start() {
  try {
    device()->connect(test_op(), host_, port_, 0);
  } catch (const std::exception&) {
    finish(proxy_unreachable);
  }
}

// A small state machine driven by the kind of the finished operation: connect leads to send, send
// repeats until the request is out, then receive repeats until the head is complete. The same
// record is used throughout, so its result is cleared before each reuse.
void http_proxy_verifier::completion(asyn_io_operation* op) {
  int32_t error = 0;
  uint32_t bytes = 0;
  op->get_result(&error, &bytes);
  try {
    switch (op->kind()) {
      case asyn_io_kind_connect:
        if (error != 0) {
          finish(proxy_unreachable);
          return;
        }
        if (!op->alloc_buffer(static_cast<uint32_t>(request_.size()))) {
          finish(proxy_unexpected);
          return;
        }
        std::memcpy(op->buffer(), request_.data(), request_.size());
        op->clear_result();
        device()->write(op, static_cast<uint32_t>(request_.size()), 0);
        return;
      case asyn_io_kind_send:
        if (error != 0) {
          finish(proxy_unexpected);
          return;
        }
        sent_ += bytes;
        op->clear_result();
        // A send may take just part of the request. With 300 bytes and 200 sent, the next write
        // asks for 100 bytes from offset 200.
        if (sent_ < request_.size()) {
          device()->write(op, static_cast<uint32_t>(request_.size()) - sent_,
                          sent_);
          return;
        }
        if (!op->alloc_buffer(kReceiveSize)) {
          finish(proxy_unexpected);
          return;
        }
        std::memset(op->buffer(), 0, kReceiveSize);
        device()->set_read_timeout(kReceiveTimeout);
        device()->read(op, kReceiveSize, 0);
        return;
      case asyn_io_kind_receive: {
        // Zero bytes means the proxy closed the connection before its head was complete.
        if (error != 0 || bytes == 0) {
          finish(proxy_unexpected);
          return;
        }
        received_ += bytes;
        // Searches everything received so far, not just the newest piece, because the blank line
        // may be split between two reads.
        std::string text(reinterpret_cast<char*>(op->buffer()), received_);
        if (text.find("\r\n\r\n") != std::string::npos) {
          finish(http_head_verdict(text));
          return;
        }
        // Checked after the search, so a head that ends exactly at byte 8192 is still judged. Past
        // this point there is always room for another read.
        if (received_ >= kReceiveSize) {
          finish(proxy_unexpected);
          return;
        }
        op->clear_result();
        device()->read(op, kReceiveSize - received_, received_);
        return;
      }
    }
    // Reached for an operation kind that none of the cases handles.
    finish(proxy_unexpected);
  } catch (const socket_exception&) {
    finish(proxy_unreachable);
  } catch (const proxy_exception&) {
    finish(proxy_unreachable);
  }
}

uint32_t http_head_verdict(const std::string& head) {
  // "HTTP/1.1 407 Proxy Authentication Required": the code is the three
  // digits after the version.
  size_t end = head.find("\r\n");
  // Without a line break, find() gives npos and substr() takes the whole text.
  std::string line = head.substr(0, end);
  if (line.compare(0, 5, "HTTP/") != 0)
    return proxy_unexpected;
  // For "HTTP/1.1 407 Proxy" the space is at index 8, so the line needs at least 12 characters and
  // the code is at 9 to 11.
  size_t space = line.find(' ');
  if (space == std::string::npos || line.size() < space + 4)
    return proxy_unexpected;
  std::string code = line.substr(space + 1, 3);
  for (char c : code) {
    if (c < '0' || c > '9')
      return proxy_unexpected;
  }
  // The code must end the line or be followed by a space: "HTTP/1.1 200" passes, "HTTP/1.1 4070"
  // does not.
  if (line.size() > space + 4 && line[space + 4] != ' ')
    return proxy_unexpected;
  // Even 404 or 502 counts as working, since it shows that something answered in HTTP without
  // asking for credentials.
  return code == "407" ? proxy_refused : proxy_works;
}

uint32_t run_proxy_verifier(singleton_instance* s,
                            proxy_record* proxy,
                            int cancel_event) {
  // The record's strings are taken by their stored lengths, not up to a terminator.
  std::string host(proxy->host, proxy->host_length);
  std::string user(proxy->user, proxy->user_length);
  std::string password(proxy->password, proxy->password_length);
  uint16_t port = static_cast<uint16_t>(proxy->port & 0xFFFF);
  std::unique_ptr<proxy_verifier> verifier;
  if (proxy->type == 2) {
    std::string test_host =
        s && s->settings
            ? s->settings->get_string(kProxyTestHostSection, kProxyTestHostKey,
                                      kProxyTestHostDefault)
            : std::string(kProxyTestHostDefault);
    verifier = std::make_unique<http_proxy_verifier>(
        s, host, port, user, password, cancel_event, test_host);
  } else if (proxy->type == 1) {
    verifier = std::make_unique<socks_proxy_verifier>(s, host, port, user,
                                                      password, cancel_event);
  } else {
    // Written to the caller's record before the test runs, so the change stays whatever the
    // verdict.
    proxy->type = 3;
    verifier = std::make_unique<ftp_proxy_verifier>(s, host, port, user,
                                                    password, cancel_event);
  }
  return verifier->verify();
}

}  // namespace framework
