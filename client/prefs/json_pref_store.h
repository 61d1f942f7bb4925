// The user store of one preference file ("Local State", "Preferences"): its
// values in memory as one JSON object, read when the service is made, written
// back whole through an ImportantFileWriter.
//
// File form: UTF-8 JSON whose top level is an object; a key is split at '.'
// into nested objects ("setting.proxy_server_port" is member
// "proxy_server_port" of object "setting"). Only user values are stored;
// empty objects and arrays are left out; members nobody registered, and
// values of another type than the registered one, are kept and written back.
//
// Reading (codes of PrefReadError):
//   0  parsed, an object             -> the values
//   1  did not parse                 -> moved to "<name>.bad"; empty, writable
//   7  as 1, a ".bad" existed before -> the same (the old ".bad" replaced)
//   2  parsed, not an object         -> empty, read-only: the file stays
//   3, 4, 5  access denied, unreadable, locked -> empty, read-only
//   6  no such file                  -> empty, writable
//   9  no file name                  -> empty, read-only
// A file whose folder is missing reports failed initialization and stays
// writable (its writes then fail and stay pending).
//
// Thread-safety: the PrefService's thread; the asynchronous read runs on the
// FILE thread and hands its result back by a task.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/common/values.h"
#include "client/common/zembra_thread.h"
#include "client/prefs/file_pref_store.h"
#include "client/prefs/pref_store.h"

// Reads a whole file through the file-system layer: 0, or a FileReadCode.
int ReadPrefFile(const std::string& path, std::string* out);

// `path` with its extension replaced by `extension` ("Preferences" ->
// "Preferences.bad", "a/b.json" -> "a/b.bad").
std::string ReplaceExtension(const std::string& path,
                             const std::string& extension);

class JsonPrefStore : public FilePrefStore {
 public:
  JsonPrefStore(std::string path,
                std::shared_ptr<ZembraThread::MessageLoopProxy> file_proxy);
  ~JsonPrefStore() override;

  ReadResult GetValue(const std::string& key,
                      const Value** result) const override;
  bool WritePrefs() override;
  void ScheduleWritePrefs() override {}

  bool SerializeData(std::string* output) override;

  // What a read of the file gives; runs on the reading thread.
  static ReadOutcome ReadFile(const std::string& path);

 private:
  ReadOutcome ReadFileAt(const std::string& path) const override {
    return ReadFile(path);
  }
};
