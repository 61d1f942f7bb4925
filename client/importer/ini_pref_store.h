// A preference store over one file in the old settings format
// (ini_file_format.h), with the store interface of the JSON file store, so
// that the settings import reads, edits and rewrites old files the way it
// handles JSON preferences.
//
// Keys are entry names ("config-nickname"); GetValue answers the entry's
// "value" member, GetMutableValue the entry itself. Read results are those of
// the JSON store (json_pref_store.h): a parse error of the format reads as 2
// (not an object) and makes the store read-only, a missing file as 6.
// WritePrefs writes at once, atomically (0600, flushed before the rename).
//
// Thread-safety: the thread that made it; only ReadPrefsAsync's file read
// runs on the FILE thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/common/zembra_thread.h"
#include "client/prefs/file_pref_store.h"
#include "client/prefs/pref_store.h"

class IniPrefStore : public FilePrefStore {
 public:
  IniPrefStore(std::string path,
               std::shared_ptr<ZembraThread::MessageLoopProxy> file_proxy);
  ~IniPrefStore() override;

  ReadResult GetValue(const std::string& key,
                      const Value** result) const override;
  bool WritePrefs() override;
  void ScheduleWritePrefs() override;

  bool SerializeData(std::string* output) override;

 private:
  ReadOutcome ReadFileAt(const std::string& path) const override;
};

// A write-only JSON preference file: filled in memory, written once.
class JsonPrefWriter {
 public:
  explicit JsonPrefWriter(std::string path);
  virtual ~JsonPrefWriter();
  // Takes the value; an equal one under the dotted path is dropped.
  virtual void SetValue(const std::string& name, std::unique_ptr<Value> value);
  // False when the JSON text cannot be made; write failures are logged.
  virtual bool Write();

  const std::string& path() const { return path_; }
  const Value& root() const { return *root_; }
  // True once Write() put the file on disk.
  bool written() const { return written_; }

 private:
  const std::string path_;
  std::unique_ptr<Value> root_;
  bool written_ = false;
};
