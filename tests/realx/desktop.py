#!/usr/bin/env python3
"""vnhost started as the desktop's menu starts it: the .desktop entry's command, no terminal, standard
input at its end. The window must stay up until the user quits from it.  desktop.py BIN_DIR DESKTOP_FILE"""

import os
import shlex
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import Failure, XSession, die_with_parent, wait_for  # noqa: E402


def main():
    bin_dir, entry = sys.argv[1], sys.argv[2]
    exec_line = next(l.split("=", 1)[1] for l in open(entry).read().splitlines() if l.startswith("Exec="))
    argv = shlex.split(exec_line)
    argv[0] = os.path.join(bin_dir, argv[0])
    session = XSession()
    proc = None
    try:
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=session.env, preexec_fn=die_with_parent)
        window = session.wait_window("^vnhost - ", pid=proc.pid, timeout=20)
        # Its input ended at once; it must not take that for a QUIT. Two seconds are many event-loop turns.
        time.sleep(2)
        if proc.poll() is not None:
            raise Failure(f"vnhost ended with its input ({proc.returncode}): {proc.stderr.read().decode()}")
        session.key("ctrl+q", window=window)
        wait_for("vnhost to end after Quit", lambda: proc.poll() is not None, 20)
        if proc.returncode != 0:
            raise Failure(f"vnhost ended with code {proc.returncode}")
    except Failure as e:
        print("FAILED: " + str(e), file=sys.stderr)
        return 1
    finally:
        if proc and proc.poll() is None:
            proc.kill()
        session.close()
    print("started from the menu entry, stayed up, quit from its menu")
    return 0


if __name__ == "__main__":
    sys.exit(main())
