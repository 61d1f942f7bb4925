#include "engine/usb_import/advance_usbimport.h"

#include "engine/usb_import/advance_camera_scan.h"

#include <mutex>
#include <new>

namespace engine {

namespace {

// Creation and deletion happen under this lock: the dispatcher's stop and an
// import's preparation can run on different threads, and a worker being
// deleted must not be handed out.
std::mutex g_worker_lock;

std::atomic<advance_usbimport*> g_worker{nullptr};

}  // namespace

std::atomic<bool> advance_usbimport::running_{false};

advance_usbimport::advance_usbimport() : task_thread("advance_usbimport") {}

advance_usbimport::~advance_usbimport() {
  if (running_.load())
    Stop();
  stop();
}

void advance_usbimport::clean_up() {
  advance_camera_scan::DeleteInstance();
}

void advance_usbimport::Start() {
  if (running_.exchange(true))
    return;
  if (!start())
    running_.store(false);
}

void advance_usbimport::PostTask(const platform::location& from,
                                 platform::closure work) {
  // post_task refuses when no loop runs: the task is dropped.
  post_task(from, std::move(work));
}

void advance_usbimport::Stop() {
  running_.store(false);
  stop();
}

void advance_usbimport::Shutdown() {
  std::lock_guard<std::mutex> hold(g_worker_lock);
  advance_usbimport* worker = g_worker.exchange(nullptr);
  if (!worker)
    return;
  worker->Stop();
  delete worker;
}

advance_usbimport* get_advance_usbimport() {
  if (advance_usbimport* worker = g_worker.load())
    return worker;
  std::lock_guard<std::mutex> hold(g_worker_lock);
  advance_usbimport* worker = g_worker.load();
  if (!worker) {
    worker = new (std::nothrow) advance_usbimport;
    g_worker.store(worker);
  }
  return worker;
}

}  // namespace engine
