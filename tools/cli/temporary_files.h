#pragma once

#include <signal.h>

#include <string>

namespace facefit::cli {

// The temporaries the command has made and not yet renamed into place or removed. A signal that
// ends the command (Ctrl-C, kill, a hang-up, a reader that went away) removes them first and then
// ends the command as the signal would have, so an interrupted run leaves no temporary behind.
// The signal handler only walks this registry and calls unlink(2): it takes no lock and allocates
// nothing, both of which would be unsafe in a handler.

// Installs the handler for SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE, except for those the
// command was started with ignored (nohup, a background job). Called once, at the start of main.
void remove_temporaries_on_signals();

struct TemporarySlot;

// Holds off the signals that end the command on the calling thread while it lives; one that
// arrives meanwhile is delivered when it ends. Output that must not be cut (one result on
// standard output) is written under it, and worker threads hold the signals for their whole
// life, so the handler runs on the main thread, between two whole writes.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// One registered temporary. Create the registration before the file (a signal in between finds
// no file to remove), and let it go after the file is renamed or removed.
class TemporaryRegistration {
 public:
  explicit TemporaryRegistration(const std::string& path);
  ~TemporaryRegistration();
  TemporaryRegistration(const TemporaryRegistration&) = delete;
  TemporaryRegistration& operator=(const TemporaryRegistration&) = delete;

 private:
  TemporarySlot* slot_;
};

}  // namespace facefit::cli
