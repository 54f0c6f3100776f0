#!/usr/bin/env python3
"""The user's journey on a real X server: vnhost started as a person starts it (a terminal prompt
and a window, no script), driven with X key events, each window it opens captured from the server
and compared with the window's own rendering of the same state.

    journey.py BIN_DIR [--scale 2] [--shots DIR]

Set-up lines (the demo certificate database, the local time-stamp service, the policy) are typed at
the terminal prompt; everything the user does goes through the keyboard."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import images  # noqa: E402
from xsession import Failure, XSession, die_with_parent, wait_for  # noqa: E402

PASSWORD = "Journey-2027"
# A black or half-painted window differs in far more than this share of its pixels; a painted one
# only where the caret blinks or the focus frame moved.
MAX_DIFFERING = 0.08


class Host:
    """vnhost with its terminal prompt on a pipe of ours and its output in a file."""

    def __init__(self, session, bin_dir, tmp, extra_env):
        self.session, self.tmp = session, tmp
        self.out_path = os.path.join(tmp, "vnhost.out")
        self.out = open(self.out_path, "wb")
        self.proc = subprocess.Popen([os.path.join(bin_dir, "vnhost"), "--load", "VnSecOpt.vrx"],
                                     stdin=subprocess.PIPE, stdout=self.out, stderr=subprocess.STDOUT,
                                     env=dict(session.env, **extra_env), cwd=tmp, preexec_fn=die_with_parent)

    def line(self, text):
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def ask(self, text, pattern, timeout=20):
        """Runs a prompt line and returns the first new output line that matches."""
        before = len(self.output())
        self.line(text)
        def answered():
            for l in self.output()[before:].splitlines():
                if re.search(pattern, l):
                    return l
            return None
        return wait_for(f'the answer to "{text}"', answered, timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.out.close()


class Journey:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="vn-journey-")
        self.session = XSession(*((2560, 2048) if args.scale != 1 else (1280, 1024)))
        extra = {"QT_SCALE_FACTOR": str(args.scale)} if args.scale != 1 else {}
        extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1" if getattr(args, "accessible", False) else "0"
        self.host = Host(self.session, args.bin, self.tmp, extra)
        self.checked = []

    def close(self, keep=False):
        """keep: leave the pictures and vnhost's output for a look at a failure."""
        self.host.close()
        self.session.close()
        if not keep:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def window(self, name):
        return self.session.wait_window(name, pid=self.host.proc.pid)

    def check_painted(self, wid, label, inside=True):
        """The server's picture of the window against the window's own rendering now."""
        s = self.session
        s.pointer_away()
        # Qt paints on its own schedule and the log shows lines a moment late: both pictures are
        # taken again until they agree or the time is up.
        deadline = time.monotonic() + 3
        attempt = 0
        while True:
            attempt += 1
            own = os.path.join(self.tmp, f"{label}-own-{attempt}.png")
            rendered = self.own_picture(own)
            captured = s.capture(wid)
            share = images.differing_share(captured, rendered)
            if share < MAX_DIFFERING or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        reply = s.capture_getimage(wid)
        get_share = images.differing_share(reply, rendered)
        if get_share >= MAX_DIFFERING:
            images.write_png(reply, os.path.join(self.tmp, f"{label}-getimage.png"))
            raise Failure(f"{label}: the server's GetImage reply for the window differs in {get_share:.0%} of "
                          f"its pixels from what the window renders; pictures in {self.tmp}")
        if self.args.shots:
            os.makedirs(self.args.shots, exist_ok=True)
            images.write_png(captured, os.path.join(self.args.shots, f"{label}.png"))
        print(f"{label}: {captured.width}x{captured.height}, {share:.1%} of its pixels differ from its own "
              f"rendering on the screen, {get_share:.1%} in the window's GetImage reply")
        if share >= MAX_DIFFERING:
            images.write_png(captured, os.path.join(self.tmp, f"{label}-server.png"))
            raise Failure(f"{label}: the server shows {share:.0%} of the window different from what the window "
                          f"renders (black or half painted?); pictures in {self.tmp}")
        if inside:
            answer = self.host.ask("print dialog inside", r"^(true|false)")
            if answer != "true":
                raise Failure(f"{label}: cut off: {answer}")
        self.checked.append(label)

    def own_picture(self, path):
        """The window's own rendering of its state now (the prompt's shot). Nothing else is asked
        meanwhile: an answer would change the log that the host window shows."""
        self.host.line(f"shot {path}")
        def written():
            try:
                data = open(path, "rb").read()
            except OSError:
                return None
            return data if data.endswith(b"IEND\xaeB`\x82") else None
        return images.read_png(wait_for(f"the window's own picture {path}", written, 20))

    def file_dialog(self, name, path):
        """Types the file's full path into the file dialog's name box, as a person may."""
        dialog = self.window(name)
        self.session.focus(dialog)
        self.session.key("ctrl+a")
        self.session.type(path)
        self.session.key("Return")
        self.session.wait_gone(dialog, timeout=20)

    def run(self):
        s, h = self.session, self.host
        main = self.window("^vnhost - ")
        h.ask("echo ready", r"^ready$")
        for setup in [
                r"reg add HKLM\Software\VnHost\R1\Applications\VnSecOpt /v AllowEncryption /d 1",
                "component real demo",
                "tsa start TSA",
                r"reg add HKCU\Software\VnHost\Components /v TimeStampAnchors /d ${TSA_CA}",
                r"file write ${TMP}/timesrvr.txt Local journey time-stamp service (${TSA})\n",
                "env set KRMXSIGTIMESRVR ${TMP}/timesrvr.txt"]:
            h.line(setup)
        h.ask("echo set-up", r"^set-up$", timeout=60)

        # The host window's command line has the focus; the command is typed there.
        s.type("SECURITYOPTIONS", window=main)
        s.key("Return")
        dialog = self.window("^Security Options$")
        s.focus(dialog)
        # The page puts the focus into the password box.
        s.type(PASSWORD)
        self.check_painted(dialog, "password-page")

        s.key("Tab", "Tab", "space")  # past the check box to Advanced Options...
        advanced = self.window("^Advanced Options$")
        self.check_painted(advanced, "advanced-options")
        s.key("Escape")
        s.wait_gone(advanced)

        # From the page to the signatures page, whose first stop is the signing check box.
        s.focus(dialog)
        s.key("ctrl+Tab")
        s.key("space")
        s.key("Tab")
        s.key("Home", "space")  # the list's first ID, the only usable one
        s.key("Tab")
        s.key("Down", "Down")  # No time stamp, Time of this computer, the local service
        wait_for("the time-stamp check", lambda: "available" in h.ask("print control 1021 text", r'^"'), 20)
        self.check_painted(dialog, "digital-signatures-page")

        s.key("Return")
        confirm = self.window("^Confirm Password$")
        self.check_painted(confirm, "confirm-password")
        s.type(PASSWORD)
        s.key("Return")
        s.wait_gone(confirm)
        s.wait_gone(dialog)

        record = json.loads(h.ask("print record", r"^\{"))
        encrypt, sign, time_stamp = 0x01, 0x10, 0x20
        expect(record["flags"] == encrypt | sign | time_stamp, f"record flags {record['flags']}")
        expect(record["password"] == {"set": True, "length": len(PASSWORD)}, f"password {record['password']}")
        expect(record["certSubject"] == "Ada Signer", f"certSubject {record['certSubject']}")
        expect("127.0.0.1" in (record["timeServer"] or ""), f"timeServer {record['timeServer']}")

        # The drawing is saved, closed and opened again through the window's menu and file dialogs.
        drawing = os.path.join(self.tmp, "journey.vdw")
        h.line("PROPERTIES title Journey")
        h.ask("echo titled", r"^titled$")
        s.key("ctrl+shift+s", window=main)
        self.file_dialog("^Save Drawing As$", drawing)
        wait_for("the saved drawing", lambda: os.path.exists(drawing), 60)
        title = "vnhost - journey.vdw (encrypted, signed)"
        wait_for(f'the title "{title}"', lambda: s.windows("^" + re.escape(title) + "$", self.host.proc.pid), 60)
        s.key("ctrl+w", window=main)
        wait_for("the closed drawing", lambda: s.windows("^vnhost - Untitled$", self.host.proc.pid), 20)

        s.key("ctrl+o", window=main)
        self.file_dialog("^Open Drawing$", drawing)
        # The signature's report comes first, in a dialog of its own.
        report = self.window("^Signature - journey.vdw$")
        self.check_painted(report, "signature-report", inside=False)
        s.key("Return", window=report)
        s.wait_gone(report)
        prompt = self.window("^Drawing password$")
        self.check_painted(prompt, "drawing-password", inside=False)
        s.type(PASSWORD, window=prompt)
        s.key("Return")
        s.wait_gone(prompt)
        expect(h.ask("print drawing title", r'^"', 60) == '"Journey"', "the drawing opened")
        wait_for(f'the title "{title}"', lambda: s.windows("^" + re.escape(title) + "$", self.host.proc.pid), 20)
        expect(h.ask("print signature status", r"^(none|valid|invalid|changed)$") == "valid", "the signature is valid")
        s.focus(main)
        self.check_painted(main, "host-window", inside=False)
        print("checked: " + ", ".join(self.checked))


def expect(condition, what):
    if not condition:
        raise Failure("unexpected " + what)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("--scale", type=int, default=1)
    parser.add_argument("--shots")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    journey = Journey(args)
    failed = True
    try:
        journey.run()
        failed = False
    except Failure as e:
        print("FAILED: " + str(e), file=sys.stderr)
        print(journey.host.output()[-3000:], file=sys.stderr)
        return 1
    finally:
        journey.close(keep=failed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
