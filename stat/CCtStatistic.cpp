/*
 * Gathers records from any thread into batches on the frame thread and holds each batch until its
 * outcome is known. AddCtData posts a heap copy to record_queue, where it passes from records_ to
 * in_flight_ and, after a failure, through retry_ and back under a new key; the store file takes
 * the overflow and what is left at shutdown. Source reports bypass that queue: ReportSource hands
 * them to the binary reporter and the answer returns through deliver. post_lock_ ties the stop
 * flag to posting, while the object lock covers the source lists and the closing of the reporters.
 */
#include "stat/CCtStatistic.h"

#include <algorithm>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/com_utility/setter.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/setting.h"
#include "platform/log/log.h"
#include "platform/time/tick.h"
#include "stat/http_report_handler.h"
#include "stat/report_handler.h"
#include "stat/stat_plugin_state.h"
#include "stat/store_file.h"

namespace stat_service {

namespace {

// The first message parameter carries an owning stat_record pointer, which whoever receives the
// message must free.
constexpr uint32_t kRecordMessage = 0;

// Holds no handler itself but fetches the instance on every call. As the handlers are made on
// first use, a call after close() would create them anew, so callers check that the service is
// running.
class module_reporter_set : public reporters {
 public:
  void start_track() override { http_report_handler::GetInstance()->start(); }
  void send_batch(const GUID& identifier,
                  const stat_batch& batch,
                  delivery_center* delivery) override {
    http_report_handler::GetInstance()->send_batch(identifier, batch,
                                                   delivery);
  }
  void send_batch_now(const GUID& identifier,
                      const stat_batch& batch,
                      delivery_center* delivery) override {
    http_report_handler::GetInstance()->send_batch_now(identifier, batch,
                                                       delivery);
  }
  void report(IStatObject* source,
              const GUID& identifier,
              const std::string& source_name,
              const std::string& record_name,
              const std::string& record_text,
              delivery_center* delivery) override {
    report_handler::GetInstance()->report(source, identifier, source_name,
                                          record_name, record_text, delivery);
  }
  void cancel(IStatObject* source) override {
    report_handler::GetInstance()->cancel(source);
  }
  void close() override {
    http_report_handler::Destroy();
    report_handler::Destroy();
  }
};

// Takes the getter as a member pointer, so one helper serves all the text fields. A failed getter
// may have written part of its text; clearing it makes failure read as empty.
std::string text_of(ICtData* record,
                    HRESULT (ICtData::*get)(IStringSetter*)) {
  std::string text;
  CStringSetter setter(text);
  if (FAILED((record->*get)(&setter)))
    text.clear();
  return text;
}

}  // namespace

std::unique_ptr<reporters> module_reporters() {
  return std::make_unique<module_reporter_set>();
}

// ---- record_queue (frame thread)

record_queue::record_queue(std::string store_path, reporters* senders)
    : store_path_(std::move(store_path)), senders_(senders) {}

record_queue::~record_queue() {
  // Done here, while this class's members and overrides still exist, because messages handed back
  // go through discard_message.
  unregister();
}

void record_queue::LoadStore() {
  stat_batch stored;
  // The stored records go out as one batch whatever their number, without passing through records_
  // and its kFlushCount limit. From here they exist only in memory until confirmed or saved again.
  if (take_store_file(store_path_, &stored) && !stored.empty())
    SendBatch(std::move(stored), false);
}

void record_queue::start() {
  LoadStore();
  uint32_t delay = kDefaultPassiveDelayMs;
  if (dll_factory::setting* s = dll_factory::setting::GetInstance())
    delay = s->GetNumber("ct_stat", "passive_report_delay",
                         kDefaultPassiveDelayMs);
  // The setting is checked after reading because it can hold any number: 0 becomes 1000, while 250
  // is kept.
  if (delay == 0 || delay > frame_client::MAX_TIMER_MILLISECOND) {
    ZLOG_WARNING("stat: \"passive_report_delay\" " + std::to_string(delay) +
                 " is no timer period; 1000 ms are used");
    delay = kDefaultPassiveDelayMs;
  }
  passive_delay_ms_ = delay;
  frame_client::asyn_io_frame* frame = frame_client::asyn_io_frame::GetInstance();
  frame->SetTimer(this, delay, kRetryTimer, true);
  frame->SetTimer(this, kFlushPeriodMs, kFlushTimer, true);
}

void record_queue::QueueRecord(stat_record record) {
  if (saved_)
    return;
  // Read before the move below, which leaves record.event unspecified.
  const bool flush_now = record.event == kFlushEvent;
  records_.push_back(std::move(record));
  // The twentieth record triggers the send, and a kFlushEvent record leaves as the last one of its
  // batch, together with everything queued before it.
  if (records_.size() >= kFlushCount || flush_now)
    Flush(false);
}

void record_queue::Flush(bool synchronous) {
  if (records_.empty() || saved_)
    return;
  stat_batch batch;
  // The queue is emptied before sending, so a record queued during the call starts the next batch.
  batch.swap(records_);
  SendBatch(std::move(batch), synchronous);
}

uint32_t record_queue::next_key() {
  // At most kMaxHeldBatches keys are in flight, far fewer than there are.
  for (;;) {
    // The counter wraps: after 32767 comes 0, and if 0 is still in flight the next call returns 1.
    const uint32_t key = key_counter_;
    key_counter_ = (key_counter_ + 1) % kKeyCount;
    if (in_flight_.find(key) == in_flight_.end())
      return key;
  }
}

void record_queue::SendBatch(stat_batch batch, bool synchronous) {
  const uint32_t key = next_key();
  // The batch enters the table before the reporter is called, since on_batch_done finds it by key
  // and may run during that call.
  flight& f = in_flight_[key];
  // Keys wrap around and so say nothing about age; this running number does.
  f.order = ++order_;
  f.batch = std::move(batch);
  set_secure_statistics(true);
  // Tracking starts with the first batch, so a service that sends nothing never starts it.
  if (!reporter_started_) {
    senders_->start_track();
    reporter_started_ = true;
  }
  // The reporter copies the batch; an outcome that comes during the call
  // may already have moved it out of the table.
  const stat_batch copy = f.batch;
  if (synchronous)
    senders_->send_batch_now(batch_identifier(key), copy, this);
  else
    senders_->send_batch(batch_identifier(key), copy, this);
  keep_within_bound();
}

void record_queue::keep_within_bound() {
  while (in_flight_.size() + retry_.size() > kMaxHeldBatches) {
    if (!retry_.empty()) {
      // The batch is dropped from memory only after the file has taken it. If the write fails, the
      // loop ends with the batch still held, and a later call tries again.
      if (!append_to_store_file(store_path_, retry_.front().batch))
        return;
      retry_.pop_front();
      continue;
    }
    // The map is sorted by key, so its first entry need not be the oldest.
    auto oldest = std::min_element(
        in_flight_.begin(), in_flight_.end(),
        [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    if (!append_to_store_file(store_path_, oldest->second.batch))
      return;
    in_flight_.erase(oldest);
  }
}

void record_queue::on_batch_done(IStatObject*,
                                 const GUID& identifier,
                                 int32_t result) {
  if (saved_)
    return;
  auto it = in_flight_.find(batch_key(identifier));
  if (it == in_flight_.end())
    return;
  // A result of 0 confirms the batch and the erase below discards it. Any other value moves it to
  // the retry queue, stamped with the time its pause starts.
  if (result != 0)
    retry_.push_back({platform::tick_count(), std::move(it->second.batch)});
  in_flight_.erase(it);
  // A failure only moves a batch between the lists, but the total may already exceed the bound
  // when the outcome arrives inside SendBatch, ahead of the check there, or after a failed store
  // write.
  keep_within_bound();
}

HRESULT record_queue::on_timer(uintptr_t timer_id) {
  if (saved_)
    return S_OK;
  if (timer_id == kRetryTimer) {
    // Batches join at the back as they fail, so if the front one is not due, none is. One that
    // failed at tick 5000 leaves on the first timer call after tick 15000.
    if (!retry_.empty() &&
        platform::tick_count() - retry_.front().tick > kRetryPauseMs) {
      // Taken out before sending, because SendBatch can itself add to retry_ or remove its front
      // entry.
      stat_batch batch = std::move(retry_.front().batch);
      retry_.pop_front();
      SendBatch(std::move(batch), false);
    }
  } else if (timer_id == kFlushTimer) {
    Flush(false);
  }
  return S_OK;
}

void record_queue::handle_message(uint32_t id, uintptr_t param1, uintptr_t) {
  // Ownership is taken before the id is checked, so the record is freed on every path.
  std::unique_ptr<stat_record> record(reinterpret_cast<stat_record*>(param1));
  if (id == kRecordMessage && record)
    QueueRecord(std::move(*record));
}

void record_queue::discard_message(uint32_t id, uintptr_t param1, uintptr_t) {
  // Records still on their way when the service stops join the queue, which
  // is posted or stored next; nothing is sent from here.
  std::unique_ptr<stat_record> record(reinterpret_cast<stat_record*>(param1));
  // QueueRecord is avoided here because it would start a send at the twentieth record.
  if (id == kRecordMessage && record && !saved_)
    records_.push_back(std::move(*record));
}

void record_queue::SaveStore() {
  if (saved_)
    return;
  // Set first; from here on outcomes, timers and records are ignored, so nothing is sent or queued
  // after the save.
  saved_ = true;
  stat_batch all;
  for (auto& [key, f] : in_flight_)
    all.insert(all.end(), f.batch.begin(), f.batch.end());
  for (const waiting& w : retry_)
    all.insert(all.end(), w.batch.begin(), w.batch.end());
  all.insert(all.end(), records_.begin(), records_.end());
  in_flight_.clear();
  retry_.clear();
  records_.clear();
  // Appends behind batches that keep_within_bound may have stored earlier; the next start sends
  // them all together.
  append_to_store_file(store_path_, all);
}

// ---- CCtStatistic

CCtStatistic::CCtStatistic(std::string store_path,
                           std::unique_ptr<reporters> senders)
    : CUnknownMultiThread("CCtSttistic(ct_stat)"), senders_(std::move(senders)) {
  // The queue borrows the reporters by plain pointer. senders_ is declared before queue_, so it is
  // destroyed after it.
  queue_ = std::make_unique<record_queue>(std::move(store_path), senders_.get());
  queue_->start();
}

CCtStatistic::~CCtStatistic() {
  shut_down();
  mutex_scoped_lock hold(object_lock());
  // Each list holds its own reference, so a source in both is released twice, matching its two
  // AddRef calls.
  for (passive_entry& e : passive_)
    e.source->Release();
  for (IStatObject* s : active_)
    s->Release();
}

HRESULT CCtStatistic::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  // Both interfaces are answered with the same pointer, so that IUnknown comparisons identify the
  // object.
  if (riid == ICtStatistics::iid || riid == IUnknown::iid) {
    *object = static_cast<ICtStatistics*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Callers may already hold the object lock, so the order is object lock, then post_lock_.
// shut_down keeps to it by releasing post_lock_ before taking the other.
bool CCtStatistic::running() {
  std::lock_guard<std::mutex> hold(post_lock_);
  return !stopped_;
}

void CCtStatistic::shut_down() {
  {
    std::lock_guard<std::mutex> hold(post_lock_);
    if (stopped_)
      return;
    // AddCtData holds the same lock across its check and its post, so once this is set no thread
    // can still be using queue_ when it is reset below.
    stopped_ = true;
  }
  // From here no record is posted; those on their way come back through
  // discard_message into the queue.
  queue_->unregister();
  // Runs after unregister so that returned records are included, and before SaveStore so that a
  // batch failing now is still stored.
  queue_->Flush(true);
  queue_->SaveStore();
  {
    // ReportSource and the Remove methods check running() and use the reporters under this lock,
    // so closing waits for them to finish.
    mutex_scoped_lock hold(object_lock());
    senders_->close();
  }
  // Comes after close(), because the reporters were given this queue as the receiver of batch
  // outcomes.
  queue_.reset();
}

HRESULT CCtStatistic::AddCtData(uint32_t, const char*, ICtData* record) {
  if (!record)
    return S_OK;
  // The fields are copied on the caller's thread, so the frame thread never touches the caller's
  // ICtData.
  auto copy = std::make_unique<stat_record>();
  copy->event = text_of(record, &ICtData::GetEvent);
  if (copy->event.empty())
    return S_OK;
  {
    CStringSetter setter(copy->userid);
    // 6 is the length of "userid".
    if (FAILED(record->GetString(6, "userid", &setter)))
      copy->userid.clear();
  }
  copy->properties = text_of(record, &ICtData::GetProperties);
  copy->time = stat_record_time_now();
  std::lock_guard<std::mutex> hold(post_lock_);
  if (stopped_)
    return S_OK;
  // The posted message owns the record only if posting succeeded; otherwise copy keeps it and
  // frees it on return.
  if (SUCCEEDED(queue_->post_message(kRecordMessage,
                                     reinterpret_cast<uintptr_t>(copy.get()),
                                     0)))
    copy.release();
  return S_OK;
}

bool CCtStatistic::is_active(IStatObject* source) {
  return std::find(active_.begin(), active_.end(), source) != active_.end();
}

HRESULT CCtStatistic::AddPassiveSource(IStatObject* source) {
  if (!source)
    return E_POINTER;
  mutex_scoped_lock hold(object_lock());
  // A source may appear once per list. The passive and active lists are checked separately, so it
  // can be in both.
  for (const passive_entry& e : passive_)
    if (e.source == source)
      return E_UNEXPECTED;
  source->AddRef();
  passive_.push_back({source, 0});
  return S_OK;
}

HRESULT CCtStatistic::RemovePassiveSource(IStatObject* source) {
  mutex_scoped_lock hold(object_lock());
  auto it = std::find_if(passive_.begin(), passive_.end(),
                         [&](const passive_entry& e) { return e.source == source; });
  if (it == passive_.end())
    return E_UNEXPECTED;
  // A pending report is cancelled before the reference is given up, since Release may destroy the
  // source. Once stopped, the reporters are already closed.
  if (running())
    senders_->cancel(source);
  passive_.erase(it);
  source->Release();
  return S_OK;
}

HRESULT CCtStatistic::AddActiveSource(IStatObject* source) {
  if (!source)
    return E_POINTER;
  mutex_scoped_lock hold(object_lock());
  if (is_active(source))
    return E_UNEXPECTED;
  source->AddRef();
  active_.push_back(source);
  return S_OK;
}

HRESULT CCtStatistic::RemoveActiveSource(IStatObject* source) {
  mutex_scoped_lock hold(object_lock());
  auto it = std::find(active_.begin(), active_.end(), source);
  if (it == active_.end())
    return E_UNEXPECTED;
  // As for passive sources, cancelling comes before the release and is skipped after shutdown.
  if (running())
    senders_->cancel(source);
  active_.erase(it);
  source->Release();
  return S_OK;
}

HRESULT CCtStatistic::ReportSource(GUID identifier, IStatObject* source) {
  mutex_scoped_lock hold(object_lock());
  if (!source || !is_active(source) || !running())
    return E_UNEXPECTED;
  std::string name;
  CStringSetter name_setter(name);
  platform::com_ptr<ICtData> record;
  // A source that reports success but supplies no record is treated as a failure.
  if (FAILED(source->GetStatName(&name_setter)) ||
      FAILED(source->GetStatData(record.put())) || !record)
    return E_UNEXPECTED;
  // Passing this as the receiver brings the server's answer back to deliver, not to the record
  // queue.
  senders_->report(source, identifier, name,
                   text_of(record.get(), &ICtData::GetName),
                   text_of(record.get(), &ICtData::Encode), this);
  return S_OK;
}

void CCtStatistic::deliver(IStatObject* source,
                           const GUID& identifier,
                           int32_t result,
                           const std::string& text) {
  mutex_scoped_lock hold(object_lock());
  // Gathered before anyone is called: the lock is re-entrant, so a source may change the lists
  // from within OnStatResult, which would upset a loop over them.
  std::vector<IStatObject*> targets;
  if (identifier == broadcast_identifier()) {
    for (const passive_entry& e : passive_)
      if (e.reported == 1)
        targets.push_back(e.source);
  } else if (source && is_active(source)) {
    targets.push_back(source);
  }
  if (targets.empty())
    return;
  // All targets share one answer object. It stays null without a factory or host, and the sources
  // then hear the result code with a null record.
  platform::com_ptr<ICtData> answer;
  if (dll_factory::BaseComFactory* f = dll_factory::BaseComFactory::GetInstance())
    if (IDownloadLib* host = f->GetHost())
      host->CreateObject(CLSID_CtData, ICtData::iid, answer.put_void());
  if (answer && !text.empty())
    answer->Decode(static_cast<uint32_t>(text.size()), text.data());
  for (IStatObject* target : targets)
    target->OnStatResult(identifier, result, answer.get());
}

}  // namespace stat_service
