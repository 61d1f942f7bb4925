// What the statistics service's tests share: analytics records of the host's
// own class, and a stand-in for the reporters that records what it is asked
// to send and answers batches when the test says so.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/CCtData.h"
#include "stat/CCtStatistic.h"

namespace stat_test {

// A host record with the event (none when empty), "userid" (none when
// null) and the properties in order.
inline platform::com_ptr<ICtData> make_record(
    const std::string& event,
    const std::vector<std::pair<std::string, std::string>>& properties = {},
    const char* userid = nullptr) {
  platform::com_ptr<ICtData> r;
  EXPECT_EQ(host::CCtData::CreateInstance(ICtData::iid, r.put_void()), S_OK);
  if (!event.empty())
    r->SetEvent(static_cast<uint32_t>(event.size()), event.data());
  for (const auto& [k, v] : properties)
    r->SetProperty(static_cast<uint32_t>(k.size()), k.data(),
                   static_cast<uint32_t>(v.size()), v.data());
  if (userid)
    r->SetString(6, "userid", static_cast<uint32_t>(strlen(userid)), userid);
  return r;
}

// One request the service made of its reporters.
struct sent_batch {
  bool synchronous = false;
  uint32_t key = 0;
  stat_service::stat_batch batch;
  stat_service::delivery_center* delivery = nullptr;
};

class recording_reporters : public stat_service::reporters {
 public:
  // What synchronous posts answer (0 confirms).
  int32_t now_result = 0;
  std::vector<sent_batch> sent;
  int starts = 0;
  int closes = 0;

  void start_track() override { ++starts; }
  void send_batch(const GUID& id,
                  const stat_service::stat_batch& batch,
                  stat_service::delivery_center* delivery) override {
    sent.push_back({false, stat_service::batch_key(id), batch, delivery});
  }
  void send_batch_now(const GUID& id,
                      const stat_service::stat_batch& batch,
                      stat_service::delivery_center* delivery) override {
    sent.push_back({true, stat_service::batch_key(id), batch, delivery});
    delivery->on_batch_done(nullptr, id, now_result);
  }
  void report(IStatObject*,
              const GUID&,
              const std::string& source_name,
              const std::string& record_name,
              const std::string&,
              stat_service::delivery_center*) override {
    reports.push_back(source_name + "/" + record_name);
  }
  void cancel(IStatObject*) override { ++cancels; }
  void close() override { ++closes; }

  // Answers the asynchronous request `index` of `sent`.
  void answer(size_t index, int32_t result) {
    ASSERT_LT(index, sent.size());
    sent[index].delivery->on_batch_done(
        nullptr, stat_service::batch_identifier(sent[index].key), result);
  }

  std::vector<std::string> reports;
  int cancels = 0;
};

// The events of a batch, in order.
inline std::vector<std::string> events_of(const stat_service::stat_batch& b) {
  std::vector<std::string> out;
  for (const auto& r : b)
    out.push_back(r.event);
  return out;
}

}  // namespace stat_test
