/*
 * Builds analytics records through the download service's host and hands them to its engine. Each
 * report method makes a StatRecord on the stack, fills it and passes it to Send, so the record's
 * reference is released when the method returns. The reporter is a lazily made single instance,
 * and its constructor arms a one-shot timer that report_online arms again after each run.
 * SetUserFields leaves one property behind, which only ReportEvent uses.
 */
#include "client/coresync/task_statistic.h"

#include "client/common/command_line.h"
#include "client/common/lazy_instance.h"
#include "client/coresync/download_service.h"
#include "client/coresync/system_utils.h"
#include "interfaces/plexa.h"
#include "interfaces/surfload.h"
#include "platform/com/com.h"
#include "platform/text/utf.h"

namespace {

LazyInstance<zembra_task_statistic> g_reporter;

constexpr char kValueRecordName[] = "tavsync_stat";
constexpr char kChannelKey[] = "tavsync_channel";
constexpr char kOnlineEvent[] = "E1162";
constexpr uint64_t kFirstOnlineMs = 500;
constexpr uint64_t kOnlinePeriodMs = 24ull * 60 * 60 * 1000;

uint32_t Length(const std::string& text) {
  return static_cast<uint32_t>(text.size());
}

}  // namespace

// ---- StatRecord ----

StatRecord::StatRecord() {
  IDownloadLib* host = DownloadService::GetInstance()->host();
  // Without a host record_ keeps its null initializer, and after a failed call it is set back to
  // null, so the setters and the destructor need only test the pointer.
  if (host && FAILED(host->CreateObject(CLSID_CtData, ICtData::iid,
                                        reinterpret_cast<void**>(&record_))))
    record_ = nullptr;
}

StatRecord::~StatRecord() {
  if (record_)
    record_->Release();
}

void StatRecord::SetName(const std::string& name) {
  if (record_)
    record_->SetName(Length(name), name.data());
}

void StatRecord::SetInt(const std::string& key, int64_t value) {
  if (record_)
    record_->SetInt64(Length(key), key.data(), value);
}

void StatRecord::SetText(const std::string& key, const std::string& text) {
  if (record_)
    record_->SetString(Length(key), key.data(), Length(text), text.data());
}

void StatRecord::SetEvent(const std::string& event) {
  if (record_)
    record_->SetEvent(Length(event), event.data());
}

void StatRecord::AddProperty(const std::string& key, const std::string& value) {
  if (record_)
    record_->SetProperty(Length(key), key.data(), Length(value), value.data());
}

// ---- zembra_task_statistic ----

zembra_task_statistic* zembra_task_statistic::GetInstance() {
  // The constructor is private, but a lambda written inside a member function can still call it.
  return g_reporter.Get([] { return new zembra_task_statistic(); });
}

zembra_task_statistic::zembra_task_statistic() {
  online_timer_.start(FROM_HERE_NAMED("zembra_task_statistic::report_online"),
                      kFirstOnlineMs, [this] { report_online(); });
}

zembra_task_statistic::~zembra_task_statistic() = default;

void zembra_task_statistic::Send(StatRecord* record) {
  // The engine is looked up for each record, so one that appears later serves the next Send; a
  // record dropped before that is not queued.
  platform::com_ptr<IPlexa2> engine(DownloadService::GetInstance()->plexa2());
  if (engine)
    engine->ReportGlintSyncStatData(record->record(), 0);
}

void zembra_task_statistic::ReportEvent(const std::string& event_id,
                                        const std::string&) {
  if (event_id.empty())
    return;
  StatRecord record;
  record.SetEvent(event_id);
  if (!pending_key_.empty())
    record.AddProperty(pending_key_, pending_value_);
  Send(&record);
  // Cleared whether or not Send found an engine, so a property never moves on to a later event.
  pending_key_.clear();
  pending_value_.clear();
}

void zembra_task_statistic::ReportEventValue(const std::string& key,
                                             int value) {
  if (key.empty())
    return;
  StatRecord record;
  record.SetName(kValueRecordName);
  record.SetInt(key, static_cast<int64_t>(value));
  record.SetText(kChannelKey, platform::utf16_to_utf8(ReadInstallChannel()));
  Send(&record);
}

void zembra_task_statistic::ReportEventPair(const std::string& key,
                                            const std::string& text) {
  if (key.empty())
    return;
  StatRecord record;
  record.SetName(kValueRecordName);
  record.SetText(key, text);
  record.SetText(kChannelKey, platform::utf16_to_utf8(ReadInstallChannel()));
  Send(&record);
}

void zembra_task_statistic::SetUserFields(const std::string& key,
                                          const std::string& value) {
  // There is one slot: a second call before the next event replaces the first pair, and an empty
  // key means that no property goes out.
  pending_key_ = key;
  pending_value_ = value;
}

std::string zembra_task_statistic::StartKind(const CommandLine& command_line) {
  static const struct {
    const char* name;
    const char* kind;
  } kKinds[] = {
      {"glintsync_auto_startup", "V1001"},
      {"glintsync_install_startup", "V1002"},
      {"glintsync_disk_startup", "V1003"},
      {"glintsync_quick_startup", "V1004"},
      {"glintsync_start_startup", "V1005"},
      {"package", "V1007"},
      {"glintsync_main_startup", "V1006"},
  };
  std::string kind = "V1006";
  // There is no break, so a later row overrides an earlier one, whatever the order on the command
  // line. With --package and --glintsync_auto_startup, kind goes from V1006 to V1001 to V1007. The
  // main row is last so that its V1006 can override the others.
  for (const auto& k : kKinds) {
    if (command_line.HasSwitch(k.name))
      kind = k.kind;
  }
  return kind;
}

void zembra_task_statistic::ReportStartKind(const CommandLine& command_line) {
  const CommandLine switches = command_line;
  StatRecord record;
  record.SetEvent("E1002");
  record.AddProperty("P101", StartKind(switches));
  Send(&record);
}

void zembra_task_statistic::report_online() {
  ReportEvent(kOnlineEvent, "");
  // The timer fires once per start, so without this there would be no second online event. It is
  // armed even when the event was dropped.
  online_timer_.start(FROM_HERE_NAMED("zembra_task_statistic::report_online"),
                      kOnlinePeriodMs, [this] { report_online(); });
}
