// FileIcon: the engine's server for the file-manager extensions, and the
// overlay-state tree it answers them from.
//
// The extensions (overlay icons, context menu) and the client's file-state
// reader connect to a local socket of this user's only (platform/ipc/
// user_socket.h: $XDG_RUNTIME_DIR/zembra/<GetPipeName()>) and send one
// request per connection (shell_pipe_protocol.h): the overlay state of a
// local path, the sync root, the signed-in account, a no-op, or a
// context-menu command, which becomes a notice to the sync thread. Peers of
// another user are closed unanswered; when the socket cannot be secured the
// server does not serve at all (the queued states are still applied).
//
// The dispatcher queues overlay states (and removals) of server paths from
// any thread; the worker applies them to the tree (PathStateNode) in
// batches, each batch's set paths going to notify_icon_changed. Every state
// queued before a client connects is applied before that client's request
// is answered. Connections are accepted as they come and held until their
// request arrives (at most kRequestWaitMs, at most kMaxHeldConnections at
// once), so clients that connect and stay silent never keep another from
// being served.
//
//   FileIcon icons(&links);               // the worker starts
//   icons.QueuePathState(server_path(u"/a/b.txt"), 0x08);
//
// Thread-safety: the Queue* members and GetPathState may be called from any
// thread (they take the queue lock or the tree lock). The worker thread
// alone serves the socket and changes the tree. Construction and destruction
// belong to the owner's thread (the sync thread); destruction stops the worker
// and waits for it, dropping what is still queued.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/utils/thread.h"
#include "engine/database/sync_path.h"
#include "engine/shell_pipe/PathStateNode.h"
#include "engine/shell_pipe/file_icon_links.h"
#include "engine/shell_pipe/shell_pipe_protocol.h"
#include "platform/ipc/user_socket.h"
#include "platform/sync/event.h"

namespace engine {

class FileIcon : public thread {
 public:
  // The folder of the socket in the user's runtime folder.
  static constexpr char kSocketFolder[] = "zembra";
  // The tip kind of the context-menu commands passed to the client.
  static constexpr int32_t kCommandTipKind = 17;
  // How long an accepted connection may take to send its request, and how
  // many connections waiting for theirs are held at most: past that, the
  // one held longest is closed to take the next.
  static constexpr int kRequestWaitMs = 2000;
  static constexpr size_t kMaxHeldConnections = 32;

  // Starts the worker. `links` must outlive the object. Only peers of
  // `allowed_peer` (the effective user by default) are served.
  explicit FileIcon(file_icon_links* links, uid_t allowed_peer = geteuid());
  ~FileIcon() override;

  // The socket's name: the engine's pipe name followed by the user name
  // (nothing appended when it cannot be read).
  static std::string GetPipeName();

  void QueuePathStates(
      const std::vector<std::pair<server_path, uint8_t>>& states);
  void QueuePathState(const server_path& path, uint8_t state);
  void QueuePathRemovals(const std::vector<server_path>& paths);
  // The state of a path relative to the sync root ("/a/b.txt") as the tree
  // holds it; states still queued are not in it yet.
  uint8_t GetPathState(std::u16string_view relative_path);
  // Starts the worker when it never was.
  void EnsureRunning();

  // Waits (at most `ms`) until the worker has set up its socket; answers
  // whether it serves.
  bool WaitUntilListening(uint32_t ms);

 private:
  // Wakes the worker for what was just queued (see the .cpp).
  void WakeFor(bool was_empty);
  struct item {
    int32_t kind;  // 0 set the state, 1 remove the path
    server_path path;
    uint8_t state;
  };

  // A connection accepted and waiting for its request.
  struct held_connection {
    int fd;
    std::chrono::steady_clock::time_point deadline;
  };

  void run() override;
  // Listens on the user's socket; serving_ says whether it could.
  void CreatePipeInstances();
  // Accepts the waiting connections (holding at most kMaxHeldConnections,
  // the oldest closed to make room).
  void ServicePipes();
  // Serves the held connections whose request came (`ready`: their poll
  // results, in held_ order) and closes those past their time.
  void ServeHeld(const std::vector<short>& ready);
  void TakeQueuedUpdates();
  void HandleRequest();
  void ServeConnection(int fd);
  // The reply to one request; empty for no reply.
  std::vector<uint8_t> DispatchPipeRequest(const uint8_t* data, size_t size);
  bool ReplyPathState(const std::u16string& path, std::vector<uint8_t>* out);
  bool ReplySyncRoot(std::vector<uint8_t>* out);
  void ReplyAccountInfo(std::vector<uint8_t>* out);
  void CommandHandleShellRequest(uint8_t command,
                                 const std::u16string& path,
                                 std::vector<uint8_t>* out);

  file_icon_links* const links_;
  const uid_t allowed_peer_;
  std::mutex start_lock_;
  bool started_ = false;  // guarded by start_lock_

  std::mutex queue_lock_;
  std::vector<item> incoming_;  // guarded by queue_lock_
  platform::event wake_{platform::event::auto_reset};

  // Worker thread only.
  std::vector<item> work_;
  // Changed by the worker; read by the worker and GetPathState. Folding a
  // folder's counters on a read writes too, so every access locks.
  std::mutex tree_lock_;
  PathStateNode root_;  // guarded by tree_lock_
  platform::user_socket_server server_;
  std::deque<held_connection> held_;  // oldest first

  platform::event listening_{platform::event::manual_reset};
  bool serving_ = false;  // written before listening_ is set
};

}  // namespace engine
