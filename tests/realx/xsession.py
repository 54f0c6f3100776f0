"""A real X session for the tests: Xvfb with a window manager, windows found by name, keys and
clicks sent as X events, pictures taken from the server. Every wait is bounded."""

import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import images


class Failure(Exception):
    pass



class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as the pixels need.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


_ZPIXMAP = 2
_X11 = None
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)


def _xlib():
    """libX11 through ctypes; an X error (a window gone meanwhile) fails the call, not the process."""
    global _X11
    if _X11 is None:
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XSetErrorHandler(_ERROR_HANDLER)
        _X11 = x11
    return _X11

def wait_for(what, condition, timeout=10.0, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(step)


def die_with_parent():
    """For Popen's preexec_fn: the child ends when the test does, even when it is killed."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class XSession:
    """Xvfb on a free display, its screen memory in a file of ours, and openbox on it. The server's
    own picture of a window is read from that memory: it is what the server shows."""

    def __init__(self, width=1280, height=1024):
        self.tmp = tempfile.mkdtemp(prefix="vn-realx-")
        self.procs = []
        self._xdisplay = None
        # The server picks a free display itself and says which: no race with other runs.
        read_end, write_end = os.pipe()
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
             "-fbdir", self.tmp],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,), preexec_fn=die_with_parent)
        os.close(write_end)
        self.procs.append(server)
        number = b""
        with os.fdopen(read_end, "rb") as f:
            number = f.readline().strip()
        if not number:
            raise Failure("the X server did not start")
        self.display = ":" + number.decode()
        wait_for("the X server's screen", lambda: os.path.exists(self.framebuffer))
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        self.procs.append(wm)
        # openbox owns the screen once it has set its supporting window.
        wait_for("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False))

    @property
    def framebuffer(self):
        return os.path.join(self.tmp, "Xvfb_screen0")

    def run(self, argv, check=True, timeout=20):
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and r.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed: {r.stderr.strip()}")
        return r.stdout

    def close(self):
        if self._xdisplay:
            _xlib().XCloseDisplay(self._xdisplay)
            self._xdisplay = None
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # Windows

    def windows(self, name, pid=None):
        argv = ["xdotool", "search", "--onlyvisible", "--name", name]
        if pid:
            argv[2:2] = ["--all", "--pid", str(pid)]
        return [int(w) for w in self.run(argv, check=False).split()]

    def wait_window(self, name, pid=None, timeout=10):
        """The one visible window whose title matches, once the server has mapped it and the window
        manager has framed it."""
        def found():
            ids = self.windows(name, pid)
            return ids[-1] if ids and self.mapped(ids[-1]) else None
        return wait_for(f'a window named "{name}"', found, timeout)

    def wait_gone(self, wid, timeout=10):
        wait_for(f"window {wid:#x} to close", lambda: not self.mapped(wid), timeout)

    def mapped(self, wid):
        out = self.run(["xwininfo", "-id", str(wid)], check=False)
        return "IsViewable" in out and "_NET_FRAME_EXTENTS" in self.run(
            ["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"], check=False)

    def geometry(self, wid):
        out = self.run(["xwininfo", "-id", str(wid)])
        get = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
        return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height"))

    def active(self):
        return int(self.run(["xdotool", "getactivewindow"], check=False).strip() or 0)

    # Input, as X events through the XTEST extension

    def key(self, *keys, window=None):
        if window:
            self.focus(window)
        self.run(["xdotool", "key", "--clearmodifiers", *keys])

    def type(self, text, window=None):
        if window:
            self.focus(window)
        self.run(["xdotool", "type", "--clearmodifiers", "--delay", "30", text])

    def focus(self, wid):
        if self.active() == wid:
            return
        self.run(["xdotool", "windowactivate", str(wid)], check=False)
        try:
            wait_for(f"window {wid:#x} to be active", lambda: self.active() == wid, timeout=5)
        except Failure as e:
            other = self.active()
            name = self.run(["xdotool", "getwindowname", str(other)], check=False).strip() if other else ""
            raise Failure(f"{e}; the active window is {other:#x} \"{name}\"")

    def pointer_away(self):
        # The server draws the pointer into its screen: keep it off the windows that are compared.
        self.run(["xdotool", "mousemove", "0", "0"])

    # Pictures

    def capture(self, wid):
        """The window's pixels as the server's screen holds them."""
        x, y, w, h = self.geometry(wid)
        with open(self.framebuffer, "rb") as f:
            screen = images.read_xwd(f.read())
        x0, y0 = max(x, 0), max(y, 0)
        w, h = min(w, screen.width - x0), min(h, screen.height - y0)
        return screen.crop(x0, y0, w, h)

    def capture_getimage(self, wid):
        """The server's GetImage reply for the window itself, through Xlib. (xwd is no judge here: it
        reads all windows that share a visual and a colormap through the lowest of them, and Qt gives
        its windows a colormap of their own, so a dialog wholly inside lower Qt windows comes out
        black in its picture, while the window's own reply holds its pixels.)"""
        x11 = _xlib()
        if not self._xdisplay:
            self._xdisplay = x11.XOpenDisplay(self.display.encode())
            if not self._xdisplay:
                raise Failure(f"cannot open {self.display} through Xlib")
        _, _, w, h = self.geometry(wid)
        image = x11.XGetImage(self._xdisplay, wid, 0, 0, w, h, ~0 & 0xFFFFFFFFFFFFFFFF, _ZPIXMAP)
        x11.XSync(self._xdisplay, 0)
        if not image:
            raise Failure(f"GetImage of window {wid:#x} failed")
        try:
            i = image.contents
            data = ctypes.string_at(i.data, i.bytes_per_line * i.height)
            return images.from_ximage(data, i.width, i.height, i.bytes_per_line, i.bits_per_pixel, i.depth,
                                      (i.red_mask, i.green_mask, i.blue_mask), i.byte_order == 0)
        finally:
            x11.XDestroyImage(image)
