#!/usr/bin/env python3
"""Prints the instructions a callgrind profile collected, divided by the number of calls
of one function in it: callgrind-per-call.py PROFILE FUNCTION (the full signature, as
callgrind names it, for example "QApplication::notify(QObject*, QEvent*)")."""
import re
import sys

names, calls, total = {}, 0, 0
lines = open(sys.argv[1]).read().splitlines()
for i, line in enumerate(lines):
    if line.startswith("summary:"):
        total = int(line.split()[1])
    # callgrind names a function once, then refers to it by number.
    m = re.match(r"c?fn=\((\d+)\)(?: (.*))?$", line)
    if m and m.group(2):
        names[m.group(1)] = m.group(2)
    if line.startswith("cfn=") and m and names.get(m.group(1)) == sys.argv[2]:
        calls += int(lines[i + 1].split()[0].split("=")[1])
print(round(total / calls) if calls else 0)
