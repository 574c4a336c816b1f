/*
 * Drives the kernel's uinput device as a virtual keyboard. uinput_open opens it, and uinput_create
 * declares the event types and the keys marked in declared, names the device and creates it.
 * uinput_key then sends each event together with its SYN_REPORT in one write. A press or repeat is
 * recorded as held before it is written, and a release is recorded after, so the way out set up
 * from uinput_typing_device can release any key still down and destroy the device.
 */
#include "uinput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "decoder.h"

static_assert(uinput_max_key == KEY_MAX, "the key range of this kernel's headers");
// Codes accepted by uinput_key must all fit the way out's record of held keys.
static_assert(teardown_max_key == KEY_MAX, "the way out records every key the keyboard may hold");

namespace {

void write_key(int fd, int code, int value)
{
    input_event events[2];
    // Zeroing leaves both timestamps and the SYN event's value at 0.
    std::memset(events, 0, sizeof events);
    events[0].type = EV_KEY;
    events[0].code = static_cast<unsigned short>(code);
    events[0].value = value;
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;
    ssize_t written = write(fd, events, sizeof events);
    (void)written;
}

// Kernels before 4.5 know no UI_DEV_SETUP: they take the same settings as a
// uinput_user_dev record written to the device.
int setup_before_4_5(int fd, const uinput_setup &setup)
{
    uinput_user_dev old{};
    old.id = setup.id;
    std::memcpy(old.name, setup.name, sizeof old.name);
    return write(fd, &old, sizeof old) == static_cast<ssize_t>(sizeof old) ? 0 : -1;
}

void write_release(int fd, int code) { write_key(fd, code, 0); }

void remove_keyboard(int fd) { ioctl(fd, UI_DEV_DESTROY); }

} // namespace

int uinput_open(const char *path) { return open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC); }

const char *uinput_advice(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "is the uinput module loaded (modprobe uinput), and is this its path?";
    case EACCES:
    case EPERM:
    case EROFS:
        return "the relay needs write access to it: run it as root, or in the group that the "
               "udev rule gives the device (uinput)";
    case ENOTTY:
    case EINVAL:
        return "is this the uinput device?";
    default:
        return "see keyferry(1), The uinput keyboard";
    }
}

int uinput_create(int fd, const unsigned char *declared)
{
    // No EV_REP: the external keyboard repeats by itself, and the host must
    // not repeat a key on top of it.
    if (ioctl(fd, UI_SET_EVBIT, EV_SYN) != 0 || ioctl(fd, UI_SET_EVBIT, EV_KEY) != 0)
        return -1;
    // Code 0 is never declared, since it names no key.
    for (int code = 1; code <= KEY_MAX; ++code)
        if (declared[code] && ioctl(fd, UI_SET_KEYBIT, code) != 0)
            return -1;

    uinput_setup setup{};
    setup.id.bustype = BUS_RS232;
    setup.id.version = 1;
    static_assert(sizeof uinput_keyboard_name <= UINPUT_MAX_NAME_SIZE);
    std::memcpy(setup.name, uinput_keyboard_name, sizeof uinput_keyboard_name);
    // Only EINVAL is taken to mean an older kernel. Any other error, or a failed fallback write,
    // makes creation fail.
    if (ioctl(fd, UI_DEV_SETUP, &setup) != 0 && (errno != EINVAL || setup_before_4_5(fd, setup) != 0))
        return -1;
    return ioctl(fd, UI_DEV_CREATE) == 0 ? 0 : -1;
}

// The way out writes releases through the same write_key as uinput_key does.
typing_device uinput_typing_device(int fd) { return {fd, write_release, remove_keyboard}; }

void uinput_key(int fd, int code, int value, int verbose)
{
    if (code <= 0 || code > KEY_MAX)
        return;
    if (verbose) {
        static constexpr const char *states[] = {"RELEASE\n", "PRESS\n", "REPEAT\n"};
        // The index is 2 for value 2, 1 for any other nonzero value and 0 for a release, so value
        // 1 prints PRESS.
        std::fprintf(stderr, "%s: code=%d(%x), %s", prog, code, code, states[value == 2 ? 2 : value != 0]);
    }
    // The key is marked down before its press, so a signal in between still releases it.
    if (value != 0)
        note_key_down(code);
    write_key(fd, code, value);
    if (value == 0)
        note_key_up(code);
}
