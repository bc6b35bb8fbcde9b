#!/usr/bin/env python3
"""complete_in_pty.py RCFILE < LINES: what an interactive bash completes, typed in a terminal.

Starts `bash -i` on a pseudo-terminal with RCFILE (which loads the completion), then for each
line of standard input: a line that begins with "!" is run as a command as it stands; any
other is typed and followed by readline's insert-completions (M-*), which puts every
completion the shell offers into the line. A line that holds a TAB is typed up to it and
completed with Tab, as a user does, which for one completion is the same but keeps an opening
quote, and then what follows the TAB is typed (a closing quote). The line is then run as the arguments of printf, so the shell
itself reads back the words it holds. For each typed line one line is printed: the words that
the completion put in place of the last word typed (or after the line when it ends with a
blank), sorted and joined by "|"; empty when nothing was offered.
"""
import os
import pty
import re
import select
import shlex
import sys
import time


def read_until(fd, pattern, seconds=60):
    """The terminal's output up to the first match of pattern."""
    seen = b""
    end = time.monotonic() + seconds
    while not re.search(pattern, seen):
        left = end - time.monotonic()
        if left <= 0:
            sys.exit("no %r in the terminal's output: %r" % (pattern, seen[-2000:]))
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                sys.exit("bash ended: %r" % seen[-2000:])
            seen += chunk
    return seen


def main():
    rcfile = sys.argv[1]
    lines = sys.stdin.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    env = dict(os.environ, TERM="dumb", PS1="READY> ", INPUTRC="/dev/null")
    pid, fd = pty.fork()
    if pid == 0:
        os.execvpe("bash", ["bash", "--noprofile", "--rcfile", rcfile, "-i"], env)
    prompt = rb"READY> $"
    read_until(fd, prompt)
    for number, line in enumerate(lines):
        if line.startswith("!"):
            os.write(fd, line[1:].encode() + b"\r")
            read_until(fd, prompt)
            continue
        line, tab, after = line.partition("\t")
        key = b"\t" if tab else b"\x1b*"
        begin, end = "@B%d" % number, "@E%d" % number
        # M-* puts the completions in; C-a and C-e make the line "printf '[%s]\n' B ... E".
        typed = (line.encode() + key + b"\x01printf '[%s]\\n' " + begin.encode() + b" " +
                 b"\x05" + after.encode() + b" " + end.encode() + b"\r")
        os.write(fd, typed)
        # Up to the prompt after the printed words, so that nothing of this line is left.
        out = read_until(fd, rb"\[" + end.encode() + rb"\]\r?\n" + prompt)
        out = out.decode("utf-8", "replace")
        start = out.rindex("\n[%s]" % begin)
        words = re.findall(r"^\[(.*)\]\r?$", out[start + 1:], re.M)[1:-1]
        # The words typed whole stay; what follows them is the completion's.
        try:
            whole = shlex.split(line)[:len(shlex.split(line)) - (0 if line.endswith(" ") else 1)]
        except ValueError:  # an open quote in the last word
            whole = shlex.split(line.rsplit(" ", 1)[0])
        kept = len(whole)
        if words[:kept] != whole:
            sys.exit("the typed words changed: %r -> %r" % (line, words))
        print("|".join(sorted(words[kept:])))
        sys.stdout.flush()
    os.write(fd, b"exit\r")
    os.waitpid(pid, 0)


if __name__ == "__main__":
    main()
