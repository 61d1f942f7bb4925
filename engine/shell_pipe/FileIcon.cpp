#include "engine/shell_pipe/FileIcon.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "engine/database/engine_constants.h"
#include "engine/database/file_name_filter.h"
#include "platform/fs/file_system.h"
#include "platform/log/log.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr size_t kUserNameMax = 255;

// The tip texts by which the client tells the context-menu commands apart.
const char16_t* command_tip(uint8_t command) {
  switch (command) {
    case shell_command_view_on_web:
      return u"SEETOWEB_9254E336-7415-4e3c-B2A8-C9A8809C4C36";
    case shell_command_get_link:
      return u"GETLINK_9254E336-7415-4e3c-B2A8-C9A8809C4C36";
    case shell_command_file_express:
      return u"FILEEXPRESS_9254E336-7415-4e3c-B2A8-C9A8809C4C36";
    case shell_command_history:
      return u"SEEHISTORY_9254E336-7415-4e3c-B2A8-C9A8809C4C36";
    case shell_command_upload:
      return u"UPLOAD_9254E336-7415-4e3c-B2A8-C9A8809C4C36";
    default:
      return nullptr;
  }
}

bool ascii_iequal(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z')
      x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z')
      y = static_cast<char16_t>(y + 32);
    if (x != y)
      return false;
  }
  return true;
}

std::u16string_view first_component(std::u16string_view rel) {
  const size_t start = rel.find_first_not_of(u'/');
  if (start == std::u16string_view::npos)
    return {};
  const size_t end = rel.find(u'/', start);
  return rel.substr(start,
                    end == std::u16string_view::npos ? end : end - start);
}

std::u16string_view last_component(std::u16string_view rel) {
  while (!rel.empty() && rel.back() == u'/')
    rel.remove_suffix(1);
  const size_t slash = rel.rfind(u'/');
  return slash == std::u16string_view::npos ? rel : rel.substr(slash + 1);
}

// The states of paths the tree does not hold: never synced (the
// extensions' "ignored"), and on disk but not seen yet (a local change on
// its way: "syncing").
constexpr uint32_t kNeverSynced = 0x1C;
constexpr uint32_t kNotSeenYet = 0x08;

// The engine's own folders are never tracked, in whatever letter case, as
// the folder walker leaves them out by name.
bool untracked(std::u16string_view rel) {
  return is_cache_folder_name(first_component(rel)) ||
         ascii_iequal(last_component(rel), share_marker_name);
}

}  // namespace

FileIcon::FileIcon(file_icon_links* links, uid_t allowed_peer)
    : links_(links), allowed_peer_(allowed_peer) {
  EnsureRunning();
}

FileIcon::~FileIcon() {
  stop_and_wait();
}

std::string FileIcon::GetPipeName() {
  std::string_view prefix = engine_pipe_prefix;
  // The name, without the folder part a pipe name has.
  prefix.remove_prefix(prefix.rfind('\\') + 1);
  std::string name(prefix);
  std::string user;
  if (platform::current_user_name(&user))
    name += user.substr(0, kUserNameMax);
  return name;
}

void FileIcon::EnsureRunning() {
  std::lock_guard<std::mutex> g(start_lock_);
  if (started_)
    return;
  started_ = true;
  start();
}

bool FileIcon::WaitUntilListening(uint32_t ms) {
  return listening_.wait(ms) && serving_;
}

void FileIcon::QueuePathStates(
    const std::vector<std::pair<server_path, uint8_t>>& states) {
  bool was_empty;
  {
    std::lock_guard<std::mutex> g(queue_lock_);
    was_empty = incoming_.empty();
    for (const auto& [path, state] : states)
      incoming_.push_back({0, path, state});
  }
  WakeFor(was_empty);
}

void FileIcon::QueuePathState(const server_path& path, uint8_t state) {
  QueuePathStates({{path, state}});
}

void FileIcon::QueuePathRemovals(const std::vector<server_path>& paths) {
  bool was_empty;
  {
    std::lock_guard<std::mutex> g(queue_lock_);
    was_empty = incoming_.empty();
    for (const server_path& path : paths)
      incoming_.push_back({1, path, 0});
  }
  WakeFor(was_empty);
}

void FileIcon::WakeFor(bool was_empty) {
  // The worker takes the whole queue after each wake, so a queue that held
  // items already has a wake of its own waiting: one wake per batch the
  // worker takes, not one per queued path (a start-up scan queues a state
  // for every file).
  if (was_empty)
    wake_.set();
  EnsureRunning();
}

void FileIcon::run() {
  CreatePipeInstances();
  std::vector<pollfd> fds;
  std::vector<short> ready;
  while (!stop_event().try_wait()) {
    fds.assign({{stop_event().fd(), POLLIN, 0},
                {wake_.fd(), POLLIN, 0},
                {serving_ ? server_.fd() : -1, POLLIN, 0}});
    for (const held_connection& h : held_)
      fds.push_back({h.fd, POLLIN, 0});
    int timeout = -1;
    if (!held_.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          held_.front().deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    const int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 || fds[0].revents)
      continue;  // EINTR, or the stop the loop's test sees
    wake_.try_wait();
    // Before any request: what was queued before its client connected.
    TakeQueuedUpdates();
    HandleRequest();
    ready.clear();
    for (size_t i = 3; i < fds.size(); ++i)
      ready.push_back(fds[i].revents);
    ServeHeld(ready);
    if (serving_ && (fds[2].revents & POLLIN))
      ServicePipes();
  }
  for (const held_connection& h : held_)
    ::close(h.fd);
  held_.clear();
  server_.close();
}

void FileIcon::CreatePipeInstances() {
  server_.set_allowed_uid(allowed_peer_);
  serving_ = server_.listen(kSocketFolder, GetPipeName());
  if (!serving_)
    ZLOG_ERROR("file-manager socket not served: " + server_.error());
  listening_.set();
}

void FileIcon::ServeHeld(const std::vector<short>& ready) {
  const auto now = std::chrono::steady_clock::now();
  std::deque<held_connection> kept;
  for (size_t i = 0; i < held_.size(); ++i) {
    const held_connection& h = held_[i];
    if (i < ready.size() && ready[i] != 0) {
      // The request came (or the client went): answered, or the error byte
      // for a connection closed without one, then closed.
      ServeConnection(h.fd);
      ::close(h.fd);
    } else if (h.deadline <= now) {
      ::close(h.fd);  // silent too long
    } else {
      kept.push_back(h);
    }
  }
  held_.swap(kept);
}

void FileIcon::ServicePipes() {
  // Everything waiting now, but no more than the bound in one round: a
  // flood of connections cannot keep the loop from the requests that came.
  for (size_t taken = 0; taken < kMaxHeldConnections; ++taken) {
    bool refused = false;
    const int fd = server_.accept_peer(&refused);
    if (refused) {
      ZLOG_WARNING("file-manager socket: peer of another user refused");
      continue;
    }
    if (fd < 0)
      return;
    if (held_.size() >= kMaxHeldConnections) {
      // The one that had the longest to send its request gives way.
      ::close(held_.front().fd);
      held_.pop_front();
    }
    held_.push_back({fd, std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(kRequestWaitMs)});
  }
}

void FileIcon::TakeQueuedUpdates() {
  if (!work_.empty())
    return;
  std::lock_guard<std::mutex> g(queue_lock_);
  work_.swap(incoming_);
}

void FileIcon::HandleRequest() {
  std::vector<server_path> changed;
  {
    std::lock_guard<std::mutex> g(tree_lock_);
    for (const item& it : work_) {
      if (it.kind == 0) {
        if (root_.SetPathState(it.path.str(), it.state))
          changed.push_back(it.path);
      } else if (it.kind == 1) {
        root_.RemovePath(it.path.str());
      }
    }
  }
  work_.clear();
  if (!changed.empty())
    links_->notify_icon_changed(std::move(changed));
}

void FileIcon::ServeConnection(int fd) {
  std::vector<uint8_t> buffer(kShellPipeMessageMax, 0);
  iovec iov{buffer.data(), buffer.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  const ssize_t got = ::recvmsg(fd, &msg, MSG_DONTWAIT);
  // A failed read, an empty or an over-long message: the error reply.
  size_t size = got > 0 ? static_cast<size_t>(got) : 0;
  if (msg.msg_flags & MSG_TRUNC)
    size = 0;
  const std::vector<uint8_t> reply = DispatchPipeRequest(buffer.data(), size);
  if (reply.empty())
    return;
  const ssize_t sent =
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent != static_cast<ssize_t>(reply.size()) && size > 0 &&
      (buffer[0] == shell_request_path_state ||
       buffer[0] == shell_request_sync_root)) {
    const std::vector<uint8_t> error = encode_error_reply();
    ::send(fd, error.data(), error.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}

std::vector<uint8_t> FileIcon::DispatchPipeRequest(const uint8_t* data,
                                                   size_t size) {
  const shell_pipe_request request = decode_shell_request(data, size);
  std::vector<uint8_t> reply;
  switch (request.kind) {
    case shell_pipe_request::path_state:
      if (!ReplyPathState(request.path, &reply))
        reply = encode_error_reply();
      break;
    case shell_pipe_request::sync_root:
      if (!ReplySyncRoot(&reply))
        reply = encode_error_reply();
      break;
    case shell_pipe_request::account:
      ReplyAccountInfo(&reply);
      break;
    case shell_pipe_request::menu_command:
      CommandHandleShellRequest(request.command, request.path, &reply);
      break;
    case shell_pipe_request::no_op:
    case shell_pipe_request::bad_menu_command:
      break;
    case shell_pipe_request::malformed:
      reply = encode_error_reply();
      break;
  }
  return reply;
}

uint8_t FileIcon::GetPathState(std::u16string_view relative_path) {
  std::lock_guard<std::mutex> g(tree_lock_);
  return root_.GetPathState(relative_path);
}

bool FileIcon::ReplyPathState(const std::u16string& path,
                              std::vector<uint8_t>* out) {
  std::u16string root;
  if (!links_->get_zembra_path(&root) || root.empty())
    return false;
  while (root.size() > 1 && root.back() == u'/')
    root.pop_back();

  // Inside the root only at a component boundary: "/home/u/Sync2" is not
  // inside "/home/u/Sync".
  std::u16string rel;
  bool inside = false;
  if (path == root) {
    rel = u"/";
    inside = true;
  } else if (root == u"/") {
    rel = path;
    inside = !path.empty() && path[0] == u'/';
  } else if (path.size() > root.size() &&
             path.compare(0, root.size(), root) == 0 &&
             path[root.size()] == u'/') {
    rel = path.substr(root.size());
    inside = true;
  }

  uint32_t state = PathStateNode::kUntouched;
  if (inside && untracked(rel)) {
    // The engine's own folders: never synced, and shown so.
    state = kNeverSynced;
  } else if (inside) {
    platform::file_stat st;
    const bool on_disk = platform::current_file_system().stat(
                             platform::utf16_to_utf8(path), &st) == 0;
    const bool is_dir = on_disk && st.is_dir;
    if (!is_dir &&
        !links_->is_ignored_by_selective_sync(server_path(rel), false) &&
        is_ignored_name(last_component(rel))) {
      state = kNeverSynced;
    } else {
      state = GetPathState(rel);
      // On disk but not in the tree: a file or folder the engine has not
      // seen yet (just made, or waiting for the scan). It is on its way
      // to the cloud, not ignored: the state of a local change.
      if (state == PathStateNode::kUntouched && on_disk && rel != u"/")
        state = kNotSeenYet;
    }
  }
  if (state & 1)
    state |= 0x04;
  *out = encode_path_state_reply(state);
  return true;
}

bool FileIcon::ReplySyncRoot(std::vector<uint8_t>* out) {
  std::u16string root;
  if (!links_->get_zembra_path(&root) || root.empty())
    return false;
  *out = encode_sync_root_reply(root);
  return true;
}

void FileIcon::ReplyAccountInfo(std::vector<uint8_t>* out) {
  uint64_t user_id = 0;
  std::string login_text;
  if (!links_->get_account(&user_id, &login_text) || user_id == 0 ||
      login_text.empty())
    return;
  *out = encode_account_reply(user_id, login_text);
}

void FileIcon::CommandHandleShellRequest(uint8_t command,
                                         const std::u16string& path,
                                         std::vector<uint8_t>* out) {
  if (command == shell_command_share_folder) {
    // A path outside the sync folder converts to an empty server path, which
    // the dispatcher's decision refuses.
    server_path server;
    local_to_server_path(local_path(path), &server);
    links_->notify_click_share_dir(std::move(server));
    *out = encode_web_host_reply(links_->web_site_host());
    return;
  }
  if (const char16_t* tip = command_tip(command))
    links_->post_tip(kCommandTipKind, tip, path);
}

}  // namespace engine
