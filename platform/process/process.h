// Starting programs and ending our own: the stand-in for process creation,
// the shell's "open" of a document or address, and process snapshots.
//
//   platform::spawn_options o;
//   o.unset_env = {"ZEMBRA_VERSION"};
//   pid_t pid = platform::spawn_process("/opt/z/zembra",
//                                       {"/opt/z/zembra", "--x"}, o, &error);
//
// Programs are started by absolute path with an argument vector (never
// through a shell, never found through PATH), with every descriptor above
// standard error closed in the child except those the caller hands on. A
// child started detached is reaped by this layer (a later spawn or listing
// collects it), so it never lingers as a zombie.
//
// Ending processes is kept to our own: list_own_processes answers only the
// processes of the effective user whose executable lies in a given folder,
// and end_process ends one only if it is still that process (checked through
// a pidfd that pins it, so a recycled process id is never hit).
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct spawn_options {
  std::string working_dir;             // empty: the caller's
  std::vector<std::string> unset_env;  // removed from the child's environment
  // Descriptors the child keeps, as 3, 4, ... in this order; every other
  // descriptor above 2 is closed in the child.
  std::vector<int> keep_fds;
  // The child is reaped by this layer; the caller never waits for it.
  bool detached = true;
};

// Starts the program at `path` (absolute) with `argv` (argv[0] included).
// Answers the child's process id, or -1 with the reason in *error.
pid_t spawn_process(const std::string& path,
                    const std::vector<std::string>& argv,
                    const spawn_options& options,
                    std::string* error);

// Collects detached children that have ended. Called by the functions
// here; callers need not.
void reap_detached_children();

// The desktop's opener ("xdg-open") in the standard program folders, or
// empty when none is installed.
std::string desktop_opener_path();
// Opens an address or a file with the desktop's default application: the
// opener with `target` as its one argument. False (logged) when no opener
// is installed or it cannot be started.
bool open_with_desktop(const std::string& target);

struct own_process {
  pid_t pid = 0;
  std::string executable;  // absolute, links resolved
};

// The running processes of the effective user whose executable file lies
// directly in `folder` (links in `folder` resolved) and whose file name
// equals `name` (ASCII letter case ignored; an empty name matches every
// file). Processes whose executable cannot be read are left out.
std::vector<own_process> list_own_processes(const std::string& folder,
                                            const std::string& name);

// Ends the process at once (SIGKILL) when it is still a process of the
// effective user running `p.executable`. False when it is gone, is another
// process now, or cannot be signalled.
bool end_process(const own_process& p);

}  // namespace platform
