// Typed preferences over a JSON file: registered keys with defaults, typed
// reads and writes, per-key change observers.
//
//   std::unique_ptr<PrefService> prefs = CreatePrefService(path, false);
//   prefs->RegisterIntegerPref("setting.proxy_server_port", 80);
//   int port = prefs->GetInteger("setting.proxy_server_port");
//   prefs->SetInteger("setting.proxy_server_port", 8080);  // written 10 s on
//
// Every key is registered with a default before it is read or written
// (registered_prefs.h). Misuse (an unregistered key, a value of another type
// than the registered one, a second registration) is reported as a failed
// debug check and answered with a neutral result (false, 0, empty text,
// null); nothing is thrown and the stored value stays as it was. A 64-bit
// preference is a string value holding the signed decimal text.
//
// Values read from the file are kept whatever their type: a stored value of
// another type than the registered one is passed over by reads (the default
// is answered) yet makes HasPrefPath true, and it is written back unchanged.
//
// Thread-safety: used only on the thread that created it (the UI thread);
// the file writes run on the FILE thread on a serialized copy.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "client/common/values.h"
#include "client/prefs/pref_store.h"

class DefaultPrefStore;
class NotificationObserver;
class PrefNotifierImpl;
class PrefValueStore;

class PrefService {
 public:
  class Preference {
   public:
    Preference(const PrefService* service, const char* name, Value::Type type);
    const std::string& name() const { return name_; }
    Value::Type GetType() const { return type_; }
    // The effective value: the user value of the registered type, else the
    // default; null (reported) when neither exists.
    const Value* GetValue() const;
    bool IsDefaultValue() const;

   private:
    std::string name_;
    Value::Type type_;
    const PrefService* pref_service_;
  };

  // Loads the user store at once (synchronous) or through a task.
  PrefService(std::shared_ptr<PersistentPrefStore> user_prefs,
              std::shared_ptr<DefaultPrefStore> default_store,
              bool async);
  PrefService(const PrefService&) = delete;
  PrefService& operator=(const PrefService&) = delete;
  virtual ~PrefService();

  virtual void AddPrefObserver(const char* path, NotificationObserver* obs);
  virtual void RemovePrefObserver(const char* path, NotificationObserver* obs);

  void InitFromStorage(bool async);
  // Writes a pending change now (without waiting for the disk).
  void CommitPendingWrite();

  const Preference* FindPreference(const char* path) const;

  void RegisterBooleanPref(const char* path, bool default_value);
  void RegisterIntegerPref(const char* path, int default_value);
  void RegisterStringPref(const char* path, const std::string& default_value);
  void RegisterListPref(const char* path);
  void RegisterDictionaryPref(const char* path);
  void RegisterInt64Pref(const char* path, int64_t default_value);

  bool GetBoolean(const char* path) const;
  int GetInteger(const char* path) const;
  std::string GetString(const char* path) const;
  int64_t GetInt64(const char* path) const;
  const Value* GetDictionary(const char* path) const;
  const Value* GetList(const char* path) const;
  bool HasPrefPath(const char* path) const;

  // Stores a deep copy of `value`.
  void Set(const char* path, const Value& value);
  void SetBoolean(const char* path, bool value);
  void SetInteger(const char* path, int value);
  void SetString(const char* path, const std::string& value);
  void SetInt64(const char* path, int64_t value);
  void ClearPref(const char* path);

  // The user store (tests, and the profile's read-only checks).
  PersistentPrefStore* user_store() const { return user_pref_store_.get(); }

 private:
  friend class Preference;

  void RegisterPreference(const char* path,
                          std::unique_ptr<Value> default_value);
  void SetUserPrefValue(const char* path, std::unique_ptr<Value> new_value);
  const Value* GetPreferenceValue(const char* path, const char* what) const;

  std::unique_ptr<PrefNotifierImpl> pref_notifier_;
  std::unique_ptr<PrefValueStore> pref_value_store_;
  std::shared_ptr<PersistentPrefStore> user_pref_store_;
  std::shared_ptr<DefaultPrefStore> default_store_;

  struct PreferenceLess {
    using is_transparent = void;
    bool operator()(const std::unique_ptr<Preference>& a,
                    const std::unique_ptr<Preference>& b) const {
      return a->name() < b->name();
    }
    bool operator()(const std::unique_ptr<Preference>& a,
                    const std::string& b) const {
      return a->name() < b;
    }
    bool operator()(const std::string& a,
                    const std::unique_ptr<Preference>& b) const {
      return a < b->name();
    }
  };
  mutable std::set<std::unique_ptr<Preference>, PreferenceLess> prefs_;
};

// A PrefService over the JSON file at `path`, its store bound to the FILE
// thread.
std::unique_ptr<PrefService> CreatePrefService(const std::string& path,
                                               bool async);

// How many reads ended with each read error code (the in-process histogram
// "PrefService.ReadError").
int PrefReadErrorCount(int code);
