// Download orders for tests that need a task with a name (and a listed size)
// only: the rows of a list, the tasks a scheduler is handed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/fetch/DownloadOrder.h"

namespace updater {

inline DownloadOrder NamedOrder(std::string name, std::uint64_t listedSize = 0) {
  DownloadOrder order;
  order.name = std::move(name);
  order.listedSize = listedSize;
  return order;
}

}  // namespace updater
