// The preference store interfaces, the map of values they keep, and the
// store of registered defaults.
//
// A PrefService (pref_service.h) reads a key from the user store first, then
// from the default store (pref_value_store.h). The writable user stores are
// the JSON file store (json_pref_store.h) and the old-format INI store of the
// settings import (client/importer/ini_pref_store.h); both implement
// PersistentPrefStore.
//
// Stores are shared (std::shared_ptr); the last owner's release deletes the
// store, and a persistent store writes a pending change when it goes.
//
// Thread-safety: a store is used on the thread of its PrefService (the UI
// thread); only the file reads and writes it hands to the FILE thread run
// elsewhere, on copies.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/common/values.h"

// Result of a store lookup.
enum ReadResult {
  READ_OK = 0,           // value found
  READ_USE_DEFAULT = 1,  // the store defers to the default store
  READ_NO_VALUE = 2,     // no value
};

// Result of reading a store's file.
enum PrefReadError {
  PREF_READ_ERROR_NONE = 0,
  PREF_READ_ERROR_JSON_PARSE = 1,  // did not parse
  PREF_READ_ERROR_JSON_TYPE = 2,   // top level was not an object
  PREF_READ_ERROR_ACCESS_DENIED = 3,
  PREF_READ_ERROR_FILE_OTHER = 4,
  PREF_READ_ERROR_FILE_LOCKED = 5,
  PREF_READ_ERROR_NO_FILE = 6,
  PREF_READ_ERROR_JSON_REPEAT = 7,  // did not parse, a ".bad" copy existed
  PREF_READ_ERROR_OTHER = 8,        // never produced
  PREF_READ_ERROR_FILE_NOT_SPECIFIED = 9,
};

// The codes of the whole-file readers (file access failures).
enum FileReadCode {
  FILE_READ_ACCESS_DENIED = 1000,
  FILE_READ_CANNOT_READ = 1001,
  FILE_READ_LOCKED = 1002,
  FILE_READ_NO_SUCH_FILE = 1003,
};

class PrefStore {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnPrefValueChanged(const std::string& key) = 0;
    virtual void OnInitializationCompleted(bool succeeded) = 0;
  };

  virtual void AddObserver(Observer*) {}
  virtual void RemoveObserver(Observer*) {}
  virtual bool IsInitializationComplete() const { return true; }
  // The value under `key` into *result (when given) with READ_OK; the
  // store keeps owning it.
  virtual ReadResult GetValue(const std::string& key,
                              const Value** result) const = 0;
  virtual ~PrefStore() = default;
};

class PersistentPrefStore : public PrefStore {
 public:
  // Told the read result of an asynchronous read when it is not 0.
  class ReadErrorDelegate {
   public:
    virtual ~ReadErrorDelegate() = default;
    virtual void OnError(PrefReadError error) = 0;
  };

  virtual ReadResult GetMutableValue(const std::string& key,
                                     Value** result) = 0;
  // Tells the observers and schedules a write.
  virtual void ReportValueChanged(const std::string& key) = 0;
  // Takes the value; an equal one is dropped, otherwise stored and reported.
  virtual void SetValue(const std::string& key,
                        std::unique_ptr<Value> value) = 0;
  // The same without telling observers.
  virtual void SetValueSilently(const std::string& key,
                                std::unique_ptr<Value> value) = 0;
  virtual void RemoveValue(const std::string& key) = 0;
  virtual bool ReadOnly() const = 0;
  // Reads the file on the calling thread.
  virtual PrefReadError ReadPrefs() = 0;
  // Reads on the FILE thread; the store owns the delegate (may be null).
  virtual void ReadPrefsAsync(ReadErrorDelegate* error_delegate) = 0;
  virtual bool WritePrefs() = 0;
  virtual void ScheduleWritePrefs() = 0;
  virtual void CommitPendingWrite() = 0;
};

// Key text to owned value, in byte order of the keys.
class PrefValueMap {
 public:
  virtual ~PrefValueMap();
  bool GetValue(const std::string& key, const Value** value) const;
  // True when the map changed (a new key, or a value not equal to the old).
  bool SetValue(const std::string& key, std::unique_ptr<Value> value);
  void Clear();

 private:
  std::map<std::string, std::unique_ptr<Value>> prefs_;
};

// The registered defaults. Complete from construction.
class DefaultPrefStore : public PrefStore {
 public:
  DefaultPrefStore();
  ~DefaultPrefStore() override;

  void AddObserver(Observer* observer) override;
  void RemoveObserver(Observer* observer) override;
  ReadResult GetValue(const std::string& key,
                      const Value** result) const override;

  // Stores the default of a key that has none yet (a second one stops the
  // process: registration filters duplicates before this point).
  void SetDefaultValue(const std::string& key, std::unique_ptr<Value> value);
  // The type of the key's default, TYPE_NULL when none.
  Value::Type GetType(const std::string& key) const;

 private:
  PrefValueMap prefs_;
  std::vector<Observer*> observers_;
};
