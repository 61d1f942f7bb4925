// A local socket that only the user who made it can reach: the stand-in for a
// per-user named pipe whose access list names the user alone.
//
// The socket file lives in a private folder: $XDG_RUNTIME_DIR/<folder>, or
// /tmp/<folder>-<uid> when no runtime folder is set. The folder must be a
// real directory (not a link), owned by the effective user, with mode 0700;
// one that is missing is made so, one that exists any other way is refused,
// never repaired. Without a runtime folder anyone may make the name under
// /tmp first: then the folder is <home>/.cache/<folder>-<uid> instead (held
// to the same rules; only the user can make it), on both the serving and the
// connecting side, and the server tells why in note(). Otherwise nothing is
// served. Beside the folder's rights,
// every accepted connection's peer is checked with SO_PEERCRED against the
// user id allowed (the effective user by default).
//
// The socket is SOCK_SEQPACKET: each send arrives as one message, as through
// a pipe in message mode, and a message longer than the reader's buffer is
// seen as truncated rather than split.
//
// The folder is opened once and the socket reached through that open folder
// (/proc/self/fd/N/<name>), so a folder swapped after the check is never used
// and a long runtime path does not hit the 108-byte socket-path limit.
//
//   platform::user_socket_server server;
//   if (!server.listen("zembra", "plexa_pipe...")) log(server.error());
//   int fd = server.accept_peer(&refused);   // -1: nothing to serve
//
// Thread-safety: one object per serving thread; connect_user_socket may be
// called from any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

class user_socket_server {
 public:
  user_socket_server();
  user_socket_server(const user_socket_server&) = delete;
  user_socket_server& operator=(const user_socket_server&) = delete;
  // close().
  ~user_socket_server();

  // Opens (making it when missing) the private folder `folder` and listens on
  // the socket `name` in it, replacing a socket file left there by an earlier
  // run. False, with nothing listening and the reason in error(), when the
  // folder cannot be secured, the name is not a plain file name, or the
  // socket cannot be made.
  bool listen(const std::string& folder, const std::string& name);
  // Stops listening and removes the socket file.
  void close();

  // The listening descriptor (non-blocking; poll it for POLLIN), -1 when not
  // listening.
  int fd() const { return listen_fd_; }
  bool listening() const { return listen_fd_ >= 0; }
  const std::string& error() const { return error_; }
  // After a successful listen: why the folder is the fallback one, else "".
  const std::string& note() const { return note_; }

  // The user whose peers are served; the effective user unless set.
  void set_allowed_uid(uid_t uid) { allowed_uid_ = uid; }

  // Accepts one waiting connection. Answers its descriptor (blocking,
  // close-on-exec; the caller closes it), or -1 when none waits or its peer
  // is not the allowed user: that connection is closed at once and *refused
  // set to true.
  int accept_peer(bool* refused);

 private:
  int dir_fd_ = -1;
  int listen_fd_ = -1;
  std::string name_;
  std::string error_;
  std::string note_;
  uid_t allowed_uid_;
};

// Opens the private folder `folder` (see above) for reading, making it when
// `create`; answers its descriptor or -1 with the reason in *error. When the
// fallback folder was taken, *note (when given) tells why.
int open_private_folder(const std::string& folder,
                        bool create,
                        std::string* error,
                        std::string* note = nullptr);

// Connects to the socket `name` in the private folder `folder`; answers the
// connected descriptor (blocking, close-on-exec) or -1.
int connect_user_socket(const std::string& folder, const std::string& name);

// As connect_user_socket, but waits at most `wait_ms` for room when the
// server's backlog is full (0: not at all, negative: as long as it takes,
// as connect_user_socket does); then answers -1 with *busy set.
// *busy is false for every other failure (no server, no folder, refused).
int connect_user_socket_within(const std::string& folder,
                               const std::string& name,
                               int wait_ms,
                               bool* busy);

// The folder open_private_folder would use, for messages and tests, and the
// one it falls back to without a runtime folder ("" without a home).
std::string private_folder_path(const std::string& folder);
std::string private_fallback_folder_path(const std::string& folder);

// Tests: the shared temporary folder ("/tmp" when empty).
void set_private_folder_tmp_for_testing(const std::string& base);

}  // namespace platform
