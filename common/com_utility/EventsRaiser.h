// CEventsRaiser: the advised sinks of one event interface, and their calling.
// A COM class that raises events derives from CEventsRaiser<IEvents> and
// forwards its interface's Advise and Unadvise to it, then fires with
//
//   Fire(&IEvents::OnChanged, com_str(section), value);
//
// Each advised sink holds one reference until it is unadvised or the raiser
// goes. A delivery works on a copy of the list taken under the raiser's lock
// and calls the sinks without it, in advise order, with the same arguments
// each; so a sink may advise, unadvise or fire from inside an event, and a
// sink advised or unadvised meanwhile does not change that delivery. The copy
// holds its own reference to each sink, so a sink unadvised during the
// delivery stays alive until the delivery has called it.
//
// Thread-safety: Advise, Unadvise and Fire may be called from any thread;
// the sinks are called on the firing thread.
#pragma once

#include <cstdint>
#include <vector>

#include "common/com_utility/mutex.h"
#include "platform/com/com.h"

template <class I, uint32_t MaxSinks = 0xFFFFFFFFu>
class CEventsRaiser {
 public:
  CEventsRaiser() = default;
  CEventsRaiser(const CEventsRaiser&) = delete;
  CEventsRaiser& operator=(const CEventsRaiser&) = delete;

  // Releases every sink still advised.
  virtual ~CEventsRaiser() {
    std::vector<I*> left;
    {
      mutex_scoped_lock guard(m_lock);
      left.swap(m_sinks);
    }
    for (I* sink : left)
      sink->Release();
  }

  // E_FAIL when MaxSinks are advised already, E_UNEXPECTED when `sink` is,
  // E_POINTER for null; otherwise keeps one reference and answers S_OK. The
  // pointer is kept as given, without QueryInterface.
  HRESULT Advise(I* sink) {
    if (!sink)
      return E_POINTER;
    mutex_scoped_lock guard(m_lock);
    if (m_sinks.size() >= MaxSinks)
      return E_FAIL;
    for (I* s : m_sinks) {
      if (s == sink)
        return E_UNEXPECTED;
    }
    sink->AddRef();
    m_sinks.push_back(sink);
    return S_OK;
  }

  // E_UNEXPECTED when `sink` is not advised; otherwise drops it, releases its
  // reference and answers S_OK.
  HRESULT Unadvise(I* sink) {
    I* found = nullptr;
    {
      mutex_scoped_lock guard(m_lock);
      for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
        if (*it == sink) {
          found = *it;
          m_sinks.erase(it);
          break;
        }
      }
    }
    if (!found)
      return E_UNEXPECTED;
    found->Release();
    return S_OK;
  }

  // Calls `method` on every sink advised when the call begins, in advise
  // order, with `args` each time. Results of the sinks are ignored.
  template <class Method, class... Args>
  void Fire(Method method, const Args&... args) {
    ForEachSink([&](I* sink) { (sink->*method)(args...); });
  }

 protected:
  // Calls `fn(sink)` for every sink advised when the call begins, in advise
  // order, on the same kind of copy as Fire: for a delivery whose arguments
  // differ per sink (a copy each sink owns, a text each sink frees).
  template <class Fn>
  void ForEachSink(Fn&& fn) {
    std::vector<I*> delivery;
    {
      mutex_scoped_lock guard(m_lock);
      delivery = m_sinks;
      for (I* sink : delivery)
        sink->AddRef();
    }
    // The references go however the loop ends (a delivery that runs out of
    // memory throws).
    struct release_all {
      std::vector<I*>& sinks;
      ~release_all() {
        for (I* sink : sinks)
          sink->Release();
      }
    } release{delivery};
    for (I* sink : delivery)
      fn(sink);
  }

  // The number of sinks advised now.
  size_t sink_count() {
    mutex_scoped_lock guard(m_lock);
    return m_sinks.size();
  }

 private:
  mutex m_lock;
  std::vector<I*> m_sinks;  // guarded by m_lock; one reference each
};
