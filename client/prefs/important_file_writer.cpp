/*
 * Delays, merges and retries the writes of one file. ScheduleWrite remembers a source and arms the
 * timer, DoScheduledWrite asks that source for its text, and WriteNow hands the text to the FILE
 * thread. serializer_ doubles as the pending flag, while last_serializer_ outlasts the write so
 * that OnWriteFailed can schedule the same source again. Sources are held as raw pointers and must
 * live as long as the writer may call them.
 */
#include "client/prefs/important_file_writer.h"

#include <atomic>
#include <limits>

#include "client/common/check.h"
#include "platform/base/message_loop.h"
#include "platform/fs/whole_file.h"
#include "platform/log/log.h"

namespace {

std::atomic<int> g_temp_file_failures[6];

void RecordWriteFailure(int code, const std::string& path, const char* text) {
  g_temp_file_failures[code]++;
  platform::log_write(platform::log_level::warning, __FILE__, __LINE__,
                      "failed to write " + path + ": " + text);
}

}  // namespace

ImportantFileWriter::ImportantFileWriter(
    std::string path,
    std::shared_ptr<ZembraThread::MessageLoopProxy> file_proxy)
    : path_(std::move(path)),
      file_proxy_(std::move(file_proxy)),
      alive_(std::make_shared<bool>(true)) {
  if (platform::message_loop* loop = platform::message_loop::current())
    origin_ = loop->task_runner();
}

ImportantFileWriter::~ImportantFileWriter() {
  ZDCHECK(!HasPendingWrite());
}

bool ImportantFileWriter::HasPendingWrite() const {
  return serializer_ != nullptr;
}

int ImportantFileWriter::TempFileFailureCount(int code) {
  return code >= 0 && code <= 5 ? g_temp_file_failures[code].load() : 0;
}

bool ImportantFileWriter::WriteFileAtomically(const std::string& path,
                                              const std::string& data) {
  ZCHECK(data.length() <=
         static_cast<size_t>(std::numeric_limits<int32_t>::max()));
  platform::atomic_write_step failed = platform::atomic_write_step::none;
  if (platform::write_file_atomic(path, data, 0600, &failed))
    return true;
  switch (failed) {
    case platform::atomic_write_step::create_temp:
      RecordWriteFailure(0, path, "could not create temporary file");
      break;
    case platform::atomic_write_step::write:
      RecordWriteFailure(3, path, "error writing");
      break;
    case platform::atomic_write_step::flush_close:
      RecordWriteFailure(2, path, "failed to close temporary file");
      break;
    // A failure that names no step is counted with the rename ones, under code 4.
    case platform::atomic_write_step::rename:
    case platform::atomic_write_step::none:
      RecordWriteFailure(4, path, "could not rename temporary file");
      break;
  }
  return false;
}

void ImportantFileWriter::ScheduleWrite(DataSource* serializer) {
  if (!ZDCHECK(serializer))
    return;
  // The latest source replaces the earlier one without restarting the timer. With changes at 0 s
  // and 7 s, one write at 10 s serializes the state of that moment, both changes included.
  serializer_ = serializer;
  last_serializer_ = serializer;
  if (timer_.is_running())
    return;
  if (!timer_.start(FROM_HERE_NAMED("ImportantFileWriter::ScheduleWrite"),
                    kCommitIntervalMs, [this] { DoScheduledWrite(); })) {
    // No loop on this thread to wait on: nothing would ever write it.
    DoScheduledWrite();
  }
}

void ImportantFileWriter::DoScheduledWrite() {
  if (!ZDCHECK(serializer_))
    return;
  DataSource* source = serializer_;
  // Cleared before serializing, so the writer is already idle when WriteNow runs. A source that
  // fails to serialize leaves nothing pending.
  serializer_ = nullptr;
  timer_.stop();
  std::string data;
  if (source->SerializeData(&data))
    WriteNow(data);
}

void ImportantFileWriter::WriteNow(const std::string& data) {
  if (data.length() >
      static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    ZNOTREACHED("");
    return;
  }
  // This text supersedes a scheduled write, so it must already hold the changes that write was to
  // save.
  if (HasPendingWrite()) {
    timer_.stop();
    serializer_ = nullptr;
  }
  // The task works on copies and uses `this` only back on the origin thread, once the weak pointer
  // shows that the writer still exists. The writer holds the one lasting strong reference, so the
  // pointer expires with it.
  std::weak_ptr<bool> alive = alive_;
  std::shared_ptr<platform::task_runner> origin = origin_;
  const std::string path = path_;
  auto task = [path, data, alive, origin, this] {
    if (WriteFileAtomically(path, data) || !origin)
      return;
    origin->post_task(FROM_HERE_NAMED("ImportantFileWriter::OnWriteFailed"),
                      [alive, this] {
                        if (alive.lock())
                          OnWriteFailed();
                      });
  };
  if (file_proxy_ &&
      file_proxy_->PostTask(FROM_HERE_NAMED("ImportantFileWriter::WriteNow"),
                            task)) {
    return;
  }
  ZNOTREACHED("");
  if (!WriteFileAtomically(path_, data) && origin_)
    OnWriteFailed();
}

// After WriteNow calls alone there is no source to ask, so nothing is retried. A newer pending
// write already covers the failed one.
void ImportantFileWriter::OnWriteFailed() {
  // Kept pending: the source serializes anew at the next commit, when the
  // timer fires, or when the owner ends.
  if (!last_serializer_ || HasPendingWrite())
    return;
  serializer_ = last_serializer_;
  timer_.start(FROM_HERE_NAMED("ImportantFileWriter::ScheduleWrite"),
               kCommitIntervalMs, [this] { DoScheduledWrite(); });
}
