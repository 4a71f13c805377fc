// Runs a piece of a test as a program started under `taskset -c N` would run.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace updater {

// Runs `body` on a thread of its own whose affinity is the first processor
// of the calling thread's mask, and waits for it.
template <typename Body>
void OnOneProcessor(const Body& body) {
  std::thread thread([&] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    int first = 0;
    while (!CPU_ISSET(first, &mask)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    body();
  });
  thread.join();
}

}  // namespace updater
