#!/usr/bin/env python3
"""The Security Options dialog as a screen reader reads it: through AT-SPI, on a real X server.
Run inside a D-Bus session of its own: dbus-run-session -- atspi.py BIN_DIR"""

import argparse
import os
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import journey  # noqa: E402
from xsession import Failure, wait_for  # noqa: E402


def descendants(acc):
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def find_dialog(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "vnhost":
            for window in app:
                if window is not None and window.name == name:
                    return window
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    args = parser.parse_args()
    # The registry must be up before the program starts, or the program's registration goes nowhere.
    pyatspi.Registry.getDesktop(0)
    run = journey.Journey(argparse.Namespace(bin=args.bin, scale=1, shots=None, accessible=True))
    problems = []
    try:
        s, h = run.session, run.host
        main_window = run.window("^vnhost - ")
        h.ask("echo ready", r"^ready$")
        h.line(r"reg add HKLM\Software\VnHost\R1\Applications\VnSecOpt /v AllowEncryption /d 1")
        h.line("component demo")
        h.ask("echo set-up", r"^set-up$")
        s.type("SECURITYOPTIONS", window=main_window)
        s.key("Return")
        run.window("^Security Options$")
        dialog = wait_for("the dialog in the accessibility tree", lambda: find_dialog("Security Options"), 20)

        # Both pages' controls are in the tree; each control without text of its own is named by its
        # label, a combo box by the item it shows.
        shown = h.ask("print control 1017 text", r'^"').strip('"')
        controls = list(descendants(dialog))
        def named(role, what):
            found = [c.name for c in controls if c.getRole() == role]
            return found[0] if found else f"(no {what})"
        expected = [
            (pyatspi.ROLE_PASSWORD_TEXT, "password box", "Password to open this drawing:"),
            (pyatspi.ROLE_TEXT, "comment box", "Comment:"),
            (pyatspi.ROLE_TREE, "digital-ID list", "Select a digital ID (certificate):"),
            (pyatspi.ROLE_COMBO_BOX, "time-stamp combo box", shown),
        ]
        for role, what, name in expected:
            got = named(role, what)
            print(f"{what}: {got!r}")
            if got != name:
                problems.append(f"the {what} is named {got!r}, not {name!r}")
        # The list's own texts stay its own: the column headers.
        tree = next(c for c in controls if c.getRole() == pyatspi.ROLE_TREE)
        headers = {c.name for c in descendants(tree)}
        if "Issued To" not in headers:
            problems.append(f"the digital-ID list's columns are not read: {sorted(headers)[:6]}")
        # A label's description would be some other control's tip.
        for c in controls:
            if c.getRole() == pyatspi.ROLE_LABEL and c.description:
                problems.append(f"the label {c.name!r} is described as {c.description!r}")
        s.key("Escape")
    except Failure as e:
        problems.append(str(e))
    finally:
        run.close()
    for p in problems:
        print("FAILED: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
