/*
 * Turns a file read into in-memory state, and changes into notifications and scheduled writes.
 * Given a path, ReadPrefs and ReadPrefsAsync both end in OnFileRead, which sets the flags, swaps
 * in the new dictionary and tells the delegate and the observers. SetValue and RemoveValue go
 * through ReportValueChanged, which schedules the write when the store was built to do so;
 * SetValueSilently schedules it without telling observers.
 */
#include "client/prefs/file_pref_store.h"

#include <algorithm>

#include "client/common/check.h"
#include "platform/base/message_loop.h"

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// `file_proxy` is copied into file_proxy_, not moved, because writer_ is built from it afterwards.
// path_ must stay declared before writer_, which reads it.
FilePrefStore::FilePrefStore(
    std::string path,
    std::shared_ptr<ZembraThread::MessageLoopProxy> file_proxy,
    bool write_on_change)
    : path_(std::move(path)),
      file_proxy_(file_proxy),
      write_on_change_(write_on_change),
      prefs_(Value::CreateDictionary()),
      writer_(path_, file_proxy) {}

FilePrefStore::~FilePrefStore() = default;

void FilePrefStore::AddObserver(PrefStore::Observer* observer) {
  observers_.push_back(observer);
}

void FilePrefStore::RemoveObserver(PrefStore::Observer* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer),
                   observers_.end());
}

// Walks a copy of the list, so an observer may add or remove observers inside its callback. One
// removed midway still gets this call.
void FilePrefStore::TellObservers(bool succeeded) {
  const std::vector<PrefStore::Observer*> observers = observers_;
  for (PrefStore::Observer* o : observers)
    o->OnInitializationCompleted(succeeded);
}

// A change made through the returned pointer goes unnoticed until the caller uses
// ReportValueChanged.
ReadResult FilePrefStore::GetMutableValue(const std::string& key,
                                          Value** result) {
  return prefs_->GetMutablePath(key, result) ? READ_OK : READ_NO_VALUE;
}

void FilePrefStore::ReportValueChanged(const std::string& key) {
  const std::vector<PrefStore::Observer*> observers = observers_;
  for (PrefStore::Observer* o : observers)
    o->OnPrefValueChanged(key);
  if (write_on_change_ && !read_only_)
    writer_.ScheduleWrite(this);
}

void FilePrefStore::SetValue(const std::string& key,
                             std::unique_ptr<Value> value) {
  if (!ZDCHECK(value))
    return;
  const Value* old_value = nullptr;
  // An equal value ends here, with no notification and no write.
  if (prefs_->GetPath(key, &old_value) && value->Equals(old_value))
    return;
  prefs_->SetPath(key, std::move(value));
  ReportValueChanged(key);
}

void FilePrefStore::SetValueSilently(const std::string& key,
                                     std::unique_ptr<Value> value) {
  if (!ZDCHECK(value))
    return;
  const Value* old_value = nullptr;
  if (prefs_->GetPath(key, &old_value) && value->Equals(old_value))
    return;
  prefs_->SetPath(key, std::move(value));
  if (write_on_change_ && !read_only_)
    writer_.ScheduleWrite(this);
}

void FilePrefStore::RemoveValue(const std::string& key) {
  if (prefs_->RemovePath(key))
    ReportValueChanged(key);
}

PrefReadError FilePrefStore::ReadPrefs() {
  if (path_.empty()) {
    initialized_ = true;
    read_only_ = true;
    if (error_delegate_)
      error_delegate_->OnError(PREF_READ_ERROR_FILE_NOT_SPECIFIED);
    // An empty path still completes initialization, as an empty read-only store, hence true.
    TellObservers(true);
    return PREF_READ_ERROR_FILE_NOT_SPECIFIED;
  }
  ReadOutcome outcome = ReadFileAt(path_);
  const PrefReadError error = outcome.error;
  OnFileRead(std::move(outcome));
  return error;
}

void FilePrefStore::ReadPrefsAsync(ReadErrorDelegate* error_delegate) {
  initialized_ = false;
  // The store owns the delegate from here on; one from an earlier call is deleted.
  error_delegate_.reset(error_delegate);
  platform::message_loop* loop = platform::message_loop::current();
  if (path_.empty() || !loop || !file_proxy_) {
    ReadPrefs();
    return;
  }
  // The read runs on FILE and reports back on this thread; the store lives
  // until the report ran (or was dropped with the loop).
  std::shared_ptr<FilePrefStore> self = shared_from_this();
  std::shared_ptr<platform::task_runner> origin = loop->task_runner();
  const std::string path = path_;
  const bool posted = file_proxy_->PostTask(
      FROM_HERE_NAMED("`anonymous-namespace'::FileThreadDeserializer::Start"),
      [self, origin, path] {
        ZDCHECK(ZembraThread::CurrentlyOn(ZembraThread::FILE));
        // Held by a shared_ptr so that the reporting lambda stays copyable; ReadOutcome owns a
        // unique_ptr and cannot be copied.
        auto outcome = std::make_shared<ReadOutcome>(self->ReadFileAt(path));
        origin->post_task(
            FROM_HERE_NAMED("`anonymous-namespace'::FileThreadDeserializer::"
                            "ReadFileAndReport"),
            [self, outcome] { self->OnFileRead(std::move(*outcome)); });
      });
  if (!posted)
    ReadPrefs();
}

void FilePrefStore::OnFileRead(ReadOutcome outcome) {
  initialized_ = true;
  // A missing folder wins over the error code: the delegate is not told and read_only_ keeps its
  // value.
  if (outcome.no_dir) {
    TellObservers(false);
    return;
  }
  switch (outcome.error) {
    case PREF_READ_ERROR_NONE:
      // Pointers into the old dictionary, such as those from GetMutableValue, are invalid after
      // this. The error cases below keep the old dictionary, which on a first read is normally the
      // empty one from the constructor.
      prefs_ = std::move(outcome.value);
      break;
    case PREF_READ_ERROR_JSON_PARSE:
    case PREF_READ_ERROR_NO_FILE:
    case PREF_READ_ERROR_JSON_REPEAT:
      break;
    case PREF_READ_ERROR_JSON_TYPE:
    case PREF_READ_ERROR_ACCESS_DENIED:
    case PREF_READ_ERROR_FILE_OTHER:
    case PREF_READ_ERROR_FILE_LOCKED:
    case PREF_READ_ERROR_FILE_NOT_SPECIFIED:
      read_only_ = true;
      break;
    default:
      ZNOTREACHED("Unknown error: " + std::to_string(outcome.error));
  }
  if (error_delegate_ && outcome.error != PREF_READ_ERROR_NONE)
    error_delegate_->OnError(outcome.error);
  TellObservers(true);
}

// DoScheduledWrite expects a pending source, hence the first test. The write is normally posted to
// the FILE thread, so the file may not be on disk on return.
void FilePrefStore::CommitPendingWrite() {
  if (writer_.HasPendingWrite() && !read_only_)
    writer_.DoScheduledWrite();
}
