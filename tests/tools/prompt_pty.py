#!/usr/bin/env python3
"""kavracmd on a terminal: a prompted password is read without echo, other prompted values are
echoed as typed.
    prompt_pty.py KAVRACMD
Runs kavracmd -d on a missing file in a pseudo-terminal, so the upload ends at the dump (no
server is needed) after the prompts."""
import os
import pty
import select
import signal
import sys
import tempfile
import termios
import time

tool = os.path.abspath(sys.argv[1])


def run(args, answers):
    """Runs the tool on a new terminal, typing each answer after its prompt; returns all output."""
    work = tempfile.mkdtemp(prefix="kavra-pty-")
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execv(tool, [tool] + args)
    out = b""
    pending = list(answers)
    deadline = time.time() + 30
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 1)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
        while pending and out.count(b"enter ") > len(answers) - len(pending):
            if out.endswith(b"enter Password.:"):
                # a password is typed once the tool has switched the echo off (switching it
                # off drops what was typed before); without that switch, after two seconds
                waited = time.time() + 2
                while time.time() < waited and termios.tcgetattr(fd)[3] & termios.ECHO:
                    time.sleep(0.02)
            os.write(fd, pending.pop(0).encode() + b"\n")
    else:
        os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(fd)
    return out.decode(errors="replace")


failures = []
missing = "/nonexistent/dump.sql"
secret = "Typed-secret_42"
out = run(["-d", missing, "-h", "h", "-n", "d", "-u", "u"], [secret])
if secret in out:
    failures.append("the prompted password was echoed: %r" % out)
if "enter Password.:" not in out or "Error while uploading dump:" not in out:
    failures.append("unexpected output: %r" % out)
# the terminal echoes an ordinary answer, so the check above can see an echo
out = run(["-d", missing, "-h", "h", "-n", "d", "-p", secret], ["typed-user"])
if "typed-user" not in out:
    failures.append("an ordinary answer was not echoed: %r" % out)
if secret in out:
    failures.append("a password given as an option was printed: %r" % out)
for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
