/*
 * Resolves a key across the user and default stores and tells per-key observers when the effective
 * value may have changed. Each PrefStoreKeeper subscribes to one store and forwards its reports,
 * tagged with the store's rank, to PrefValueStore, which drops those hidden by a higher store and
 * hands the rest to the PrefNotifier. PrefNotifierImpl then calls the observers of that key in the
 * order they were added. PrefChangeRegistrar works on the client side, undoing on destruction the
 * additions still outstanding.
 */
#include "client/prefs/pref_value_store.h"

#include <algorithm>

#include "client/common/check.h"
#include "client/common/notification_service.h"
#include "client/prefs/pref_service.h"

// ---- PrefNotifierImpl ----

PrefNotifierImpl::PrefNotifierImpl(PrefService* service)
    : pref_service_(service) {}

PrefNotifierImpl::~PrefNotifierImpl() {
  observers_.clear();
}

void PrefNotifierImpl::AddPrefObserver(const std::string& key,
                                       NotificationObserver* obs) {
  std::unique_ptr<ObserverList>& list = observers_[key];
  if (!list)
    list = std::make_unique<ObserverList>();
  // Entries cleared during a delivery are null and match no observer, so one removed inside a
  // callback can be added again at once, at the end of the list.
  for (NotificationObserver* existing_obs : list->observers) {
    if (!ZDCHECK_MSG(existing_obs != obs, key + " observer already registered"))
      return;
  }
  list->observers.push_back(obs);
}

void PrefNotifierImpl::RemovePrefObserver(const std::string& key,
                                          NotificationObserver* obs) {
  auto it = observers_.find(key);
  if (it == observers_.end())
    return;
  ObserverList& list = *it->second;
  auto found = std::find(list.observers.begin(), list.observers.end(), obs);
  if (found == list.observers.end())
    return;
  // Erasing during a delivery would shift later entries under the index in FireObservers: with A,
  // B, C and A removing itself at index 0, B would move to 0 and the loop would go on to C.
  // Clearing the slot keeps the positions.
  if (list.notify_depth > 0)
    *found = nullptr;
  else
    list.observers.erase(found);
}

void PrefNotifierImpl::OnPreferenceChanged(const std::string& key) {
  FireObservers(key);
}

void PrefNotifierImpl::OnInitializationCompleted(bool succeeded) {
  if (NotificationServiceImpl* service = NotificationServiceImpl::current()) {
    // The details point at the parameter itself, so a receiver that needs the bool later must copy
    // it during the call.
    service->Notify(common::NOTIFICATION_PREF_INITIALIZATION_COMPLETED,
                    NotificationSource(pref_service_),
                    NotificationDetails(&succeeded));
  }
}

void PrefNotifierImpl::FireObservers(const std::string& key) {
  // A change to a key that is not registered with the service is dropped, even if observers are
  // listed for it.
  if (!pref_service_->FindPreference(key.c_str()))
    return;
  auto it = observers_.find(key);
  if (it == observers_.end())
    return;
  // The list lives on the heap, so this reference survives a rehash of observers_ when a callback
  // adds an observer for a new key; `it` might not.
  ObserverList& list = *it->second;
  ++list.notify_depth;
  // Indexing with a fresh size() tolerates growth of the vector; an observer added for this key by
  // a callback is called in this same round.
  for (size_t i = 0; i < list.observers.size(); ++i) {
    if (NotificationObserver* o = list.observers[i]) {
      o->Observe(common::NOTIFICATION_PREF_CHANGED,
                 NotificationSource(pref_service_), NotificationDetails(&key));
    }
  }
  // A callback may change the same key and re-enter here. The inner call brings the depth from 2
  // to 1 and leaves the null slots; only the outermost one compacts.
  if (--list.notify_depth == 0) {
    list.observers.erase(
        std::remove(list.observers.begin(), list.observers.end(), nullptr),
        list.observers.end());
  }
}

// ---- PrefValueStore ----

PrefValueStore::PrefValueStore(std::shared_ptr<PrefStore> user_prefs,
                               std::shared_ptr<PrefStore> default_prefs,
                               PrefNotifier* notifier)
    : notifier_(notifier) {
  pref_stores_[USER_STORE].Initialize(this, std::move(user_prefs), USER_STORE);
  pref_stores_[DEFAULT_STORE].Initialize(this, std::move(default_prefs),
                                         DEFAULT_STORE);
  // When both stores are already complete, the notifier is called before this constructor returns,
  // so it must be usable by then.
  CheckInitializationCompleted();
}

PrefValueStore::~PrefValueStore() = default;

PrefValueStore::PrefStoreKeeper::~PrefStoreKeeper() {
  // The store is shared and may outlive this keeper, so it must not go on holding the pointer.
  if (pref_store_)
    pref_store_->RemoveObserver(this);
}

void PrefValueStore::PrefStoreKeeper::Initialize(
    PrefValueStore* store,
    std::shared_ptr<PrefStore> pref_store,
    PrefStoreType type) {
  if (pref_store_)
    pref_store_->RemoveObserver(this);
  pref_value_store_ = store;
  type_ = type;
  pref_store_ = std::move(pref_store);
  if (pref_store_)
    pref_store_->AddObserver(this);
}

void PrefValueStore::PrefStoreKeeper::OnPrefValueChanged(
    const std::string& key) {
  pref_value_store_->OnPrefValueChanged(type_, key);
}

void PrefValueStore::PrefStoreKeeper::OnInitializationCompleted(
    bool succeeded) {
  pref_value_store_->OnInitializationCompleted(type_, succeeded);
}

bool PrefValueStore::GetValueFromStore(const std::string& key,
                                       PrefStoreType type,
                                       const Value** out) const {
  const PrefStore* store = pref_stores_[type].store();
  const Value* found = nullptr;
  bool ok = false;
  if (store) {
    switch (store->GetValue(key, &found)) {
      case READ_OK:
        ok = true;
        break;
      // The default's value is then returned as the answer of the store that deferred.
      case READ_USE_DEFAULT: {
        const PrefStore* defaults = pref_stores_[DEFAULT_STORE].store();
        ok = defaults && defaults->GetValue(key, &found) == READ_OK;
        break;
      }
      case READ_NO_VALUE:
        break;
    }
  }
  *out = ok ? found : nullptr;
  return ok;
}

bool PrefValueStore::GetValue(const std::string& key,
                              Value::Type type,
                              const Value** out) const {
  for (int i = 0; i <= PREF_STORE_TYPE_MAX; ++i) {
    const Value* v = nullptr;
    if (GetValueFromStore(key, static_cast<PrefStoreType>(i), &v) &&
        v->IsType(type)) {
      if (out)
        *out = v;
      return true;
    }
  }
  return false;
}

PrefValueStore::PrefStoreType PrefValueStore::ControllingStore(
    const std::string& key) const {
  for (int i = 0; i <= PREF_STORE_TYPE_MAX; ++i) {
    const Value* v = nullptr;
    if (GetValueFromStore(key, static_cast<PrefStoreType>(i), &v))
      return static_cast<PrefStoreType>(i);
  }
  return INVALID_STORE;
}

void PrefValueStore::OnPrefValueChanged(PrefStoreType new_store,
                                        const std::string& key) {
  ZDCHECK(new_store != INVALID_STORE);
  const PrefStoreType controller = ControllingStore(key);
  // A default (1) reported while the user store (0) holds the key stays silent, since 0 < 1. When
  // a user value is removed, the controller is 1 or INVALID_STORE and the report passes.
  if (controller != INVALID_STORE && controller < new_store)
    return;
  notifier_->OnPreferenceChanged(key);
}

void PrefValueStore::OnInitializationCompleted(PrefStoreType, bool succeeded) {
  // The first failure is final: it is announced once, and no later report from either store is
  // passed on.
  if (initialization_failed_)
    return;
  if (!succeeded) {
    initialization_failed_ = true;
    notifier_->OnInitializationCompleted(false);
    return;
  }
  CheckInitializationCompleted();
}

void PrefValueStore::CheckInitializationCompleted() {
  if (initialization_failed_ || initialization_announced_)
    return;
  // An absent store counts as complete; success waits for each store that is present.
  for (const PrefStoreKeeper& keeper : pref_stores_) {
    if (keeper.store() && !keeper.store()->IsInitializationComplete())
      return;
  }
  initialization_announced_ = true;
  notifier_->OnInitializationCompleted(true);
}

// ---- PrefChangeRegistrar ----

PrefChangeRegistrar::PrefChangeRegistrar() = default;

PrefChangeRegistrar::~PrefChangeRegistrar() {
  RemoveAll();
}

void PrefChangeRegistrar::Init(PrefService* service) {
  ZDCHECK(IsEmpty() || service_ == service);
  service_ = service;
}

void PrefChangeRegistrar::Add(const std::string& key,
                              NotificationObserver* obs) {
  if (!ZDCHECK(service_))
    return;
  // The set filters repeats, so the notifier's duplicate check is not reached by adding the same
  // pair twice here.
  if (observers_.insert({key, obs}).second)
    service_->AddPrefObserver(key.c_str(), obs);
}

void PrefChangeRegistrar::Remove(const std::string& key,
                                 NotificationObserver* obs) {
  if (observers_.erase({key, obs}) && service_)
    service_->RemovePrefObserver(key.c_str(), obs);
}

void PrefChangeRegistrar::RemoveAll() {
  // The service is called through a raw pointer, so it must still exist when a registrar with
  // entries is cleared or destroyed.
  if (service_) {
    for (const auto& [key, obs] : observers_)
      service_->RemovePrefObserver(key.c_str(), obs);
  }
  observers_.clear();
}
