/*
 * Sends the service manager one datagram saying the relay is ready, through a socket opened and
 * closed within the call.
 */
#include "notify.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int notify_ready()
{
    const char *name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || name[0] == '\0')
        return 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(name);
    if ((name[0] != '/' && name[0] != '@') || length >= sizeof address.sun_path) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    std::memcpy(address.sun_path, name, length);
    // An abstract name starts with a zero byte in place of the '@', which still counts in length.
    if (name[0] == '@')
        address.sun_path[0] = '\0'; // the abstract namespace
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    static constexpr char ready[] = "READY=1";
    // The address size covers just the name's bytes, with no terminating zero.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    const ssize_t sent =
        sendto(fd, ready, sizeof ready - 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&address), size);
    // close may change errno, so the send's error is kept and restored for the caller.
    const int send_errno = errno;
    close(fd);
    errno = send_errno;
    return sent == static_cast<ssize_t>(sizeof ready - 1) ? 0 : -1;
}
