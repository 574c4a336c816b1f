"""The Debian 12 guest under qemu-system-x86_64 (q35), driven over a control
shell: the emulated machine of tools/debian-test.

The disk is the image that sim/system/debian-image builds, opened with
snapshot=on: the guest writes to a temporary overlay that lives as long as
QEMU, so every run starts from the same image while a reboot inside one run
keeps what was installed. Besides the disk the machine has:
  - the control channel, a virtio-serial port on which the image's
    kf-control.service runs a root shell (the marker protocol of Shell);
  - a read-only 9p share of a host directory, mounted at /mnt/host;
  - ttyS0, the kernel's console, written to console.log;
  - ttyS1, a 16550 UART whose far end is a Unix socket on the host (uart);
  - an xhci controller, on which USB serial adapters are plugged and
    unplugged through QMP (plug);
  - the PC's PS/2 keyboard, on which QMP types keys (press).

    with DebianGuest(image_dir, work_dir) as g:
        print(g.boot_seconds, g.state)
        g.ok(f"apt-get install -y {g.share('keyferry.deb')}")
        adapter = g.plug("kbd", serial="KF1", port=2)
        g.wait_until("test -e /dev/ttyUSB0")
        adapter.send(b"abc")
        adapter.unplug()
        g.reboot()
"""

import json
import os
import re
import shlex
import shutil
import socket
import subprocess
import threading
import time

from guest import GuestError, Port, Shell, connect

CONTROL_PORT = "kf.control"  # /dev/virtio-ports/kf.control in the guest
SHARE_TAG = "kfhost"
GUEST_SHARE = "/mnt/host"
READY = re.compile(rb"@@KF:READY:([0-9.]+)\n")


class Qmp:
    """QEMU's machine protocol: one command at a time, its answer returned;
    the events that come in between are kept for wait_event."""

    def __init__(self, path, deadline):
        self.sock = connect(path, deadline)
        self.file = self.sock.makefile("rb")
        self.events = []
        self._read()  # the greeting
        self.execute("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        if not line:
            raise GuestError("QMP: QEMU closed the connection")
        return json.loads(line)

    def execute(self, command, **arguments):
        self.sock.sendall(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
        while True:
            msg = self._read()
            if "event" in msg:
                self.events.append(msg)
            elif "error" in msg:
                raise GuestError(f"QMP {command}: {msg['error'].get('desc')}")
            else:
                return msg.get("return")

    def wait_event(self, name, device, timeout=10):
        """Waits for event name about device (its id), e.g. DEVICE_DELETED."""
        deadline = time.monotonic() + timeout
        while True:
            for e in self.events:
                if e["event"] == name and e.get("data", {}).get("device") == device:
                    self.events.remove(e)
                    return e
            if time.monotonic() > deadline:
                raise GuestError(f"QMP: no {name} for {device} within {timeout} s")
            # A command that does nothing brings in the events queued before its answer.
            self.execute("query-status")
            time.sleep(0.02)


class UsbSerial(Port):
    """A USB serial adapter (QEMU's usb-serial, an FTDI FT232 to the guest's
    ftdi_sio driver) on the xhci controller. Its far end is this object: a
    Port whose send reaches the guest's /dev/ttyUSBn and whose received holds
    what the guest wrote there. QEMU attaches the device only while this end
    is connected."""

    def __init__(self, guest, name, path, deadline):
        self.guest = guest
        self.name = name
        super().__init__(path, name, deadline)

    def unplug(self, how="device_del"):
        """Unplugs the adapter: "device_del" removes the device as a hot-unplug
        does; "close" closes the host's end, which detaches it from the bus as if
        it were pulled out (QEMU's usb-serial is attached only while its
        far end is connected). Either way QEMU forgets it
        afterwards (after the detach, for "close"), so that the name and the
        port can be plugged again."""
        qmp = self.guest.qmp
        if how == "close":
            self._close()
            deadline = time.monotonic() + 10
            while qmp.execute("qom-get", path=f"/machine/peripheral/{self.name}", property="attached"):
                if time.monotonic() > deadline:
                    raise GuestError(f"{self.name}: still attached 10 s after its socket closed")
                time.sleep(0.02)
        elif how != "device_del":
            raise ValueError(f"unplug: how is device_del or close, not {how!r}")
        qmp.execute("device_del", id=self.name)
        qmp.wait_event("DEVICE_DELETED", self.name)
        self._close()
        qmp.execute("chardev-remove", id=self.name)
        del self.guest.adapters[self.name]

    def _close(self):
        # shutdown, unlike close, wakes the reading thread and lets QEMU see
        # the end of the connection at once.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class DebianGuest(Shell):
    """Boots the guest and waits until its system is running (see the module's
    description). boot_seconds: from QEMU's start to the control shell;
    ready_seconds: to the end of systemd's start-up; state: systemd's state
    then ("running", or "degraded" with failed_units); adapters: the USB
    serial adapters plugged, by name."""

    def __init__(self, image_dir, workdir, share_dir=None, smp=2, memory=1024, append="", timeout=300):
        super().__init__()
        self.workdir = os.path.abspath(workdir)
        self.share_dir = os.path.abspath(share_dir or os.path.join(workdir, "share"))
        os.makedirs(self.share_dir, exist_ok=True)
        path = {n: os.path.join(self.workdir, n) for n in ("control.sock", "qmp.sock", "ttyS1.sock")}
        for p in path.values():
            if os.path.exists(p):
                os.unlink(p)
        # KVM only where the host's kernel has it for this processor. TCG
        # elsewhere runs a thread per virtual processor (QEMU's default for
        # an x86 guest on an x86 host).
        kvm = any(os.path.exists(f"/sys/module/kvm_{v}") for v in ("intel", "amd"))
        cmd = [
            "qemu-system-x86_64", "-machine", "q35,accel=" + ("kvm" if kvm else "tcg"),
            "-cpu", "host" if kvm else "max", "-smp", str(smp), "-m", str(memory),
            "-nodefaults", "-display", "none", "-monitor", "none",
            "-kernel", os.path.join(image_dir, "vmlinuz"), "-initrd", os.path.join(image_dir, "initrd.img"),
            "-append", f"root=/dev/vda rootfstype=ext4 rw console=ttyS0 quiet {append}",
            "-drive", f"file={os.path.join(image_dir, 'root.img')},format=raw,if=virtio,snapshot=on",
            "-serial", f"file:{os.path.join(self.workdir, 'console.log')}",
            "-serial", f"unix:{path['ttyS1.sock']},server=on,wait=off",
            "-device", "virtio-serial-pci",
            "-chardev", f"socket,id=control,path={path['control.sock']},server=on,wait=off",
            "-device", f"virtserialport,chardev=control,name={CONTROL_PORT}",
            "-virtfs", f"local,path={self.share_dir},mount_tag={SHARE_TAG},security_model=none,readonly=on",
            "-device", "qemu-xhci,id=xhci",
            "-qmp", f"unix:{path['qmp.sock']},server=on,wait=off",
        ]
        self.log = open(os.path.join(self.workdir, "qemu.log"), "wb")
        self.start = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        self.adapters = {}
        try:
            deadline = time.monotonic() + 10
            self.qmp = Qmp(path["qmp.sock"], deadline)
            self.control = connect(path["control.sock"], deadline)
            threading.Thread(target=self._read_control, daemon=True).start()
            self.uart = Port(path["ttyS1.sock"], "ttyS1", deadline)
            self._wait_booted(timeout, "the boot")
        except BaseException:
            self.close(timeout=0)
            raise

    def _read_control(self):
        while True:
            try:
                data = self.control.recv(65536)
            except OSError:
                data = b""
            self._received(data)
            if not data:
                return

    def _write(self, data):
        self.control.sendall(data)

    def _wait_booted(self, timeout, what):
        """Waits for the control shell's ready marker, then for the end of
        systemd's start-up."""
        t0 = time.monotonic()
        self._wait(READY, timeout, what, shell_may_end=True)
        self.boot_seconds = time.monotonic() - self.start
        left = max(10, timeout - (time.monotonic() - t0))
        _, out = self.run("systemctl is-system-running --wait", timeout=left)
        self.state = out.strip()
        self.ready_seconds = time.monotonic() - self.start
        self.failed_units = self.ok("systemctl list-units --failed --plain --no-legend | cut -d' ' -f1").split()
        self.boot_id = self.ok("cat /proc/sys/kernel/random/boot_id").strip()

    def share(self, host_path, name=None):
        """Puts a host file in the share; returns its path in the guest."""
        name = name or os.path.basename(host_path)
        dest = os.path.join(self.share_dir, name)
        if os.path.exists(dest):
            os.unlink(dest)
        try:
            os.link(host_path, dest)
        except OSError:
            shutil.copy2(host_path, dest)
        return f"{GUEST_SHARE}/{name}"

    def wait_until(self, condition, timeout=10):
        """Polls a shell condition in the guest until it holds."""
        loop = shlex.quote(f"until {condition}; do sleep 0.05; done")
        status, out = self.run(f"timeout {timeout} sh -c {loop}", timeout=timeout + 30)
        if status != 0:
            raise GuestError(f"'{condition}' did not hold within {timeout} s {out.strip()}")

    def plug(self, name, serial=None, port=None):
        """Plugs a USB serial adapter; name is QEMU's id for it. serial (its
        USB serial number, in ID_SERIAL and the /dev/serial/by-id link) and
        port (the xhci port, 1 to 4, in ID_PATH) are QEMU's choice when not
        given: a replug then takes the next free port."""
        path = os.path.join(self.workdir, f"usb-{name}.sock")
        if os.path.exists(path):
            os.unlink(path)
        self.qmp.execute("chardev-add", id=name, backend={"type": "socket", "data": {
            "addr": {"type": "unix", "data": {"path": path}}, "server": True, "wait": False}})
        adapter = UsbSerial(self, name, path, time.monotonic() + 10)
        device = {"driver": "usb-serial", "id": name, "chardev": name, "bus": "xhci.0"}
        if port is not None:
            device["port"] = str(port)
        if serial is not None:
            device["serial"] = serial
        self.qmp.execute("device_add", **device)
        self.adapters[name] = adapter
        return adapter

    def press(self, *keys):
        """Types each key (a QEMU key name: "a", "shift-a", "ret", "ctrl-c")
        on the PC's PS/2 keyboard, pressed and released."""
        for k in keys:
            self.qmp.execute("send-key", keys=[{"type": "qcode", "data": q} for q in k.split("-")])

    def start_vt_reader(self, vt, out):
        """Brings virtual terminal vt to the front and records the bytes its
        keyboard input gives (raw, no echo) into the guest file out, one hex
        byte a line (kf-probe bytes, which must be on the guest's PATH).
        Returns the reader's pid. Nothing else may read that terminal (a
        getty would take part of its input)."""
        self.ok(f"chvt {vt}")
        return self.ok(f"(stty raw -echo && exec kf-probe bytes {out}) </dev/tty{vt}").strip()

    def reboot(self, timeout=300):
        """Reboots the guest (systemctl reboot) in the same QEMU, so that the
        disk keeps what was written; returns when the new boot's system is
        running."""
        old = self.boot_id
        t0 = time.monotonic()
        # No marker: the shell may be stopped before it could answer.
        self._write(b"systemctl reboot\n")
        self._wait_booted(timeout, "the reboot")
        if self.boot_id == old:
            raise GuestError("the guest's boot id did not change across the reboot")
        self.reboot_seconds = time.monotonic() - t0

    def close(self, timeout=60):
        """Powers the guest off, and kills QEMU if that takes longer than
        timeout seconds."""
        self.power_off(b"systemctl poweroff\n", timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
