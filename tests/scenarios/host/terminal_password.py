#!/usr/bin/env python3
"""Without a display, OPEN of an encrypted drawing asks for its password on the terminal, without
echo; from a pipe it says how to answer instead.  terminal_password.py VNHOST"""

import os
import pty
import select
import subprocess
import sys
import tempfile
import time

vnhost = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="vn-terminal-")
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
env.pop("DISPLAY", None)
drawing = os.path.join(tmp, "locked.vdw")
failures = []


def prompt(lines):
    return subprocess.run([vnhost], input="".join(l + "\n" for l in lines), capture_output=True, text=True,
                          env=env, timeout=60)


prompt(["record set flags ENCRYPT_DATA", "record set password pw-4711", "record set providerName AES-128-GCM",
        "record set providerType 24", "record set keyLength 128", f"SAVEAS {drawing}"])
if not os.path.exists(drawing):
    sys.exit("the encrypted drawing was not saved")

piped = prompt([f"OPEN {drawing}"])
if "answer password <password>" not in piped.stderr:
    failures.append("from a pipe, no word on how to answer: " + piped.stderr)

pid, fd = pty.fork()
if pid == 0:
    os.execve(vnhost, [vnhost], env)
seen = b""


def wait_for(token, timeout=30):
    global seen
    deadline = time.monotonic() + timeout
    while token not in seen and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.2)[0]:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                break
    return token in seen


wait_for(b"Command: ")
os.write(fd, f"OPEN {drawing}\n".encode())
if not wait_for(b"Enter the password of locked.vdw:"):
    failures.append("the terminal was not asked")
os.write(fd, b"pw-4711\n")
if not wait_for(b'Opened "'):
    failures.append("the typed password did not open the drawing")
os.write(fd, b"QUIT\n")
wait_for(b"\x00", timeout=2)
os.waitpid(pid, 0)
if b"pw-4711" in seen:
    failures.append("the password was echoed")
for f in failures:
    print("FAILED: " + f, file=sys.stderr)
print(seen.decode(errors="replace"))
sys.exit(1 if failures else 0)
