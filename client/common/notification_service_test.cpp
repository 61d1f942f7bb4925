/*
 * Tests the notification service and its registrar with observers that write to a shared log, so
 * one comparison covers both who was called and in what order. The cases cover the order of the
 * lists, changes made during a delivery, clean-up by the registrar, a second service on one thread
 * and removal on the wrong thread. Failed checks that do not stop the process are counted through
 * ScopedCheckCapture.
 */
#include "client/common/notification_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/common/check.h"

namespace {

// Notes "name:type" for each call in a shared log.
class Recorder : public NotificationObserver {
 public:
  Recorder(std::vector<std::string>* log, std::string name)
      : log_(log), name_(std::move(name)) {}
  void Observe(int type,
               const NotificationSource&,
               const NotificationDetails&) override {
    log_->push_back(name_ + ":" + std::to_string(type));
    if (on_call)
      on_call();
  }
  // Runs after the call is logged, so a test can change the observers in the middle of a delivery.
  std::function<void()> on_call;

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

TEST(NotificationService, ListsAreCalledInOrderAndAllSourcesOnce) {
  NotificationServiceImpl service;
  EXPECT_EQ(NotificationServiceImpl::current(), &service);
  std::vector<std::string> log;
  int source_a = 0, source_b = 0;
  const NotificationSource a(&source_a), b(&source_b);
  const NotificationSource all = NotificationService::AllSources();
  Recorder every(&log, "every"), all_a(&log, "all_a"), type_all(&log, "t_all"),
      type_a(&log, "t_a"), type_b(&log, "t_b");
  // Added in the reverse of the expected delivery order, so the log shows that the order comes
  // from the lists and not from the time of adding.
  service.AddObserver(&type_a, 101, a);
  service.AddObserver(&type_all, 101, all);
  service.AddObserver(&all_a, common::NOTIFICATION_ALL, a);
  service.AddObserver(&every, common::NOTIFICATION_ALL, all);
  // Same type but another source: it must stay out of every log below.
  service.AddObserver(&type_b, 101, b);

  service.Notify(101, a, NotificationService::NoDetails());
  EXPECT_EQ(log, (std::vector<std::string>{"every:101", "all_a:101",
                                           "t_all:101", "t_a:101"}));
  log.clear();
  // From all sources: each all-sources list once, not twice.
  service.Notify(19, all, NotificationService::NoDetails());
  EXPECT_EQ(log, (std::vector<std::string>{"every:19"}));
  log.clear();
  service.Notify(101, all, NotificationService::NoDetails());
  EXPECT_EQ(log, (std::vector<std::string>{"every:101", "t_all:101"}));
  log.clear();

  // ALL may be observed, never posted.
  client_check::ScopedCheckCapture checks;
  service.Notify(common::NOTIFICATION_ALL, a, NotificationService::NoDetails());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(checks.Count("Allowed for observing, but not posting."), 1);
}

TEST(NotificationService, ObserversAddedOrRemovedDuringADelivery) {
  NotificationServiceImpl service;
  std::vector<std::string> log;
  int src = 0;
  const NotificationSource s(&src);
  Recorder first(&log, "first"), second(&log, "second"), late(&log, "late");
  first.on_call = [&] {
    // Runs while the walk is at index 0: second, at index 1, is nulled before its turn, and late
    // lands at index 2, which the walk reaches because it reads the size again on each step.
    service.RemoveObserver(&second, 111, s);
    service.AddObserver(&late, 111, s);
  };
  service.AddObserver(&first, 111, s);
  service.AddObserver(&second, 111, s);
  service.Notify(111, s, NotificationService::NoDetails());
  EXPECT_EQ(log, (std::vector<std::string>{"first:111", "late:111"}));
}

TEST(NotificationService, ADeadRegistrarsObserversAreNeverCalled) {
  NotificationServiceImpl service;
  std::vector<std::string> log;
  int src = 0;
  const NotificationSource s(&src);
  {
    // Declared before the registrar, so it is destroyed after it and still exists while its
    // registrations are removed.
    Recorder gone(&log, "gone");
    NotificationRegistrar registrar;
    registrar.Add(&gone, 101, s);
    registrar.Add(&gone, 19, NotificationService::AllSources());
    EXPECT_TRUE(registrar.IsRegistered(&gone, 101, s));
    client_check::ScopedCheckCapture checks;
    // This adds a third record and a second entry in the (101, s) list, hence "size 3" below; the
    // registrar's destructor has to take out both entries.
    registrar.Add(&gone, 101, s);  // reported, made all the same
    EXPECT_EQ(checks.Count("Duplicate registration."), 1);
    registrar.Remove(&gone, 112, s);
    EXPECT_EQ(checks.Count("Trying to remove unregistered observer of type 112 "
                           "from list of size 3."),
              1);
  }
  service.Notify(101, s, NotificationService::NoDetails());
  service.Notify(19, s, NotificationService::NoDetails());
  EXPECT_TRUE(log.empty());
}

TEST(NotificationService, ASecondServiceOnAThreadIsReportedAndBecomesCurrent) {
  NotificationServiceImpl first;
  client_check::ScopedCheckCapture checks;
  {
    NotificationServiceImpl second;
    EXPECT_EQ(checks.Count("Check failed: current() == NULL. "), 1);
    EXPECT_EQ(NotificationServiceImpl::current(), &second);
  }
  // The second service empties the slot when it goes and does not bring the first back.
  EXPECT_EQ(NotificationServiceImpl::current(), nullptr);
}

TEST(NotificationRegistrarDeathTest, RemovalOnAnotherThreadStops) {
  // This style runs the test binary afresh for the death test instead of only forking, which suits
  // a statement that starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        NotificationServiceImpl service;
        Recorder r(nullptr, "r");
        auto* registrar = new NotificationRegistrar();
        registrar->Add(&r, 101, NotificationService::AllSources());
        std::thread([&] {
          // RemoveAll compares threads only when the calling thread has a service, so this thread
          // needs its own to reach the check.
          NotificationServiceImpl other;
          registrar->RemoveAll();
        }).join();
      },
      "called on invalid thread: ");
}

}  // namespace
