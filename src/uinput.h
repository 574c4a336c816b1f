// The virtual keyboard the relay types through on a Linux host: created
// through the kernel's uinput module, it declares the keys it can send and
// takes one key event at a time, each with its synchronisation report. The
// keys it holds are recorded by the way out (teardown), which releases them
// and removes the keyboard however the relay ends.
#pragma once

#include "teardown.h"

// Name, bus and key range of the virtual keyboard.
constexpr const char uinput_keyboard_name[] = "keyferry serial keyboard";
constexpr int uinput_max_key = 0x2ff; // KEY_MAX of the Linux input layer

// Opens the uinput device for writing; -1 (errno set) when it cannot.
int uinput_open(const char *path);

// What to do about a failure to open or set up the uinput device with
// errno error, for the message that reports it: the two usual causes are a
// module that is not loaded and a user without write access.
const char *uinput_advice(int error);

// Creates the keyboard on fd with the keys whose entries in declared
// (uinput_max_key + 1 of them) are non-zero. Returns 0, or -1 with errno
// telling why the kernel refused.
int uinput_create(int fd, const unsigned char *declared);

// The keyboard on fd as the way out releases its keys and removes it.
typing_device uinput_typing_device(int fd);

// Sends one key event (value 1 press, 0 release, 2 repeat) and its
// SYN_REPORT in a single write, traced first when verbose is set. The write's
// result is not examined: the input layer has no useful answer.
void uinput_key(int fd, int code, int value, int verbose);
