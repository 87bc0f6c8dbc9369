#!/usr/bin/env python3
"""Checks of the grammar source and its generator:
  - the committed tables are what the generator makes of the committed grammar;
  - an unreviewed conflict and a stale [conflicts] entry both fail the generation."""
import os
import shutil
import subprocess
import sys
import tempfile

source = sys.argv[1]
grammar = os.path.join(source, "translator", "grammar", "tsql.grm")
generator = os.path.join(source, "translator", "grammar", "gen_tables.py")
if not shutil.which("bison"):
    print("bison is not installed")
    sys.exit(77)


def generate(grm, out):
    return subprocess.run([sys.executable, generator, grm, os.path.join(out, "t.cpp"), os.path.join(out, "s.h"),
                           "--report", os.path.join(out, "report.txt")], capture_output=True, text=True)


failures = []
with tempfile.TemporaryDirectory() as tmp:
    r = generate(grammar, tmp)
    if r.returncode != 0:
        failures.append("the committed grammar does not generate:\n" + r.stderr)
    else:
        for made, committed in (("t.cpp", "grammar_tables.cpp"), ("s.h", "grammar_symbols.h")):
            with open(os.path.join(tmp, made)) as a, open(os.path.join(source, "translator", committed)) as b:
                if a.read() != b.read():
                    failures.append(committed + " is not up to date: run the regenerate-grammar target")
    text = open(grammar).read()
    cases = [
        ("an unreviewed conflict", text.replace("\nshift 1013 on ( CASE {\n", "\n"), "unreviewed conflicts"),
        ("a stale entry", text + "shift 12 on SELECT\n", "match no conflict"),
        ("a dropped mend", text.replace("\nreduce 942 on * in split 400.1\n", "\n"), "no resolution uses the copy"),
        ("the call or hint list after a table name", text.replace("\nshift 407 on (\n", "\n"), "unreviewed conflicts"),
        ("a [fallback] keyword that is no keyword", text.replace("\nId: ABSOLUTE ", "\nId: Vars ABSOLUTE "),
         "names no keyword"),
    ]
    for what, grm_text, message in cases:
        if grm_text == text:
            failures.append("the test's edit for %s no longer applies" % what)
            continue
        path = os.path.join(tmp, "edited.grm")
        with open(path, "w") as f:
            f.write(grm_text)
        r = generate(path, tmp)
        if r.returncode == 0 or message not in r.stderr:
            failures.append("%s did not fail the generation (rc %d): %s" % (what, r.returncode, r.stderr[:300]))
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
