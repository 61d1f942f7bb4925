/*
 * Checks each access to a preference against its registration and then passes it on to one of two
 * stores. Registering puts a default into the default store, and the type of that default becomes
 * the type of the key. Reads go through the value store, which prefers a user value of the
 * registered type over the default, while writes go straight to the user store. The file is loaded
 * during construction or by a posted task, so keys are normally registered after the load has
 * begun and pick up values already read. A refused access reports a failed check and returns a
 * neutral result.
 */
#include "client/prefs/pref_service.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "client/common/check.h"
#include "client/common/zembra_thread.h"
#include "client/prefs/json_pref_store.h"
#include "client/prefs/pref_value_store.h"
#include "platform/base/message_loop.h"

namespace {

// "PrefService.ReadError": linear, 1 to 20.
std::atomic<int> g_read_errors[21];

// Counts a failed read, and for codes 1 and 2 also posts a failed check to the UI thread. A
// repeated parse failure (7) or a missing file (6) is only counted. A clean read returns early and
// leaves no count.
void ReportReadError(PrefReadError error) {
  if (error == PREF_READ_ERROR_NONE)
    return;
  if (error == PREF_READ_ERROR_JSON_PARSE ||
      error == PREF_READ_ERROR_JSON_TYPE) {
    ZembraThread::PostTask(
        ZembraThread::UI,
        FROM_HERE_NAMED("`anonymous-namespace'::ReadErrorHandler::OnError"),
        [message_id = 11001] {
          (void)message_id;
          ZNOTREACHED("prefs file read error");
        });
  }
  // Keeps the index inside the 21 slots: a code of 25 would be counted in slot 20 and a negative
  // one in slot 0.
  const int bucket = error < 1 ? 0 : error > 20 ? 20 : error;
  g_read_errors[bucket]++;
}

// Holds no state of its own, so an instance on the stack serves a synchronous read and a separate
// heap instance an asynchronous one.
class ReadErrorHandler : public PersistentPrefStore::ReadErrorDelegate {
 public:
  void OnError(PrefReadError error) override { ReportReadError(error); }
};

std::string NumberText(int n) {
  return std::to_string(n);
}

}  // namespace

// A code outside 0 to 20 answers 0 and never indexes the array. Successful reads are not recorded,
// so code 0 does not give their number.
int PrefReadErrorCount(int code) {
  return code >= 0 && code <= 20 ? g_read_errors[code].load() : 0;
}

// ---- Preference ----

PrefService::Preference::Preference(const PrefService* service,
                                    const char* name,
                                    Value::Type type)
    : name_(name ? name : ""), type_(type), pref_service_(service) {
  // The checks run after the initializers, so the initializer list must itself replace a null
  // name: building a std::string from null is undefined.
  ZDCHECK(name);
  ZDCHECK(service);
}

// Looks the key up together with its registered type, so a user value of another type is passed
// over and the default is returned. The result is a borrowed pointer that the caller must not
// delete.
const Value* PrefService::Preference::GetValue() const {
  ZDCHECK_MSG(pref_service_->FindPreference(name_.c_str()),
              "Must register pref before getting its value");
  const Value* found_value = nullptr;
  if (pref_service_->pref_value_store_->GetValue(name_, type_, &found_value)) {
    ZDCHECK(found_value->IsType(type_));
    return found_value;
  }
  ZNOTREACHED("no valid value found for registered pref " + name_);
  return nullptr;
}

// Asks by key alone, without the type. A text "8080" stored under an integer key therefore counts
// as not default, although GetValue answers with the default.
bool PrefService::Preference::IsDefaultValue() const {
  return pref_service_->pref_value_store_->ValueComesFromDefault(name_);
}

// ---- PrefService ----

PrefService::PrefService(std::shared_ptr<PersistentPrefStore> user_prefs,
                         std::shared_ptr<DefaultPrefStore> default_store,
                         bool async)
    : user_pref_store_(std::move(user_prefs)),
      default_store_(std::move(default_store)) {
  // The notifier comes first because the value store keeps a raw pointer to it, and both must
  // exist before the load, since a synchronous read announces its completion before this
  // constructor returns.
  pref_notifier_ = std::make_unique<PrefNotifierImpl>(this);
  pref_value_store_ = std::make_unique<PrefValueStore>(
      user_pref_store_, default_store_, pref_notifier_.get());
  InitFromStorage(async);
}

PrefService::~PrefService() {
  // The value store goes before the notifier it points to and before this object's references to
  // the two stores. If the service holds the last reference, resetting the user store ends it, and
  // its end writes a change still pending.
  prefs_.clear();
  pref_value_store_.reset();
  user_pref_store_.reset();
  default_store_.reset();
  pref_notifier_.reset();
}

void PrefService::InitFromStorage(bool async) {
  if (!async) {
    ReadErrorHandler handler;
    handler.OnError(user_pref_store_->ReadPrefs());
    return;
  }
  // The asynchronous read is started by a task on the current thread's loop, so without a loop the
  // read falls back to the synchronous way.
  platform::message_loop* loop = platform::message_loop::current();
  if (!loop) {
    // No loop to wait on: read here instead.
    ReadErrorHandler handler;
    handler.OnError(user_pref_store_->ReadPrefs());
    return;
  }
  // The task holds only a weak reference, so a queued task does not keep the store alive. If the
  // service is gone by the time it runs, nothing is read.
  std::weak_ptr<PersistentPrefStore> store = user_pref_store_;
  loop->task_runner()->post_task(
      FROM_HERE_NAMED("PrefService::InitFromStorage"), [store] {
        if (std::shared_ptr<PersistentPrefStore> s = store.lock())
          s->ReadPrefsAsync(new ReadErrorHandler());
      });
}

void PrefService::CommitPendingWrite() {
  user_pref_store_->CommitPendingWrite();
}

void PrefService::AddPrefObserver(const char* path, NotificationObserver* obs) {
  pref_notifier_->AddPrefObserver(path, obs);
}

void PrefService::RemovePrefObserver(const char* path,
                                     NotificationObserver* obs) {
  pref_notifier_->RemovePrefObserver(path, obs);
}

// Creates the Preference on first lookup and keeps it for the life of the service, which is why
// prefs_ is mutable. The path must not be null.
const PrefService::Preference* PrefService::FindPreference(
    const char* path) const {
  const std::string key(path);
  auto it = prefs_.find(key);
  if (it != prefs_.end())
    return it->get();
  const Value::Type type = default_store_->GetType(key);
  // An unknown key is not cached, so a lookup made too early does not block a later registration
  // of the same key.
  if (type == Value::TYPE_NULL)
    return nullptr;
  auto inserted =
      prefs_.insert(std::make_unique<Preference>(this, path, type)).first;
  return inserted->get();
}

void PrefService::RegisterPreference(const char* path,
                                     std::unique_ptr<Value> default_value) {
  // The first registration wins: registering 5 and then 7 for one key leaves the default at 5.
  // FindPreference sees a key as soon as its default is stored.
  if (FindPreference(path)) {
    ZNOTREACHED(std::string("Tried to register duplicate pref ") + path);
    return;
  }
  const Value::Type orig_type =
      default_value ? default_value->GetType() : Value::TYPE_NULL;
  ZDCHECK_MSG(orig_type != Value::TYPE_NULL && orig_type != Value::TYPE_BINARY,
              "invalid preference type: " + NumberText(orig_type));
  // Nothing is stored for a null default, so the key stays unregistered and later accesses to it
  // are reported.
  if (!default_value || orig_type == Value::TYPE_NULL)
    return;
  default_store_->SetDefaultValue(path, std::move(default_value));
}

void PrefService::RegisterBooleanPref(const char* path, bool default_value) {
  RegisterPreference(path, Value::CreateBoolean(default_value));
}

void PrefService::RegisterIntegerPref(const char* path, int default_value) {
  RegisterPreference(path, Value::CreateInteger(default_value));
}

void PrefService::RegisterStringPref(const char* path,
                                     const std::string& default_value) {
  RegisterPreference(path, Value::CreateString(default_value));
}

void PrefService::RegisterListPref(const char* path) {
  RegisterPreference(path, Value::CreateList());
}

void PrefService::RegisterDictionaryPref(const char* path) {
  RegisterPreference(path, Value::CreateDictionary());
}

// The key gets the string type, so SetString is accepted on it while SetInteger is refused.
void PrefService::RegisterInt64Pref(const char* path, int64_t default_value) {
  RegisterPreference(path, Value::CreateString(std::to_string(default_value)));
}

// The common gate of the typed getters. Null means an unregistered key or one without a value, and
// each getter turns it into its own neutral result. Whether the value fits the getter is left for
// the getter to check.
const Value* PrefService::GetPreferenceValue(const char* path,
                                             const char*) const {
  const Preference* pref = FindPreference(path);
  if (!pref) {
    ZNOTREACHED(std::string("Trying to read an unregistered pref: ") + path);
    return nullptr;
  }
  return pref->GetValue();
}

bool PrefService::GetBoolean(const char* path) const {
  bool result = false;
  const Value* value = GetPreferenceValue(path, "boolean");
  if (!value)
    return false;
  const bool rv = value->GetAsBoolean(&result);
  ZDCHECK(rv);
  return rv && result;
}

int PrefService::GetInteger(const char* path) const {
  int result = 0;
  const Value* value = GetPreferenceValue(path, "integer");
  if (!value)
    return 0;
  const bool rv = value->GetAsInteger(&result);
  ZDCHECK(rv);
  return rv ? result : 0;
}

std::string PrefService::GetString(const char* path) const {
  std::string result;
  const Value* value = GetPreferenceValue(path, "string");
  if (!value)
    return std::string();
  const bool rv = value->GetAsString(&result);
  ZDCHECK(rv);
  return rv ? result : std::string();
}

int64_t PrefService::GetInt64(const char* path) const {
  std::string result("0");
  const Value* value = GetPreferenceValue(path, "int64");
  if (!value)
    return 0;
  const bool rv = value->GetAsString(&result);
  ZDCHECK(rv);
  // strtoll sets errno on failure but does not clear it on success, so an older error would
  // otherwise be taken for an overflow.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(result.c_str(), &end, 10);
  // Text without leading digits and numbers beyond 64 bits both give 0, not the clamped limit that
  // strtoll returns. Text after the digits is ignored, so "12x" reads as 12.
  if (errno != 0 || end == result.c_str())
    return 0;
  return parsed;
}

const Value* PrefService::GetDictionary(const char* path) const {
  const Value* value = GetPreferenceValue(path, "dictionary");
  if (!value)
    return nullptr;
  if (!value->IsType(Value::TYPE_DICTIONARY)) {
    ZNOTREACHED("");
    return nullptr;
  }
  return value;
}

const Value* PrefService::GetList(const char* path) const {
  const Value* value = GetPreferenceValue(path, "list");
  if (!value)
    return nullptr;
  // The value has the registered type, which need not be a list: asking for a list under an
  // integer key ends here with null.
  if (!value->IsType(Value::TYPE_LIST)) {
    ZNOTREACHED("");
    return nullptr;
  }
  return value;
}

// An unregistered key answers false without a report, unlike the getters. A user value equal to
// the default still counts as set.
bool PrefService::HasPrefPath(const char* path) const {
  const Preference* pref = FindPreference(path);
  return pref && !pref->IsDefaultValue();
}

// Every typed setter ends here. The type is compared before the store is touched, so a refused
// write leaves the old value in place. new_value must not be null, since its type is read without
// a check.
void PrefService::SetUserPrefValue(const char* path,
                                   std::unique_ptr<Value> new_value) {
  const Preference* pref = FindPreference(path);
  if (!pref) {
    ZNOTREACHED(std::string("Trying to write an unregistered pref: ") + path);
    return;
  }
  if (pref->GetType() != new_value->GetType()) {
    ZNOTREACHED(std::string("Trying to set pref ") + path + " of type " +
                NumberText(pref->GetType()) + " to value of type " +
                NumberText(new_value->GetType()));
    return;
  }
  // Nothing here calls the notifier or schedules a write; both follow from the change inside the
  // store.
  user_pref_store_->SetValue(path, std::move(new_value));
}

void PrefService::Set(const char* path, const Value& value) {
  SetUserPrefValue(path, value.DeepCopy());
}

void PrefService::SetBoolean(const char* path, bool value) {
  SetUserPrefValue(path, Value::CreateBoolean(value));
}

void PrefService::SetInteger(const char* path, int value) {
  SetUserPrefValue(path, Value::CreateInteger(value));
}

void PrefService::SetString(const char* path, const std::string& value) {
  SetUserPrefValue(path, Value::CreateString(value));
}

// Uses the same decimal text as the registration, so the types match: -1 is stored as "-1".
void PrefService::SetInt64(const char* path, int64_t value) {
  SetUserPrefValue(path, Value::CreateString(std::to_string(value)));
}

// Removes only the user value. The key stays registered, and reads return its default again.
void PrefService::ClearPref(const char* path) {
  if (!FindPreference(path)) {
    ZNOTREACHED(std::string("Trying to clear an unregistered pref: ") + path);
    return;
  }
  user_pref_store_->RemoveValue(path);
}

// With async false the file has been read by the time this returns; with async true only the task
// that starts the read has been posted.
std::unique_ptr<PrefService> CreatePrefService(const std::string& path,
                                               bool async) {
  auto user = std::make_shared<JsonPrefStore>(
      path, ZembraThread::GetMessageLoopProxy(ZembraThread::FILE));
  auto defaults = std::make_shared<DefaultPrefStore>();
  return std::make_unique<PrefService>(std::move(user), std::move(defaults),
                                       async);
}
