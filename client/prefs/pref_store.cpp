/*
 * Keeps preference values by key and serves the registered defaults, with change notices for
 * observers. DefaultPrefStore passes lookups and writes to its PrefValueMap, whose SetValue result
 * decides whether observers hear of a key. Lookups hand out borrowed pointers; the map keeps
 * ownership.
 */
#include "client/prefs/pref_store.h"

#include <algorithm>

#include "client/common/check.h"

PrefValueMap::~PrefValueMap() {
  Clear();
}

bool PrefValueMap::GetValue(const std::string& key, const Value** value) const {
  auto it = prefs_.find(key);
  if (it == prefs_.end())
    return false;
  if (value)
    *value = it->second.get();
  return true;
}

bool PrefValueMap::SetValue(const std::string& key,
                            std::unique_ptr<Value> value) {
  if (!ZDCHECK(value))
    return false;
  auto it = prefs_.find(key);
  if (it == prefs_.end()) {
    prefs_.emplace(key, std::move(value));
    return true;
  }
  // An equal value leaves the old object in place, so pointers from GetValue stay valid; a
  // different one destroys the old object.
  if (it->second->Equals(value.get()))
    return false;
  it->second = std::move(value);
  return true;
}

void PrefValueMap::Clear() {
  prefs_.clear();
}

DefaultPrefStore::DefaultPrefStore() = default;
DefaultPrefStore::~DefaultPrefStore() = default;

void DefaultPrefStore::AddObserver(Observer* observer) {
  observers_.push_back(observer);
}

void DefaultPrefStore::RemoveObserver(Observer* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer),
                   observers_.end());
}

ReadResult DefaultPrefStore::GetValue(const std::string& key,
                                      const Value** result) const {
  return prefs_.GetValue(key, result) ? READ_OK : READ_NO_VALUE;
}

void DefaultPrefStore::SetDefaultValue(const std::string& key,
                                       std::unique_ptr<Value> value) {
  // Passing NULL makes the lookup a pure presence test.
  ZCHECK(GetValue(key, NULL) == READ_NO_VALUE);
  if (prefs_.SetValue(key, std::move(value))) {
    // A copy is walked because a callback may add or remove observers, which would invalidate
    // iterators into observers_.
    const std::vector<Observer*> observers = observers_;
    for (Observer* o : observers)
      o->OnPrefValueChanged(key);
  }
}

Value::Type DefaultPrefStore::GetType(const std::string& key) const {
  const Value* value = nullptr;
  return GetValue(key, &value) == READ_OK ? value->GetType() : Value::TYPE_NULL;
}
