/*
 * Stands in for the download service in tests: a started task fetches its URL from a loopback
 * server on its own thread, writes the body to its path and posts the outcome through the frame,
 * from where it reaches the advised sinks. A log records calls in order for tests to compare. The
 * service's lock guards its log, tasks, sinks and threads, and each task's lock guards its
 * progress figures. Fetch threads use the frame and its sink through plain pointers, so shut_down
 * has to join them before it withdraws that sink.
 */
#include "update/test/fake_p2sp.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <openssl/ssl.h>

#include "common/com_utility/setter.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/testing/raw_client.h"

namespace update_test {

namespace {

constexpr uint32_t kFetchEnded = 1;
constexpr char kLoopbackPrefix[] = "http://127.0.0.1:";
constexpr char kTlsLoopbackPrefix[] = "https://127.0.0.1:";

// Port and target of "http[s]://127.0.0.1:<port>/<target>" (*tls for
// https); false for any other URL (the fake talks to loopback servers only).
bool loopback_target(const std::string& url,
                     uint16_t* port,
                     std::string* target,
                     bool* tls) {
  *tls = url.rfind(kTlsLoopbackPrefix, 0) == 0;
  if (!*tls && url.rfind(kLoopbackPrefix, 0) != 0)
    return false;
  // sizeof counts the terminating NUL, hence the 1 taken off to land on the first character of the
  // port.
  const size_t start =
      *tls ? sizeof(kTlsLoopbackPrefix) - 1 : sizeof(kLoopbackPrefix) - 1;
  const size_t slash = url.find('/', start);
  if (slash == std::string::npos)
    return false;
  const long p =
      std::strtol(url.substr(start, slash - start).c_str(), nullptr, 10);
  // A port without digits parses as 0 and is refused here together with those out of range.
  if (p <= 0 || p > 65535)
    return false;
  *port = static_cast<uint16_t>(p);
  *target = url.substr(slash);
  return true;
}

// One GET over TLS to the loopback server (the test cloud), whose
// certificate the fake does not check: it stands in for the download
// service, whose own TLS is tested elsewhere.
bool tls_exchange(uint16_t port,
                  const std::string& target,
                  cloud_testing::http_reply& reply) {
  cloud_testing::raw_socket sock =
      cloud_testing::raw_socket::connect_loopback(port);
  if (sock.fd() < 0)
    return false;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
  bool ok = ssl && SSL_set_fd(ssl, sock.fd()) == 1 && SSL_connect(ssl) == 1;
  const std::string request = cloud_testing::request_text("GET", target);
  ok = ok && SSL_write(ssl, request.data(), static_cast<int>(request.size())) ==
                 static_cast<int>(request.size());
  std::string raw;
  char piece[16384];
  // Reads until the connection ends or fails; both stop the loop, and split_reply then judges
  // whatever arrived.
  for (int n = 0; ok && (n = SSL_read(ssl, piece, sizeof(piece))) > 0;)
    raw.append(piece, static_cast<size_t>(n));
  // Both calls accept null, so this one path also cleans up after a failed setup. The socket stays
  // with `sock`, because SSL_set_fd does not take it over.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return ok && cloud_testing::split_reply(raw, reply);
}

}  // namespace

// Hands the fetch threads' posted ends to the service on the frame thread.
class fake_p2sp::frame_sink
    : public platform::com_object_root<IAsynMessageEvents> {
 public:
  explicit frame_sink(fake_p2sp* owner) : owner_(owner) {}
  // After this, a message that still arrives only gives up its task reference and no longer
  // touches the service.
  void cut() { owner_ = nullptr; }
  HRESULT OnMessage(uint32_t id, uintptr_t first, uintptr_t second) override {
    auto* task = reinterpret_cast<fake_task*>(first);
    if (id == kFetchEnded && owner_)
      owner_->fetch_ended(task, static_cast<int32_t>(second));
    // Balances the AddRef begin_fetch made for the message, even when the id is unknown or the
    // owner has been cut off.
    task->Release();
    return S_OK;
  }
  // A message dropped without delivery still owns a task reference, which would leak if it were
  // not released here.
  HRESULT OnMessageDiscarded(uint32_t, uintptr_t first, uintptr_t) override {
    reinterpret_cast<fake_task*>(first)->Release();
    return S_OK;
  }

 private:
  fake_p2sp* owner_;
};

// ---- fake_task

fake_task::fake_task(fake_p2sp* service, std::string url, std::string path)
    : service_(service), url_(std::move(url)), path_(std::move(path)) {}

fake_task::~fake_task() = default;

void fake_task::set_progress(uint64_t present, uint64_t total, int32_t speed) {
  std::lock_guard<std::mutex> hold(lock_);
  present_ = present;
  total_ = total;
  speed_ = speed;
}

HRESULT fake_task::Start() {
  service_->note("start");
  // Set before the fetch begins, so that an early end is not overwritten. Without a frame no fetch
  // runs, and the task stays active until something else ends it.
  active_ = true;
  service_->begin_fetch(this);
  return S_OK;
}

HRESULT fake_task::Stop() {
  return StopAsync();
}

// Does not interrupt a running fetch: the thread looks at the flag once its exchange is over and
// then reports the task as stopped. Until that end is handled the task counts as active, unless
// stops_at_once_ is set.
HRESULT fake_task::StopAsync() {
  service_->note("stop");
  stop_requested_ = true;
  if (stops_at_once_)
    active_ = false;
  return S_OK;
}

HRESULT fake_task::SetFileNameMode(int32_t mode) {
  service_->note("mode " + std::to_string(mode));
  return S_OK;
}

HRESULT fake_task::GetSpeed(int32_t* speed, int32_t* second) {
  std::lock_guard<std::mutex> hold(lock_);
  if (speed)
    *speed = speed_;
  if (second)
    *second = 0;
  return S_OK;
}

HRESULT fake_task::GetInfo(p2sp_task_info_record* info) {
  if (!info)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(lock_);
  info->present_bytes = present_;
  info->file_size = total_;
  return S_OK;
}

// ---- fake_p2sp

fake_p2sp::fake_p2sp(IAsynFrame* frame) : frame_(frame) {
  if (frame_) {
    frame_sink_ = platform::make_com_object<frame_sink>(this);
    frame_->AdviseMessage(frame_sink_.get());
  }
}

fake_p2sp::~fake_p2sp() {
  shut_down();
}

// Waits for running fetches to finish, then detaches from the frame and lets the sinks go. A
// second call, such as the destructor's after an explicit one, finds everything empty and does
// nothing.
void fake_p2sp::shut_down() {
  std::vector<std::thread> fetches;
  {
    std::lock_guard<std::mutex> hold(lock_);
    fetches.swap(fetches_);
  }
  for (std::thread& t : fetches)
    t.join();
  if (frame_sink_) {
    frame_sink_->cut();
    frame_->UnadviseMessage(frame_sink_.get());
    frame_sink_.reset();
  }
  // Declared before the lock guard and so destroyed after it: the last release of a sink then runs
  // with the lock free, and may call back into the service.
  std::vector<platform::com_ptr<IP2spEvents>> sinks;
  std::lock_guard<std::mutex> hold(lock_);
  sinks.swap(sinks_);
}

void fake_p2sp::note(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  log_.push_back(line);
}

std::vector<std::string> fake_p2sp::log() {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}

void fake_p2sp::clear_log() {
  std::lock_guard<std::mutex> hold(lock_);
  log_.clear();
}

std::vector<platform::com_ptr<fake_task>> fake_p2sp::tasks() {
  std::lock_guard<std::mutex> hold(lock_);
  return tasks_;
}

size_t fake_p2sp::sink_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return sinks_.size();
}

// The sinks are called on a copy of the list, without the lock, so a callback may advise, unadvise
// or create tasks. The copy keeps each sink alive, but one unadvised during the loop can still be
// called.
void fake_p2sp::end_task(fake_task* task, int32_t code) {
  task->active_ = false;
  std::vector<platform::com_ptr<IP2spEvents>> sinks;
  {
    std::lock_guard<std::mutex> hold(lock_);
    sinks = sinks_;
  }
  for (auto& s : sinks)
    s->OnTaskEnded(task, code);
}

void fake_p2sp::begin_fetch(fake_task* task) {
  if (!frame_sink_)
    return;
  // Keeps the task alive for as long as the thread runs, even if the caller releases it meanwhile.
  platform::com_ptr<fake_task> held(task);
  IAsynFrame* frame = frame_;
  IAsynMessageEvents* sink = frame_sink_.get();
  std::thread fetch([held, frame, sink] {
    uint16_t port = 0;
    std::string target;
    bool tls = false;
    int32_t code = kP2spTaskFailed;
    cloud_testing::http_reply reply;
    // The steps run in order and the first failure leaves the code at kP2spTaskFailed. Progress is
    // set only once the file is written, so a failed fetch leaves the figures as they were.
    if (loopback_target(held->url(), &port, &target, &tls) &&
        (tls ? tls_exchange(port, target, reply)
             : cloud_testing::http_exchange(port, "GET", target, reply)) &&
        reply.status == 200 &&
        platform::write_file_atomic(held->path(), reply.body)) {
      held->set_progress(reply.body.size(), reply.body.size(), 0);
      code = kP2spTaskCompleted;
    }
    // A stop request outranks the result, so a task can end as stopped although its file is
    // complete.
    if (held->stop_requested())
      code = kP2spTaskStopped;
    fake_task* posted = held.get();
    // This reference travels with the message as a bare integer. Either handler of frame_sink
    // releases it, or the branch below does when posting fails and no handler will run.
    posted->AddRef();
    if (FAILED(frame->PostMessage(sink, kFetchEnded,
                                  reinterpret_cast<uintptr_t>(posted),
                                  static_cast<uintptr_t>(code))))
      posted->Release();
  });
  std::lock_guard<std::mutex> hold(lock_);
  fetches_.push_back(std::move(fetch));
}

void fake_p2sp::fetch_ended(fake_task* task, int32_t code) {
  note("end " + std::to_string(code));
  end_task(task, code);
}

HRESULT fake_p2sp::Advise(IP2spEvents* sink) {
  if (!sink)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(lock_);
  // A sink can be advised once only; a second entry would make it hear every end twice.
  for (auto& s : sinks_)
    if (s.get() == sink)
      return E_UNEXPECTED;
  sinks_.emplace_back(sink);
  // Pushed directly because note() would take the lock already held here, and std::mutex is not
  // recursive.
  log_.push_back("advise");
  return S_OK;
}

HRESULT fake_p2sp::Unadvise(IP2spEvents* sink) {
  // Takes the reference out of the list and, being declared before the guard, drops it only after
  // the lock is released.
  platform::com_ptr<IP2spEvents> gone;
  std::lock_guard<std::mutex> hold(lock_);
  auto it = std::find_if(sinks_.begin(), sinks_.end(),
                         [&](const auto& s) { return s.get() == sink; });
  if (it == sinks_.end())
    return E_UNEXPECTED;
  gone = std::move(*it);
  sinks_.erase(it);
  log_.push_back("unadvise");
  return S_OK;
}

HRESULT fake_p2sp::CreateTask(uint32_t origin_url_length,
                              const char* origin_url,
                              uint32_t,
                              const char*,
                              uint32_t,
                              const char16_t*,
                              uint32_t directory_length,
                              const char16_t* directory,
                              uint32_t file_name_length,
                              const char16_t* file_name,
                              uint32_t,
                              const char*,
                              uint32_t file_size_low,
                              uint32_t file_size_high,
                              IP2spTask** task) {
  if (!task)
    return E_POINTER;
  *task = nullptr;
  const std::string url(origin_url, origin_url_length);
  const std::string folder =
      platform::utf16_to_utf8(std::u16string_view(directory, directory_length));
  const std::string name =
      platform::utf16_to_utf8(std::u16string_view(file_name, file_name_length));
  // The size arrives in two halves: high 1 and low 0 make 4294967296 bytes.
  const uint64_t size =
      (static_cast<uint64_t>(file_size_high) << 32) | file_size_low;
  // Logged before the checks below, so refused attempts show up in the log as well.
  note("create " + url + " " + folder + " " + name + " " +
       std::to_string(size));
  if (FAILED(create_result_))
    return create_result_;
  if (folder.empty())
    return E_INVALIDARG;
  // The folder and the name are joined without a separator, so the folder has to end in one.
  auto made = platform::make_com_object<fake_task>(this, url, folder + name);
  {
    std::lock_guard<std::mutex> hold(lock_);
    tasks_.push_back(made);
  }
  *task = made.get();
  // This reference is the caller's. The list keeps its own, so tests can still inspect a task its
  // user has released.
  made->AddRef();
  return S_OK;
}

HRESULT fake_p2sp::DeleteDownloadFiles(uint32_t path_length,
                                       const char16_t* path) {
  if (!path || path_length == 0)
    return E_INVALIDARG;
  const std::string p =
      platform::utf16_to_utf8(std::u16string_view(path, path_length));
  note("delete " + p);
  // Results are ignored, so files that do not exist are no error.
  for (const std::string& f : {p + ".cfg", p + ".qd", p})
    ::unlink(f.c_str());
  return S_OK;
}

HRESULT fake_p2sp::GetLog(IStringSetter* setter) {
  std::string text;
  // log() returns a copy taken under the lock, so threads may go on adding lines while the text is
  // built.
  for (const std::string& line : log())
    text += line + "\n";
  return setter->Set(static_cast<uint32_t>(text.size()), text.data());
}

}  // namespace update_test
