#!/usr/bin/env python3
"""Says where two builds of one exe differ: for each run of differing bytes,
its file offset and the PE header or section it lies in, so that a build that
stopped being reproducible points at its cause (a time stamp in the headers,
a path in .rdata, a changed order in .text).

  pe-diff.py A.exe B.exe
"""
import os
import runpy
import sys

# check-pe.py's reader of headers and sections (its name has a dash, so it is
# run as a file rather than imported).
PE = runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-pe.py"))["PE"]


def where(pe, offset):
    # Sections by their bytes in the file (.bss has none).
    stored = [(name, rawptr, rawsize) for name, _, _, rawptr, _, rawsize in pe.sections if rawsize]
    for name, rawptr, rawsize in stored:
        if rawptr <= offset < rawptr + rawsize:
            return "%s+0x%x" % (name, offset - rawptr)
    return "headers" if offset < min(s[1] for s in stored) else "after the sections (a signature?)"


def main():
    a, b = (open(path, "rb").read() for path in sys.argv[1:3])
    pe = PE(a)
    if len(a) != len(b):
        print("sizes differ: %d and %d bytes" % (len(a), len(b)))
    runs, start = [], None
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            if start is None:
                start = i
        elif start is not None:
            runs.append((start, i))
            start = None
    if start is not None:
        runs.append((start, min(len(a), len(b))))
    for begin, end in runs[:40]:
        print("0x%08x %4d bytes in %s: %s / %s" % (begin, end - begin, where(pe, begin),
                                                   a[begin:end][:16].hex(), b[begin:end][:16].hex()))
    print("%d differing runs" % len(runs))
    return 1 if runs or len(a) != len(b) else 0


if __name__ == "__main__":
    sys.exit(main())
