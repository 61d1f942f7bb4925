/*
 * Copies one regular file chunk by chunk on a worker thread. start stores its arguments in the
 * members before launching run, which hands copy's result to notify_result for posting to the sync
 * thread. stop raises an atomic flag that copy checks between chunks, then joins. The flag is not
 * lowered again, so a worker serves one copy.
 */
#include "engine/download/asyn_copy_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/utils/file_ex.h"
#include "engine/core/worker_threads.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr size_t kChunkSize = 1 << 20;

std::mutex g_hook_lock;
std::function<void(CAsynCopyFile*)> g_chunk_hook;  // guarded by g_hook_lock

void run_chunk_hook(CAsynCopyFile* worker) {
  std::function<void(CAsynCopyFile*)> hook;
  {
    // The hook is copied under the lock and called after its release, so a hook that holds the
    // copy up does not block set_chunk_hook_for_testing.
    std::lock_guard<std::mutex> lock(g_hook_lock);
    hook = g_chunk_hook;
  }
  if (hook)
    hook(worker);
}

bool is_absolute(const local_path& path) {
  return !path.empty() && path.str()[0] == u'/';
}

std::string parent_folder(const std::string& path) {
  // "/a/x" gives "/a"; "/x" gives "/", where the plain substring would be empty.
  const size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Opens the source for reading without blocking on a pipe, and only when it
// is a regular file; -1 otherwise.
int open_regular_source(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat st;
  // Checking the open descriptor rather than the path ties the answer to the very file that will
  // be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CAsynCopyFile::CAsynCopyFile() = default;

CAsynCopyFile::~CAsynCopyFile() {
  stop();
}

void CAsynCopyFile::set_chunk_hook_for_testing(
    std::function<void(CAsynCopyFile*)> hook) {
  std::lock_guard<std::mutex> lock(g_hook_lock);
  g_chunk_hook = std::move(hook);
}

bool CAsynCopyFile::start(shared_completion_callback* callback,
                          const local_path& source,
                          const local_path& destination) {
  // A thread that has finished stays joinable until stop joins it, so a completed copy also
  // refuses a second start.
  if (thread_.joinable() || !callback || !is_absolute(source) ||
      !is_absolute(destination) || source == destination ||
      !path_exists(source.str())) {
    return false;
  }
  callback_ = callback;
  source_ = source;
  destination_ = destination;
  thread_ = std::thread([this] { run(); });
  return true;
}

void CAsynCopyFile::stop() {
  stop_.store(true);
  if (thread_.joinable())
    thread_.join();
}

void CAsynCopyFile::run() {
  pthread_setname_np(pthread_self(), "AsynCopyFile");
  notify_result(copy());
}

int CAsynCopyFile::copy() {
  const std::string source = platform::utf16_to_utf8(source_.str());
  const std::string destination = platform::utf16_to_utf8(destination_.str());
  // The copy lands among the user's files: missing folders get the modes
  // the user's umask gives.
  std::error_code made;
  // The error code keeps this from throwing; the directory check below decides, so a folder that
  // already exists passes.
  std::filesystem::create_directories(parent_folder(destination), made);
  if (!platform::is_directory(parent_folder(destination)))
    return kFailed;

  file_ex in;
  const int fd = open_regular_source(source);
  if (fd < 0)
    return kFailed;
  in.attach(fd);

  file_ex out;
  try {
    file_ex created(destination, file_ex::mode_create_new);
    // The descriptor moves to `out` because `created` ends with this block.
    out.attach(created.detach());
  } catch (const file_exception&) {
    return kFailed;  // something has the name already, or no access
  }

  int result = kCopied;
  try {
    std::vector<char> buffer(kChunkSize);
    while (true) {
      run_chunk_hook(this);
      if (stop_.load()) {
        result = kStopped;
        break;
      }
      const size_t n = in.read_some(buffer.data(), buffer.size());
      // Zero means end of file, so an empty source yields an empty destination and kCopied.
      if (n == 0)
        break;
      out.write(buffer.data(), n);
    }
  } catch (const file_exception&) {
    result = kFailed;
  }
  // A stop raised after the loop's last check still counts: the finished destination is removed
  // and kStopped reported.
  if (result == kCopied && stop_.load())
    result = kStopped;
  if (result != kCopied) {
    // Only the file this copy created is removed.
    out.attach(-1);
    platform::remove_file(destination);
  }
  return result;
}

void CAsynCopyFile::notify_result(int result) {
  // The posted task captures its own reference instead of `this`, as the worker may be destroyed
  // before the task runs.
  platform::com_ptr<shared_completion_callback> callback = callback_;
  sync_thread::PostTask(FROM_HERE_NAMED("CAsynCopyFile::notify_result"),
                        [callback, result] { callback->Run(result); });
}

}  // namespace engine
