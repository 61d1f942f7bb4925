// The layering of the user store over the default store, and the notifier
// that tells per-key observers about changes.
//
// PrefValueStore looks a key up in the user store, then in the default
// store, taking the first value of the wanted type: a user value of another
// type never hides the default. A change reported by a store reaches the
// notifier only when no store of higher precedence holds the key, so a
// default registered after a user value was read tells nobody.
//
// PrefNotifierImpl keeps per-key lists of observers (client/common/
// notification_service.h) and calls them synchronously with
// NOTIFICATION_PREF_CHANGED (source: the PrefService, details: the key text);
// the completion of loading goes through the thread's notification service
// as NOTIFICATION_PREF_INITIALIZATION_COMPLETED (details: a bool).
//
// Thread-safety: the PrefService's thread only.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/common/values.h"
#include "client/prefs/pref_store.h"

class NotificationObserver;
class PrefService;

class PrefNotifier {
 public:
  virtual ~PrefNotifier() = default;
  virtual void OnPreferenceChanged(const std::string& key) = 0;
  virtual void OnInitializationCompleted(bool succeeded) = 0;
};

class PrefNotifierImpl : public PrefNotifier {
 public:
  explicit PrefNotifierImpl(PrefService* service);
  ~PrefNotifierImpl() override;

  void AddPrefObserver(const std::string& key, NotificationObserver* obs);
  void RemovePrefObserver(const std::string& key, NotificationObserver* obs);

  void OnPreferenceChanged(const std::string& key) override;
  void OnInitializationCompleted(bool succeeded) override;
  virtual void FireObservers(const std::string& key);

 private:
  // Entries removed during a delivery are cleared and dropped after it.
  struct ObserverList {
    std::vector<NotificationObserver*> observers;
    int notify_depth = 0;
  };

  PrefService* const pref_service_;
  std::unordered_map<std::string, std::unique_ptr<ObserverList>> observers_;
};

class PrefValueStore {
 public:
  enum PrefStoreType {
    INVALID_STORE = -1,
    USER_STORE = 0,
    DEFAULT_STORE = 1,
    PREF_STORE_TYPE_MAX = DEFAULT_STORE,
  };

  PrefValueStore(std::shared_ptr<PrefStore> user_prefs,
                 std::shared_ptr<PrefStore> default_prefs,
                 PrefNotifier* notifier);
  virtual ~PrefValueStore();

  // The first value of `type` in precedence order.
  bool GetValue(const std::string& key,
                Value::Type type,
                const Value** out) const;
  // The first store holding any value for the key, whatever its type.
  PrefStoreType ControllingStore(const std::string& key) const;
  bool ValueComesFromDefault(const std::string& key) const {
    return ControllingStore(key) == DEFAULT_STORE;
  }

 private:
  class PrefStoreKeeper : public PrefStore::Observer {
   public:
    PrefStoreKeeper() = default;
    ~PrefStoreKeeper() override;
    void Initialize(PrefValueStore* store,
                    std::shared_ptr<PrefStore> pref_store,
                    PrefStoreType type);
    PrefStore* store() const { return pref_store_.get(); }

   private:
    void OnPrefValueChanged(const std::string& key) override;
    void OnInitializationCompleted(bool succeeded) override;

    PrefValueStore* pref_value_store_ = nullptr;
    std::shared_ptr<PrefStore> pref_store_;
    PrefStoreType type_ = INVALID_STORE;
  };

  bool GetValueFromStore(const std::string& key,
                         PrefStoreType type,
                         const Value** out) const;
  void OnPrefValueChanged(PrefStoreType type, const std::string& key);
  void OnInitializationCompleted(PrefStoreType type, bool succeeded);
  void CheckInitializationCompleted();

  PrefStoreKeeper pref_stores_[PREF_STORE_TYPE_MAX + 1];
  PrefNotifier* notifier_;
  bool initialization_failed_ = false;
  bool initialization_announced_ = false;
};

// Remembers per-key observers added through it and removes them when it goes.
class PrefChangeRegistrar {
 public:
  PrefChangeRegistrar();
  virtual ~PrefChangeRegistrar();

  void Init(PrefService* service);
  void Add(const std::string& key, NotificationObserver* obs);
  void Remove(const std::string& key, NotificationObserver* obs);
  void RemoveAll();
  bool IsEmpty() const { return observers_.empty(); }

 private:
  PrefService* service_ = nullptr;
  std::set<std::pair<std::string, NotificationObserver*>> observers_;
};
