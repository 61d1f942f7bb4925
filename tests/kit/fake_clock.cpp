#include "tests/kit/fake_clock.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/time/tick.h"

namespace test_kit {

namespace {

// The tick source is a plain function, so the reading it answers is global.
std::atomic<uint32_t> g_tick{0};
std::atomic<bool> g_installed{false};

uint32_t read_tick() {
  return g_tick.load();
}

}  // namespace

fake_clock::fake_clock(uint32_t start) {
  if (g_installed.exchange(true))
    ADD_FAILURE() << "a second fake_clock while one is installed";
  g_tick = start;
  platform::set_tick_source(&read_tick);
}

fake_clock::~fake_clock() {
  platform::set_tick_source(nullptr);
  g_installed = false;
}

uint32_t fake_clock::now() const {
  return g_tick.load();
}

void fake_clock::set(uint32_t tick) {
  g_tick = tick;
}

void fake_clock::advance(uint32_t ms) {
  g_tick += ms;
}

}  // namespace test_kit
