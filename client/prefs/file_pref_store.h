// The common part of the stores that keep one file's values in memory: the
// JSON preference file (json_pref_store.h) and the old settings format
// (client/importer/ini_pref_store.h).
//
// It keeps the values as one dictionary, the observers, the read-only and
// initialized flags and the writer, and reads the file, at once or on the
// FILE thread, turning the outcome into the store's state:
//
//   0          the values read
//   1, 6, 7    empty, writable (the next write makes a fresh file)
//   2-5, 9     empty, read-only (the file is never written)
//   folder missing: initialization reported as failed; empty, writable
//
// A derived store says how its file reads (ReadFileAt), how a key finds its
// value (GetValue), how it serializes, and whether a change schedules a
// write. Its destructor commits a pending write (the base cannot: the data
// source is gone by then).
//
// Thread-safety: the thread that made it; only an asynchronous read runs on
// the FILE thread, and its result comes back by a task.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/common/values.h"
#include "client/common/zembra_thread.h"
#include "client/prefs/important_file_writer.h"
#include "client/prefs/pref_store.h"

class FilePrefStore : public PersistentPrefStore,
                      public ImportantFileWriter::DataSource,
                      public std::enable_shared_from_this<FilePrefStore> {
 public:
  struct ReadOutcome {
    std::unique_ptr<Value> value;
    PrefReadError error = PREF_READ_ERROR_NONE;
    bool no_dir = false;
  };

  FilePrefStore(std::string path,
                std::shared_ptr<ZembraThread::MessageLoopProxy> file_proxy,
                bool write_on_change);
  ~FilePrefStore() override;

  void AddObserver(PrefStore::Observer* observer) override;
  void RemoveObserver(PrefStore::Observer* observer) override;
  bool IsInitializationComplete() const override { return initialized_; }
  ReadResult GetMutableValue(const std::string& key, Value** result) override;
  void ReportValueChanged(const std::string& key) override;
  void SetValue(const std::string& key, std::unique_ptr<Value> value) override;
  void SetValueSilently(const std::string& key,
                        std::unique_ptr<Value> value) override;
  void RemoveValue(const std::string& key) override;
  bool ReadOnly() const override { return read_only_; }
  PrefReadError ReadPrefs() override;
  void ReadPrefsAsync(ReadErrorDelegate* error_delegate) override;
  void CommitPendingWrite() override;

  const std::string& path() const { return path_; }
  ImportantFileWriter& writer() { return writer_; }

 protected:
  // Reads and maps the file at `path`; runs on the reading thread.
  virtual ReadOutcome ReadFileAt(const std::string& path) const = 0;

  const Value& prefs() const { return *prefs_; }

 private:
  void OnFileRead(ReadOutcome outcome);
  void TellObservers(bool succeeded);

  const std::string path_;
  std::shared_ptr<ZembraThread::MessageLoopProxy> file_proxy_;
  const bool write_on_change_;  // a change schedules a write
  std::unique_ptr<Value> prefs_;
  bool read_only_ = false;
  ImportantFileWriter writer_;
  std::vector<PrefStore::Observer*> observers_;
  std::unique_ptr<ReadErrorDelegate> error_delegate_;
  bool initialized_ = false;
};

// The folder part of a path ("." when it has none).
std::string FolderOfPath(const std::string& path);
