"""The ARM guest under qemu-system-arm, driven over its console.

The console (ttyAMA0) is QEMU's standard input and output; the three other
UARTs (ttyAMA1 to ttyAMA3) end in Unix sockets on the host, which stand for
the keyboards' serial lines. The guest's init prints a ready marker and then
runs a shell without echo on the console that reads one command a line
(Shell: the marker protocol, shared with debian_guest.py).
"""

import os
import re
import socket
import subprocess
import threading
import time


class GuestError(Exception):
    pass


def connect(path, deadline):
    """A stream socket connected to QEMU's listening socket at path, waiting
    for QEMU to make it."""
    while True:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
            if time.monotonic() > deadline:
                raise GuestError(f"{path}: QEMU's socket did not appear")
            time.sleep(0.02)


class Port:
    """The host end of one guest UART: bytes sent to the guest, and every
    byte the guest wrote, kept for whoever looks (an IrKB101 responder)."""

    def __init__(self, path, number, deadline):
        self.number = number
        self.path = path
        self.sock = connect(path, deadline)
        self.received = bytearray()
        self.cond = threading.Condition()
        self.listeners = []
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        while True:
            try:
                data = self.sock.recv(4096)
            except OSError:
                return
            if not data:
                return
            with self.cond:
                self.received += data
                for listener in list(self.listeners):
                    listener(self, bytes(data))
                self.cond.notify_all()

    def send(self, data):
        self.sock.sendall(bytes(data))

    def clear(self):
        with self.cond:
            self.received.clear()

    def wait_for(self, data, timeout=10):
        """Waits until the guest has written data (since the last clear)."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while bytes(data) not in self.received:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise GuestError(f"{self.path}: no {bytes(data)!r} within {timeout} s; "
                                     f"got {bytes(self.received[-200:])!r}")
                self.cond.wait(left)


class Shell:
    """The host's side of a guest shell that reads one command a line: each
    command sent is followed by an echo of a marker "@@KF:STATUS:N" with its
    exit status and a serial number, so the host knows where the command's
    output ends and how it ended. A subclass starts QEMU as self.proc,
    passes what the shell writes to _received and sends with _write."""

    def __init__(self):
        self.out = bytearray()
        self.pos = 0
        self.cond = threading.Condition()
        self.serial = 0

    def _received(self, data):
        with self.cond:
            if data:
                self.out += data.replace(b"\r", b"")
            self.cond.notify_all()

    def _wait(self, pattern, timeout, what, shell_may_end=False):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                m = pattern.search(self.out, self.pos)
                if m:
                    self.before = bytes(self.out[self.pos:m.start()])
                    self.pos = m.end()
                    return m
                if not shell_may_end and b"@@KF:SHELL-ENDED" in self.out[self.pos:]:
                    raise GuestError(f"the guest's shell ended during {what}")
                if self.proc.poll() is not None:
                    raise GuestError(f"QEMU ended (status {self.proc.returncode}) during {what}")
                left = deadline - time.monotonic()
                if left <= 0:
                    tail = self.out[self.pos:][-400:].decode(errors="replace")
                    raise GuestError(f"{what}: no answer within {timeout} s; shell output so far: {tail!r}")
                self.cond.wait(left)

    def run(self, command, timeout=30):
        """Runs a command line in the guest's shell; returns (status, output)."""
        self.serial += 1
        n = self.serial
        self._write(f"{command}\necho \"@@KF:$?:{n}\"\n".encode())
        m = self._wait(re.compile(rb"@@KF:(\d+):%d\n" % n), timeout, f"'{command}'")
        return int(m.group(1)), self.before.decode(errors="replace")

    def ok(self, command, timeout=30):
        """Runs a command that must succeed; returns its output."""
        status, out = self.run(command, timeout)
        if status != 0:
            raise GuestError(f"'{command}' exited {status}: {out.strip()}")
        return out

    def power_off(self, command, timeout):
        """Sends the shell command that powers the guest off, and kills QEMU
        if it has not ended within timeout seconds (at once for 0)."""
        try:
            if self.proc.poll() is None and timeout > 0:
                self._write(command)
                self.proc.wait(timeout=timeout)
        except (OSError, subprocess.TimeoutExpired):
            pass
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


class Guest(Shell):
    def __init__(self, kernel, dtb, initrd, workdir, log_path, boot_timeout=60):
        super().__init__()
        self.workdir = workdir
        os.makedirs(workdir, exist_ok=True)
        socks = [os.path.join(workdir, f"ttyAMA{n}.sock") for n in (1, 2, 3)]
        for s in socks:
            if os.path.exists(s):
                os.unlink(s)
        cmd = [
            "qemu-system-arm", "-M", "vexpress-a9", "-m", "256",
            "-display", "none", "-monitor", "none", "-no-reboot",
            "-serial", "stdio",
        ]
        for s in socks:
            cmd += ["-serial", f"unix:{s},server=on,wait=off"]
        cmd += [
            "-kernel", kernel, "-dtb", dtb, "-initrd", initrd,
            "-append", "console=ttyAMA0 rdinit=/init quiet panic=-1",
        ]
        self.log = open(log_path, "wb")
        self.start = time.monotonic()
        # The board's sound chip needs no host audio.
        env = dict(os.environ, QEMU_AUDIO_DRV="none")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log, env=env)
        self.reader = threading.Thread(target=self._read_console, daemon=True)
        self.reader.start()
        deadline = time.monotonic() + 10
        self.ports = {n: Port(s, n, deadline) for n, s in zip((1, 2, 3), socks)}
        m = self._wait(re.compile(rb"@@KF:READY:([0-9.]+)\n"), boot_timeout, "the guest's boot")
        self.boot_seconds = time.monotonic() - self.start
        self.guest_uptime = float(m.group(1))

    def _read_console(self):
        fd = self.proc.stdout.fileno()
        while True:
            data = os.read(fd, 65536)
            self._received(data)
            if not data:
                return
            self.log.write(data)
            self.log.flush()

    def _write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def close(self):
        self.power_off(b"poweroff -f\n", 10)
