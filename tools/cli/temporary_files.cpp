#include "cli/temporary_files.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace facefit::cli {

// Slots form a list that only grows (one slot per temporary alive at the same time, so a handful).
// A slot's path is written only while the slot is kClaimed and read by the handler only after it
// moved the slot from kLive to kRemoving, so the handler never reads a path being rewritten.
struct TemporarySlot {
  enum State : int { kFree, kClaimed, kLive, kRemoving };
  std::atomic<int> state{kClaimed};
  std::string path;
  TemporarySlot* next = nullptr;
};

namespace {

std::atomic<TemporarySlot*> slots{nullptr};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

TemporarySlot* claim_slot() {
  for (TemporarySlot* slot = slots.load(); slot != nullptr; slot = slot->next) {
    int expected = TemporarySlot::kFree;
    if (slot->state.compare_exchange_strong(expected, TemporarySlot::kClaimed)) {
      return slot;
    }
  }
  TemporarySlot* slot = new TemporarySlot;  // claimed from the start; never freed, slots are reused
  TemporarySlot* head = slots.load();
  do {
    slot->next = head;
  } while (!slots.compare_exchange_weak(head, slot));
  return slot;
}

extern "C" void remove_temporaries_and_end(int signal_number) {
  for (TemporarySlot* slot = slots.load(); slot != nullptr; slot = slot->next) {
    int expected = TemporarySlot::kLive;
    if (slot->state.compare_exchange_strong(expected, TemporarySlot::kRemoving)) {
      ::unlink(slot->path.c_str());
    }
  }
  // SA_RESETHAND has restored the default action; the signal is delivered again when the handler
  // returns, and ends the process with the status the caller expects from it.
  ::raise(signal_number);
}

}  // namespace

void remove_temporaries_on_signals() {
  static_assert(std::atomic<int>::is_always_lock_free);
  for (const int signal_number : kEndingSignals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = &remove_temporaries_and_end;
    sigemptyset(&action.sa_mask);
    for (const int other : kEndingSignals) {
      sigaddset(&action.sa_mask, other);  // one cleanup at a time
    }
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
  }
}

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal_number : kEndingSignals) {
    sigaddset(&ending, signal_number);
  }
  ::pthread_sigmask(SIG_BLOCK, &ending, &previous_);
}

EndingSignalsHeld::~EndingSignalsHeld() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

TemporaryRegistration::TemporaryRegistration(const std::string& path) : slot_(claim_slot()) {
  slot_->path = path;
  slot_->state.store(TemporarySlot::kLive);
}

TemporaryRegistration::~TemporaryRegistration() {
  int expected = TemporarySlot::kLive;
  // Fails only when the handler is removing the file: the process is ending, leave it the slot.
  slot_->state.compare_exchange_strong(expected, TemporarySlot::kFree);
}

}  // namespace facefit::cli
