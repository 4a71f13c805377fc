#include "os/UsableCores.h"

#include <windows.h>

#include <algorithm>
#include <bitset>
#include <thread>

namespace updater {

unsigned UsableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<unsigned>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace updater
