// The relay's one way out. However it ends (it returns, it exits, or a
// terminating signal ends it), it first releases every key it holds down on
// the device it types on, then removes that device if it made it (the
// virtual keyboard), then puts the port's settings back. Owns the record of
// the keys held, kept once for whichever device the relay types on, and the
// handlers of the terminating signals.
#pragma once

#include <csignal>

// The device the relay types on, as the way out needs it: the write of one
// key's release in the device's own format, and what removes the device once
// every key is up (null when the relay did not make it). Both must be
// async-signal-safe.
struct typing_device {
    int fd = -1;
    void (*write_release)(int fd, int code) = nullptr;
    void (*remove)(int fd) = nullptr;
};

// Highest key code either device knows (KEY_MAX of the Linux input layer).
constexpr int teardown_max_key = 0x2ff;

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT take the way out and then
// end the process by the same signal, so that whoever started the relay
// sees why it ended. A signal that was ignored when the relay started
// (SIGHUP under nohup) stays ignored. Call it before the port's settings
// change, so that no moment leaves them changed without a handler.
void end_on_signals();

// From now on the keys pressed on device are recorded, and the way out
// releases them there; it is also taken when the process exits.
void teardown_device(const typing_device &typing);

// The record of one key: call before writing its press (or repeat), so that
// a signal in between releases it, and after writing its release.
void note_key_down(int code);
void note_key_up(int code);

// Releases every held key, each with a write of its own, then removes the
// device; does nothing more once done. Async-signal-safe. (The port is
// closetty's.)
void release_device();

// Holds the terminating signals back while it lives: what it guards (a
// change of the port's settings and the record of that change) happens
// whole before a handler runs.
class signals_deferred {
public:
    signals_deferred();
    ~signals_deferred();
    signals_deferred(const signals_deferred &) = delete;
    signals_deferred &operator=(const signals_deferred &) = delete;

private:
    sigset_t before_;
};
