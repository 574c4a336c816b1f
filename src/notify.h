// Readiness for a service manager: a relay that systemd starts as a
// Type=notify service tells it, once it takes keys, that it is ready, so
// that "systemctl start" returns when typing works. Owns nothing.
#pragma once

// Sends "READY=1" to the socket that the environment's NOTIFY_SOCKET names
// (a path, or an abstract name written with a leading '@'). Returns 0 when it
// was sent or when no service manager asked for it (NOTIFY_SOCKET unset),
// -1 with errno set when it could not be sent.
int notify_ready();
