// keyferry: types the characters of an external serial keyboard on the
// handheld through its keyboard simulator device.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "irkb101.h"
#include "keyferry.h"
#include "teardown.h"
#include "tty.h"
#include "uinput.h"
#include "xkbkeys.h"

namespace {

// Creates the virtual keyboard with the keys of the mode. From then on every
// way the process ends (return, exit, a terminating signal) first releases
// the keys it holds, then removes the keyboard.
void create_virtual_keyboard(int extkey, int fd, const options &opt)
{
    static unsigned char declared[uinput_max_key + 1];
    uinput_keys_of_mode(opt.mode, declared);
    if (uinput_create(fd, declared) != 0) {
        const int error = errno;
        std::fprintf(stderr, "%s: %s: can't create the virtual keyboard: %s; %s\n", prog, opt.namuinput,
                     std::strerror(error), uinput_advice(error));
        closetty(extkey);
        std::exit(1);
    }
    teardown_device(uinput_typing_device(fd));
}

// Raw mode on a Linux host types in the host's keyboard layout: the one -l
// names, else the system's (Debian's /etc/default/keyboard), else US. The
// keymap is compiled once, here, before any device or port is touched;
// a layout it cannot compile ends start-up with status 1.
void choose_layout(const options &opt)
{
    if (!have_xkbcommon) {
        if (opt.layout == nullptr)
            return; // the US translation
        std::fprintf(stderr,
                     "%s: %s: this relay is built without libxkbcommon and types only the US layout\n", prog,
                     opt.layout);
        std::exit(1);
    }
    keyboard_layout layout;
    if (opt.layout != nullptr)
        layout = layout_from_word(opt.layout);
    else
        read_keyboard_settings(keyboard_settings_file, layout);
    static translation keys;
    static std::string name;
    name = layout.name();
    if (layout_translation(layout, keys) != 0) {
        std::fprintf(stderr, "%s: %s: unknown keyboard layout\n", prog, name.c_str());
        std::exit(1);
    }
    use_layout(keys, name.c_str());
}

// Opens the device the relay types on; ends the process with status 1 when
// that fails.
int open_device(const options &opt)
{
    if (opt.uinput) {
        const int fd = uinput_open(opt.namuinput);
        if (fd < 0) {
            const int error = errno;
            std::fprintf(stderr, "%s: can't open uinput device %s: %s; %s\n", prog, opt.namuinput,
                         std::strerror(error), uinput_advice(error));
            std::exit(1);
        }
        return fd;
    }
    int kbdsim = open(opt.namkbdsim, O_WRONLY);
    if (kbdsim < 0) {
        std::fprintf(stderr, "%s: can't open KBDSIM device %s\n", prog, opt.namkbdsim);
        std::exit(1);
    }
    return kbdsim;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 0 && argv[0] != nullptr)
        prog = argv[0];

    options opt;
    if (parse_options(argc, argv, opt) != 0) {
        usage();
        std::exit(1);
    }

    // A device that is no longer read must cost a lost event, not the relay.
    std::signal(SIGPIPE, SIG_IGN);

    // Under a service manager the messages go to a journal that keeps them:
    // -q leaves out whatever would show what was typed.
    const int trace = opt.quiet ? 0 : opt.verbose;
    if (opt.quiet)
        keep_typing_out_of_messages();

    if (opt.uinput && opt.mode == 'r')
        choose_layout(opt);
    int kbdsim = open_device(opt);

    // Nothing is written to the port, its settings included, until it is
    // known to be a terminal that no other relay serves. From the moment its
    // settings change, a terminating signal puts them back.
    end_on_signals();
    int extkey = opentty(opt.namextkey);
    if (ttylock(extkey) != 0) {
        std::fprintf(stderr, "%s: %s: in use by another relay\n", prog, opt.namextkey);
        std::exit(1);
    }
    if (ttyinit(extkey, opt.speed) != 0) {
        std::fprintf(stderr, "%s: %s: not a terminal\n", prog, opt.namextkey);
        std::exit(1);
    }
    if (opt.uinput)
        create_virtual_keyboard(extkey, kbdsim, opt);
    else
        teardown_device(kbdsim_typing_device(kbdsim));

    if (opt.mode == 'i' && opt.init101) {
        int r = init_irkb101(extkey);
        if (r != 0) {
            std::fprintf(stderr, "%s: can't initialize IrKB101+PS/2 keyboard (%d)\n", prog, r);
            closetty(extkey);
            std::exit(1);
        }
        std::fprintf(stderr, "%s: IrKB101+PS/2 initialized\n", prog);
    }

    if (opt.uinput)
        keyboard_uinput(extkey, kbdsim, opt.mode, trace);
    else
        keyboard(extkey, kbdsim, opt.mode, trace);

    // The keys still held are released while the keyboard exists.
    release_device();
    closetty(extkey);
    close(kbdsim);
    std::exit(0);
}
