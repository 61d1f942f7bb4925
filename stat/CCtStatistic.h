// CCtStatistic: the statistics service (ICtStatistics), the one service
// object of stat.so. Every module hands it analytics records (AddCtData); it
// queues them, sends them in batches through the JSON track reporter, keeps
// each batch until the reporter confirms it, re-sends failed ones after a
// pause, and keeps what is unconfirmed when it stops in the store file
// (store_file.h) that the next start of the same program sends again. It also
// keeps the lists of statistics sources (IStatObject) and reports an active
// source over the binary protocol, handing the server's answer back to it.
//
// Records and batches:
// - AddCtData copies the record's "userid" (a text, else empty), event and
//   properties at once, on the caller's thread, and posts the copy to the
//   frame thread; a null record or one without an event is not queued.
//   Every answer is S_OK.
// - On the frame thread the record is queued; at kFlushCount queued records,
//   at a kFlushEvent record and every kFlushPeriodMs the queue leaves as one
//   batch. A batch is sent under a key (0..32767) taken from a counter that
//   skips the keys in flight.
// - A batch the reporter fails waits in the retry queue; timer 0 (every
//   "ct_stat"/"passive_report_delay" ms, default 1000; a value of 0 or above
//   MAX_TIMER_MILLISECOND means the default) sends the oldest waiting batch
//   once kRetryPauseMs have passed since it failed, one per tick, under a new
//   key. A batch answered neither way stays in flight.
// - At most kMaxHeldBatches batches are held in flight and waiting; beyond,
//   the oldest waiting batch (else the oldest one in flight) is added to the
//   store file instead of being kept in memory.
//
// Stopping (shut_down, the plugin's Uninit): records still posted to the
// frame thread join the queue, the queue is posted synchronously, every
// unconfirmed batch (in flight by key, then waiting, oldest first) is added
// to the store file, the timers stop and the reporters go. Records handed in
// later are dropped (S_OK); the object itself lives until its last Release,
// so a module that still holds the service does no harm.
//
// Thread-safety: AddCtData and the source slots may be called from any
// thread; the record queue, the batches and the timers are the frame
// thread's alone. The source lists, ReportSource and every delivery to a
// source run under the object's lock (re-entrant), which is held while a
// source hears its answer.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/asyn_io_frame/asyn_message_handler.h"
#include "common/asyn_io_frame/event_adapters.h"
#include "common/com_utility/UnknownBase.h"
#include "interfaces/stat.h"
#include "stat/stat_record.h"

namespace stat_service {

constexpr size_t kFlushCount = 20;
constexpr char kFlushEvent[] = "E1122";
constexpr uint32_t kFlushPeriodMs = 120000;
constexpr uint32_t kRetryPauseMs = 10000;
constexpr uint32_t kDefaultPassiveDelayMs = 1000;
constexpr size_t kMaxHeldBatches = 1000;
constexpr uint32_t kKeyCount = 32768;
// The timers of the record queue.
constexpr uintptr_t kRetryTimer = 0;
constexpr uintptr_t kFlushTimer = 1;

// What the service sends with: the module's two reporters (module_reporters)
// or a test's stand-in. Frame thread, except report and cancel (any thread,
// under the service's lock).
class reporters {
 public:
  virtual ~reporters() = default;
  // The track reporter: start it once before the first batch, post a batch
  // (its outcome comes later through on_batch_done) or post it at once (the
  // outcome has come when the call returns).
  virtual void start_track() = 0;
  virtual void send_batch(const GUID& identifier,
                          const stat_batch& batch,
                          delivery_center* delivery) = 0;
  virtual void send_batch_now(const GUID& identifier,
                              const stat_batch& batch,
                              delivery_center* delivery) = 0;
  // The binary reporter.
  virtual void report(IStatObject* source,
                      const GUID& identifier,
                      const std::string& source_name,
                      const std::string& record_name,
                      const std::string& record_text,
                      delivery_center* delivery) = 0;
  virtual void cancel(IStatObject* source) = 0;
  // Deletes what the reporters hold (their outstanding requests are
  // dropped without an outcome).
  virtual void close() = 0;
};

// The module's reporters: http_report_handler and report_handler, made on
// first use and destroyed by close().
std::unique_ptr<reporters> module_reporters();

// The frame thread's part: record queue, batches in flight, retry queue,
// timers. Made and destroyed on the frame thread.
class record_queue : public frame_client::timeout_handler,
                     public frame_client::asyn_message_handler,
                     public delivery_center {
 public:
  record_queue(std::string store_path, reporters* senders);
  ~record_queue() override;

  // Sends what the store file held and sets the two timers.
  void start();
  // Sends what the store file holds as one batch and deletes the file.
  void LoadStore();
  void QueueRecord(stat_record record);
  void Flush(bool synchronous);
  // Adds every unconfirmed batch to the store file; afterwards outcomes and
  // records are ignored.
  void SaveStore();

  size_t queued_count() const { return records_.size(); }
  size_t in_flight_count() const { return in_flight_.size(); }
  size_t waiting_count() const { return retry_.size(); }
  uint32_t passive_delay_ms() const { return passive_delay_ms_; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_message(uint32_t id, uintptr_t param1, uintptr_t param2) override;
  void discard_message(uint32_t id,
                       uintptr_t param1,
                       uintptr_t param2) override;
  void deliver(IStatObject*, const GUID&, int32_t, const std::string&) override {
  }
  void on_batch_done(IStatObject* source,
                     const GUID& identifier,
                     int32_t result) override;

 private:
  struct flight {
    uint64_t order = 0;
    stat_batch batch;
  };
  struct waiting {
    uint32_t tick = 0;
    stat_batch batch;
  };
  void SendBatch(stat_batch batch, bool synchronous);
  uint32_t next_key();
  void keep_within_bound();

  const std::string store_path_;
  reporters* const senders_;
  stat_batch records_;
  std::map<uint32_t, flight> in_flight_;
  std::deque<waiting> retry_;
  uint32_t key_counter_ = 0;
  uint64_t order_ = 0;
  uint32_t passive_delay_ms_ = kDefaultPassiveDelayMs;
  bool reporter_started_ = false;
  bool saved_ = false;
};

class CCtStatistic : public ICtStatistics,
                     public delivery_center,
                     public CUnknownMultiThread {
 public:
  // Frame thread. Sends what the store file at `store_path` held, then
  // starts the timers.
  CCtStatistic(std::string store_path, std::unique_ptr<reporters> senders);
  // Shuts down first when that has not happened (frame thread then).
  ~CCtStatistic() override;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }

  HRESULT AddPassiveSource(IStatObject* source) override;
  HRESULT RemovePassiveSource(IStatObject* source) override;
  HRESULT AddActiveSource(IStatObject* source) override;
  HRESULT RemoveActiveSource(IStatObject* source) override;
  HRESULT ReportSource(GUID identifier, IStatObject* source) override;
  HRESULT AddCtData(uint32_t name_length,
                    const char* name,
                    ICtData* record) override;

  // Frame thread; see the file comment. A second call does nothing.
  void shut_down();
  bool running();

  // The frame thread's part (null once shut down). For tests.
  record_queue* queue() { return queue_.get(); }

  // The binary reporter's answers (any thread).
  void deliver(IStatObject* source,
               const GUID& identifier,
               int32_t result,
               const std::string& text) override;
  void on_batch_done(IStatObject*, const GUID&, int32_t) override {}

 private:
  struct passive_entry {
    IStatObject* source;  // one reference
    int32_t reported;
  };
  bool is_active(IStatObject* source);  // lock held

  std::unique_ptr<reporters> senders_;
  std::unique_ptr<record_queue> queue_;  // frame thread; read under post_lock_
  std::mutex post_lock_;
  bool stopped_ = false;  // guarded by post_lock_ (and the object lock)
  std::vector<passive_entry> passive_;  // object lock
  std::vector<IStatObject*> active_;    // object lock; one reference each
};

}  // namespace stat_service
