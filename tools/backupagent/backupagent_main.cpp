// backupagent: the measurement helper (measurement_library.h). Takes no
// arguments and ends with exit code 0 in every case.
#include <chrono>
#include <thread>

#include "tools/backupagent/measurement_library.h"

int main() {
  return backupagent::BackupAgentMain([](int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  });
}
