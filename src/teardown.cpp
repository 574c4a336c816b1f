#include "teardown.h"

#include <cstdlib>

#include "tty.h"

namespace {

constexpr int terminating_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The device and its held keys. Read by the signal handler, hence volatile
// sig_atomic_t: a key is marked down before its press is written and
// unmarked after its release, so a handler that runs in between releases a
// key at most once too often, which neither device minds.
struct held_keys {
    volatile sig_atomic_t fd = -1;
    void (*volatile write_release)(int, int) = nullptr;
    void (*volatile remove)(int) = nullptr;
    volatile sig_atomic_t down[teardown_max_key + 1] = {};
};

held_keys device;

sigset_t terminating_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : terminating_signals)
        sigaddset(&set, sig);
    return set;
}

// Only async-signal-safe calls. The signal stays blocked until the handler
// returns; then, with its default action back, it ends the process.
extern "C" void take_the_way_out(int sig)
{
    release_device();
    ttyrestore_if_changed();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

bool valid(int code) { return code > 0 && code <= teardown_max_key; }

} // namespace

void end_on_signals()
{
    struct sigaction action {};
    action.sa_handler = take_the_way_out;
    action.sa_mask = terminating_set();
    for (int sig : terminating_signals) {
        struct sigaction inherited {};
        sigaction(sig, nullptr, &inherited);
        if (inherited.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
}

void teardown_device(const typing_device &typing)
{
    {
        signals_deferred hold;
        device.write_release = typing.write_release;
        device.remove = typing.remove;
        device.fd = typing.fd;
    }
    // A second registration would only find nothing left to do.
    std::atexit(release_device);
}

void note_key_down(int code)
{
    if (valid(code))
        device.down[code] = 1;
}

void note_key_up(int code)
{
    if (valid(code))
        device.down[code] = 0;
}

void release_device()
{
    const int fd = device.fd;
    if (fd < 0)
        return;
    for (int code = 1; code <= teardown_max_key; ++code) {
        if (device.down[code]) {
            device.write_release(fd, code);
            device.down[code] = 0;
        }
    }
    if (device.remove != nullptr)
        device.remove(fd);
    device.fd = -1;
}

signals_deferred::signals_deferred()
{
    const sigset_t set = terminating_set();
    sigprocmask(SIG_BLOCK, &set, &before_);
}

signals_deferred::~signals_deferred() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
