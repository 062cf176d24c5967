// A time bound for work that, when it goes wrong, does not end on its own: a
// camera open or attribute read that expands a hostile description holds the
// camera's lock (and, through the library, the camera's control channel) for
// minutes. The work runs on a thread of its own; when it overruns, the test
// program reports it and ends at once, because no teardown can get past the
// locks the runaway still holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

// How long `work` took; ends the program with a test failure when it runs
// longer than `limit`.
inline std::chrono::milliseconds FinishesWithin(std::chrono::milliseconds limit,
                                                const std::string& what,
                                                const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&] {
    work();
    done.set_value();
  });
  if (finished.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << what << " still runs after " << limit.count()
                  << " ms; ending the test program, whose locks it holds";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}
