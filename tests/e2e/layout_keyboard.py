"""A keyboard of a real layout on a wlroots compositor (sway), plugged in
through its virtual-keyboard protocol: keys go in as evdev codes with the
layout's own key map, and the modifiers that a real keyboard's state would
report. wtype's keyboard cannot show what a layout does: its map has one
key for each character typed, so that AltGr+a there is an "a".

The Wayland wire protocol is spoken directly: a handful of requests, no
library beside the interpreter's own."""

import array
import os
import socket
import struct

# The layout as libxkbcommon and the X server both spell it out (rules
# evdev, model pc105); the compositor compiles it and hands the result to
# its clients.
KEYMAP = """xkb_keymap {
    xkb_keycodes { include "evdev+aliases(qwerty)" };
    xkb_types { include "complete" };
    xkb_compat { include "complete" };
    xkb_symbols { include "pc+%s+inet(evdev)" };
};
"""

KEY_RIGHTALT = 100   # evdev codes
KEYS = {"a": 30, "e": 18, "s": 31, "l": 38, "z": 44, "x": 45, "c": 46, "n": 49, "o": 24}
MOD5 = 1 << 7        # where the layouts' third level (AltGr) sits among the real modifiers
_XKB_V1 = 1          # zwp_virtual_keyboard_v1.keymap's format


def _uint(value):
    return struct.pack("=I", value)


def _string(text):
    data = text.encode() + b"\0"
    return _uint(len(data)) + data + b"\0" * (-len(data) % 4)


class _Connection:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(30)
        self.sock.connect(path)
        self.last_id = 1   # wl_display
        self.received = b""

    def new_id(self):
        self.last_id += 1
        return self.last_id

    def send(self, target, opcode, args=b"", fds=()):
        message = struct.pack("=II", target, (8 + len(args)) << 16 | opcode) + args
        ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))] if fds else []
        self.sock.sendmsg([message], ancillary)

    def roundtrip(self, on_event=lambda target, opcode, payload: None):
        """Waits until the compositor has handled every request sent so far,
        handing each event to on_event; fails on a protocol error."""
        done = self.new_id()
        self.send(1, 0, _uint(done))   # wl_display.sync
        while True:
            target, opcode, payload = self._event()
            if target == 1 and opcode == 0:   # wl_display.error
                object_id, code = struct.unpack_from("=II", payload)
                said = payload[12:].split(b"\0")[0].decode(errors="replace")
                raise RuntimeError(f"the compositor refused object {object_id} (error {code}): {said}")
            if target == done:
                return
            on_event(target, opcode, payload)

    def _event(self):
        while True:
            if len(self.received) >= 8:
                target, size_opcode = struct.unpack_from("=II", self.received)
                size = size_opcode >> 16
                if len(self.received) >= size:
                    payload = self.received[8:size]
                    self.received = self.received[size:]
                    return target, size_opcode & 0xFFFF, payload
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the compositor closed the connection")
            self.received += chunk


def press(env, keys, layout="pl"):
    """Presses each of keys in turn, a letter or "altgr+letter", on a
    keyboard of the layout's own in the session that env names."""
    connection = _Connection(os.path.join(env["XDG_RUNTIME_DIR"], env["WAYLAND_DISPLAY"]))
    try:
        registry = connection.new_id()
        connection.send(1, 1, _uint(registry))   # wl_display.get_registry
        offered = {}

        def global_offered(target, opcode, payload):
            if target == registry and opcode == 0:   # wl_registry.global
                name, length = struct.unpack_from("=II", payload)
                offered[payload[8:8 + length - 1].decode()] = name
        connection.roundtrip(global_offered)
        bound = {}
        for interface in ("wl_seat", "zwp_virtual_keyboard_manager_v1"):
            if interface not in offered:
                raise RuntimeError(f"the compositor offers no {interface}")
            bound[interface] = connection.new_id()
            connection.send(registry, 0, _uint(offered[interface]) + _string(interface) + _uint(1)
                            + _uint(bound[interface]))   # wl_registry.bind
        keyboard = connection.new_id()
        connection.send(bound["zwp_virtual_keyboard_manager_v1"], 0, _uint(bound["wl_seat"]) + _uint(keyboard))
        keymap = (KEYMAP % layout).encode() + b"\0"
        fd = os.memfd_create("keymap")
        try:
            os.write(fd, keymap)
            connection.send(keyboard, 0, _uint(_XKB_V1) + _uint(len(keymap)), fds=[fd])
        finally:
            os.close(fd)
        time = 0

        def key(code, state, modifiers=None):
            nonlocal time
            time += 10
            connection.send(keyboard, 1, _uint(time) + _uint(code) + _uint(state))
            if modifiers is not None:
                connection.send(keyboard, 2, _uint(modifiers) + _uint(0) * 3)
        for combination in keys:
            *modifiers, letter = combination.split("+")
            altgr = modifiers == ["altgr"]
            if modifiers and not altgr:
                raise ValueError(f"no such modifier here: {combination}")
            if altgr:
                key(KEY_RIGHTALT, 1, MOD5)
            key(KEYS[letter], 1)
            key(KEYS[letter], 0)
            if altgr:
                key(KEY_RIGHTALT, 0, 0)
            connection.roundtrip()
        connection.send(keyboard, 3)   # destroy
        connection.roundtrip()
    finally:
        connection.sock.close()
