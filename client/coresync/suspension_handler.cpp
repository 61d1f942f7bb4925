/*
 * Creates the one handler on first use; the lambda may call the private constructor because it
 * sits inside a member function. No operation keeps state between calls.
 */
#include "client/coresync/suspension_handler.h"

#include "client/common/lazy_instance.h"
#include "client/coresync/task_statistic.h"

namespace {
LazyInstance<SuspensionHandler> g_suspension;
}  // namespace

SuspensionHandler* SuspensionHandler::GetInstance() {
  return g_suspension.Get([] { return new SuspensionHandler(); });
}

void SuspensionHandler::Show() {}

void SuspensionHandler::Hide() {
  zembra_task_statistic::GetInstance()->ReportEvent("E1023", "");
}

void SuspensionHandler::StartAnimation() {}

void SuspensionHandler::StopAnimation() {}
