// Stopping long work: the caller hands a token in and sets it (a stop button, the terminal's
// Ctrl+C); the work polls it between steps and returns what it has so far.
#pragma once

#include <atomic>

namespace delver {

class CancelToken {
 public:
  bool Cancelled() const { return flag_.load(std::memory_order_relaxed) != 0; }
  // Sets the token; true when it was set already (a second Ctrl+C). Safe in a signal handler:
  // the atomic is lock-free.
  bool Cancel() { return flag_.exchange(1) != 0; }
  void Reset() { flag_.store(0); }

 private:
  std::atomic<int> flag_{0};
};
static_assert(std::atomic<int>::is_always_lock_free);

// True when token is set; work started without a token runs to its end.
inline bool Cancelled(const CancelToken* token) { return token != nullptr && token->Cancelled(); }

}  // namespace delver
