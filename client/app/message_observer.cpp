/*
 * Runs a per-user message socket that plays the part of a window: a reader thread polls the
 * socket, its peers and a signal pipe, and hands each decoded message to a task on the UI thread,
 * where one procedure acts on it. Timers and the close request enter the same procedure without
 * passing the socket. Listening begins when the observer is created, but reading begins only with
 * the serve step, which needs the UI loop. Closing joins the reader before its descriptors go, and
 * tasks still queued look the observer up again and do nothing when it is gone.
 */
#include "client/app/message_observer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

#include "client/app/updater_watch.h"
#include "client/common/check.h"
#include "client/common/install_info.h"
#include "client/common/lazy_instance.h"
#include "client/common/shell_trace.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/client_quit.h"
#include "client/finder/cloud_data_operation.h"
#include "platform/ipc/user_socket.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace {

LazyInstance<MessageObserver> g_observer;

// The write end of the pipe that SIGINT and SIGTERM write into; -1 while no
// reader watches them.
std::atomic<int> g_signal_write{-1};

// Runs in signal context, so it does no more than an atomic load and a write, which are both
// allowed there. The pipe does not block: when it is full the byte is lost, but the bytes already
// in it wake the reader all the same.
void OnQuitSignal(int) {
  const int fd = g_signal_write.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
}

constexpr size_t kMaxPeers = 16;
constexpr uintptr_t kUpdaterWatchTimer = 10;

}  // namespace

// The window's message queue: accepts this user's peers, reads their
// datagrams and hands the ones the window takes to `deliver_`.
class ShellMessageReader {
 public:
  using Deliver = std::function<void(const shell_message::Message&)>;

  ShellMessageReader() = default;
  ~ShellMessageReader() { Stop(); }

  bool Listen(std::string* error) {
    if (!server_.listen(shell_message::kSocketFolder,
                        shell_message::kWindowName)) {
      *error = server_.error();
      return false;
    }
    // Another user made the shared folder's name first: the socket is in the
    // user's own home instead, and the file-manager extensions look there.
    if (!server_.note().empty())
      ZLOG_WARNING("the hidden window listens in its fallback folder: " +
                   server_.note());
    return true;
  }
  bool listening() const { return server_.listening(); }
  void SetAllowedUid(uid_t uid) { server_.set_allowed_uid(uid); }

  // Starts the reader thread, watching SIGINT and SIGTERM too.
  bool Start(Deliver deliver) {
    if (thread_.joinable() || !server_.listening())
      return false;
    if (::pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0)
      return false;
    if (::pipe2(signals_, O_CLOEXEC | O_NONBLOCK) != 0) {
      CloseAll(stop_);
      return false;
    }
    deliver_ = std::move(deliver);
    int expected = -1;
    // Only the reader that changes -1 to its own pipe end takes the signals; another one in the
    // process serves without them. The descriptor is stored before the handlers are installed, so
    // the first signal already finds it.
    if (g_signal_write.compare_exchange_strong(expected, signals_[1])) {
      struct sigaction action = {};
      action.sa_handler = OnQuitSignal;
      sigemptyset(&action.sa_mask);
      // SA_RESTART resumes many interrupted system calls elsewhere in the process. poll is not
      // among them, hence the EINTR test in Run.
      action.sa_flags = SA_RESTART;
      ::sigaction(SIGINT, &action, &old_int_);
      ::sigaction(SIGTERM, &action, &old_term_);
      watching_signals_ = true;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // Stops the thread, the signal watch and the socket.
  void Stop() {
    // The thread is joined first because it polls the descriptors closed below and calls
    // `deliver_`. A second pass, as when the destructor follows Close, finds no thread to join and
    // the descriptors at -1.
    if (thread_.joinable()) {
      const char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(stop_[1], &byte, 1);
      thread_.join();
    }
    if (watching_signals_) {
      ::sigaction(SIGINT, &old_int_, nullptr);
      ::sigaction(SIGTERM, &old_term_, nullptr);
      g_signal_write.store(-1);
      watching_signals_ = false;
    }
    CloseAll(stop_);
    CloseAll(signals_);
    server_.close();
  }

 private:
  static void CloseAll(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0)
        ::close(fds[i]);
      fds[i] = -1;
    }
  }

  // Ends when the empty pipe makes read return -1, which needs O_NONBLOCK. Several signals waiting
  // together therefore become one quit message.
  static void Drain(int fd) {
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  }

  void Run() {
    pthread_setname_np(pthread_self(), "ShellMessages");
    std::vector<int> peers;
    std::vector<uint8_t> buffer(shell_message::kMaxDatagram + 1);
    for (;;) {
      // Rebuilt on each pass because peers come and go. Slots 0 to 2 are the stop pipe, the signal
      // pipe and the listening socket; peers start at 3.
      std::vector<pollfd> fds = {{stop_[0], POLLIN, 0},
                                 {signals_[0], POLLIN, 0},
                                 {server_.fd(), POLLIN, 0}};
      for (int p : peers)
        fds.push_back({p, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR)
          continue;
        break;
      }
      if (fds[0].revents)
        break;
      if (fds[1].revents) {
        Drain(signals_[0]);
        shell_message::Message quit;
        quit.message = shell_message::kQuit;
        deliver_(quit);
      }
      // The peers polled are read before new ones are taken: taking one may
      // close the oldest, whose number a new peer can then reuse.
      for (size_t i = 3; i < fds.size(); ++i) {
        if (fds[i].revents && !ReadPeer(fds[i].fd, &buffer)) {
          ::close(fds[i].fd);
          peers.erase(std::find(peers.begin(), peers.end(), fds[i].fd));
        }
      }
      if (fds[2].revents)
        AcceptAll(&peers);
    }
    for (int p : peers)
      ::close(p);
  }

  void AcceptAll(std::vector<int>* peers) {
    for (;;) {
      bool refused = false;
      const int fd = server_.accept_peer(&refused);
      if (fd < 0) {
        if (!refused)
          return;
        ZLOG_WARNING("hidden window: a peer of another user was refused");
        continue;
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      // With 16 peers held, a 17th closes the one accepted first, and whatever that one sent but
      // was not yet read is lost.
      if (peers->size() >= kMaxPeers) {
        ::close(peers->front());
        peers->erase(peers->begin());
      }
      peers->push_back(fd);
    }
  }

  // Reads what the peer sent; false when it is gone.
  bool ReadPeer(int fd, std::vector<uint8_t>* buffer) {
    for (;;) {
      const ssize_t n =
          ::recv(fd, buffer->data(), buffer->size(), MSG_TRUNC | MSG_DONTWAIT);
      if (n == 0)
        return false;
      // An empty queue or an interrupted call keeps the peer, and the next poll reports it again
      // if more is waiting. Other errors drop it.
      if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      shell_message::Message m;
      // MSG_TRUNC makes recv return the full length of a datagram even when it was cut to fit, so
      // n can exceed the buffer. The length is tested first to keep Decode from reading past the
      // end.
      if (static_cast<size_t>(n) > shell_message::kMaxDatagram ||
          !shell_message::Decode(buffer->data(), static_cast<size_t>(n), &m)) {
        ZLOG_WARNING("hidden window: a message of " + std::to_string(n) +
                     " bytes was dropped");
        continue;
      }
      deliver_(m);
    }
  }

  platform::user_socket_server server_;
  int stop_[2] = {-1, -1};
  int signals_[2] = {-1, -1};
  bool watching_signals_ = false;
  struct sigaction old_int_ = {};
  struct sigaction old_term_ = {};
  Deliver deliver_;
  std::thread thread_;
};

// ---- HiddenWindow ----

HiddenWindow::HiddenWindow()
    : reader_(std::make_unique<ShellMessageReader>()) {}

HiddenWindow::~HiddenWindow() {
  Close();
}

bool HiddenWindow::Create() {
  std::string error;
  if (!reader_->Listen(&error)) {
    ZLOG_ERROR("the hidden window cannot listen: " + error);
    return false;
  }
  return true;
}

bool HiddenWindow::listening() const {
  return reader_->listening();
}

// Can run inside WindowProc on the UI thread although it waits for the reader: the reader only
// posts to that thread and does not wait for it.
void HiddenWindow::Close() {
  reader_->Stop();
  timers_.clear();
}

bool HiddenWindow::SetTimer(uintptr_t id, uint64_t period_ms) {
  auto& timer = timers_[id];
  if (!timer)
    timer = std::make_unique<platform::repeating_timer>();
  return timer->start(FROM_HERE_NAMED("HiddenWindow::SetTimer"), period_ms,
                      [id] {
                        shell_message::Message m;
                        m.message = shell_message::kTimer;
                        m.wparam = static_cast<int64_t>(id);
                        if (MessageObserver* o = g_observer.Peek())
                          o->WindowProc(m);
                      });
}

void HiddenWindow::KillTimer(uintptr_t id) {
  timers_.erase(id);
}

// Only queues the request, so a caller that is itself inside WindowProc, such as the updater
// watch, returns before the window is closed.
void HiddenWindow::PostClose() {
  ZembraThread::PostTask(ZembraThread::UI, FROM_HERE_NAMED("PostClose"), [] {
    shell_message::Message m;
    m.message = shell_message::kClose;
    if (MessageObserver* o = g_observer.Peek())
      o->WindowProc(m);
  });
}

// ---- MessageObserver ----

MessageObserver* MessageObserver::GetInstance() {
  MessageObserver* o = g_observer.Get([] { return new MessageObserver(); });
  if (!o->initialized_)
    o->Create();
  return o;
}

void MessageObserver::DeleteInstance() {
  g_observer.Delete();
}

MessageObserver::MessageObserver() = default;

MessageObserver::~MessageObserver() {
  Destroy();
}

void MessageObserver::Create() {
  auto window = std::make_shared<HiddenWindow>();
  if (!window->Create()) {
    ZCHECK_MSG(false, "the hidden message window could not be created");
  }
  window_ = window;
  initialized_ = true;
  // The watch gets weak references, so it neither keeps the window alive nor acts on one that
  // Destroy has released.
  std::weak_ptr<HiddenWindow> weak = window;
  SetUpdaterWatchWindow(
      {[weak] {
         if (auto w = weak.lock())
           w->KillTimer(kUpdaterWatchTimer);
       },
       [weak] {
         if (auto w = weak.lock())
           w->PostClose();
       }});
}

void MessageObserver::Serve() {
  if (!initialized_ || !window_)
    return;
  // Placeholders of cloud items an earlier run left (message 1025 is served
  // from here on).
  CloudDataOperation::RemoveStalePlaceholders();
  // The message is captured by value because the task runs later, when the reader has moved on to
  // another one.
  window_->reader_->Start([](const shell_message::Message& m) {
    ZembraThread::PostTask(ZembraThread::UI,
                           FROM_HERE_NAMED("MessageObserver::WindowProc"), [m] {
                             if (MessageObserver* o = g_observer.Peek())
                               o->WindowProc(m);
                           });
  });
}

void MessageObserver::Destroy() {
  if (!initialized_)
    return;
  if (window_)
    window_->Close();
  window_.reset();
  initialized_ = false;
}

void MessageObserver::SetAllowedUidForTesting(uid_t uid) {
  if (window_)
    window_->reader_->SetAllowedUid(uid);
}

void MessageObserver::ShowRunningClient() {
  UserInfo info;
  ShellStep("UserMgr::GetUserInfo");
  // Read before command 30, so the choice about 29 rests on the state found at the request.
  const bool sync_dir_ready =
      UserMgr::GetUserInfo(&info) && info.sync_dir_ready;
  ShellStep("UserMgr::Command(30, 0, 0)");
  ZLOG_INFO("another start: the account model brings its panels forward");
  UserMgr::Command(30);
  if (sync_dir_ready) {
    ShellStep("UserMgr::Command(29, 0, 0)");
    UserMgr::Command(29);
  }
}

void MessageObserver::WindowProc(const shell_message::Message& m) {
  switch (m.message) {
    case shell_message::kActivate:
      ShowRunningClient();
      break;
    case shell_message::kWatchUpdater:
      WatchUpdaterProgram(static_cast<int>(m.wparam));
      break;
    case shell_message::kTimer:
      // The timer repeats, so it is removed before the watch starts, which gives one round of
      // checks per setting. Other ids do nothing.
      if (m.wparam == static_cast<int64_t>(kUpdaterWatchTimer)) {
        if (window_)
          window_->KillTimer(kUpdaterWatchTimer);
        WatchUpdaterProgram(0);
      }
      break;
    case shell_message::kQuit:
      RequestQuit();
      break;
    case shell_message::kCloudOperation:
      ShellStep("CloudDataOperation::OnShellChange(" + m.path + ", " +
                std::to_string(m.lparam) + ")");
      CloudDataOperation::GetInstance()->OnShellChange(
          platform::utf8_to_utf16(m.path), m.lparam);
      break;
    case shell_message::kClose:
      // `window_` and `initialized_` stay set, so GetInstance does not open a new socket after
      // this; Destroy must come first.
      if (window_)
        window_->Close();
      break;
    default:
      break;
  }
}
