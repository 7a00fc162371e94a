#!/usr/bin/env python3
"""Reads what a Windows exe declares in its PE header and section table and
says, property by property, whether it is what Tidora ships with.

  check-pe.py EXE [--version A.B.C.D] [--compile-commands FILE]
              [--expect-fail NAME,...]

Exit 0 when every property holds; with --expect-fail, when exactly the named
ones fail (how the test shows that the checks can fail at all).
"""
import argparse
import json
import struct
import sys

DLL_DYNAMIC_BASE = 0x0040
DLL_NX_COMPAT = 0x0100
DLL_TERMINAL_SERVER_AWARE = 0x8000
FILE_RELOCS_STRIPPED = 0x0001
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000
DIR_RESOURCE = 2
DIR_BASERELOC = 5
DIR_DEBUG = 6
RT_VERSION = 16


class PE:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, nsections, self.timestamp, _, _, optsize,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        if magic not in (0x10B, 0x20B):
            raise ValueError("unknown optional header 0x%x" % magic)
        self.subsystem_version = struct.unpack_from("<HH", data, opt + 48)
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
        dirs = opt + (96 if magic == 0x10B else 112)
        count = struct.unpack_from("<I", data, dirs - 4)[0]
        self.directories = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(count)]
        self.sections = []
        for i in range(nsections):
            at = opt + optsize + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
            vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, at + 8)
            flags = struct.unpack_from("<I", data, at + 36)[0]
            self.sections.append((name, vaddr, max(vsize, rawsize), rawptr, flags, rawsize))

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset(self, rva):
        for _, vaddr, size, rawptr, _, _ in self.sections:
            if vaddr <= rva < vaddr + size:
                return rawptr + rva - vaddr
        raise ValueError("RVA 0x%x is in no section" % rva)

    def resource_time_stamps(self):
        """Every resource directory's time stamp."""
        rva, size = self.directory(DIR_RESOURCE)
        if not size:
            return []
        base = self.offset(rva)
        stamps, todo, seen = [], [0], set()
        while todo:
            at = todo.pop()
            if at in seen:
                continue
            seen.add(at)
            stamps.append(struct.unpack_from("<I", self.data, base + at + 4)[0])
            named, ids = struct.unpack_from("<HH", self.data, base + at + 12)
            for i in range(named + ids):
                _, target = struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)
                if target & 0x80000000:
                    todo.append(target & 0x7FFFFFFF)
        return stamps

    def debug_time_stamps(self):
        rva, size = self.directory(DIR_DEBUG)
        if not size:
            return []
        at = self.offset(rva)
        return [struct.unpack_from("<I", self.data, at + 28 * i + 4)[0] for i in range(size // 28)]

    def version(self):
        """The fixed file version of the first version resource, as text."""
        rva, size = self.directory(DIR_RESOURCE)
        if not size:
            return None
        base = self.offset(rva)

        def entries(at):
            named, ids = struct.unpack_from("<HH", self.data, base + at + 12)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)

        at = 0
        for name, target in entries(0):
            if name == RT_VERSION and target & 0x80000000:
                at = target & 0x7FFFFFFF
                break
        else:
            return None
        while True:
            target = next(entries(at))[1]
            if not target & 0x80000000:
                break
            at = target & 0x7FFFFFFF
        data_rva, data_size = struct.unpack_from("<II", self.data, base + target)
        blob = self.data[self.offset(data_rva):self.offset(data_rva) + data_size]
        fixed = blob.find(struct.pack("<I", 0xFEEF04BD))
        if fixed < 0:
            return None
        ms, ls = struct.unpack_from("<II", blob, fixed + 8)
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def check(pe, version=None, compile_commands=None):
    """(name, holds, what was found) for each property."""
    wx = [s[0] for s in pe.sections if s[4] & SCN_MEM_WRITE and s[4] & SCN_MEM_EXECUTE]
    reloc_rva, reloc_size = pe.directory(DIR_BASERELOC)
    has_reloc_section = any(s[0] == ".reloc" for s in pe.sections)
    stamps = [pe.timestamp] + pe.resource_time_stamps() + pe.debug_time_stamps()
    dc = pe.dll_characteristics
    results = [
        ("nx", bool(dc & DLL_NX_COMPAT), "DllCharacteristics 0x%04x" % dc),
        ("dynamicbase", bool(dc & DLL_DYNAMIC_BASE), "DllCharacteristics 0x%04x" % dc),
        ("relocations",
         has_reloc_section and reloc_size > 0 and not pe.characteristics & FILE_RELOCS_STRIPPED,
         ".reloc section %s, base relocation directory %d bytes, Characteristics 0x%04x"
         % ("present" if has_reloc_section else "missing", reloc_size, pe.characteristics)),
        ("tsaware", bool(dc & DLL_TERMINAL_SERVER_AWARE), "DllCharacteristics 0x%04x" % dc),
        ("subsystem", pe.subsystem_version == (6, 0),
         "subsystem %d version %d.%d" % ((pe.subsystem,) + pe.subsystem_version)),
        ("timestamp", not any(stamps), "time stamps %s" % ", ".join("0x%x" % s for s in stamps)),
        ("wx", not wx, "writable and executable sections: %s" % (", ".join(wx) or "none")),
        ("ssp", b"stack smashing detected" in pe.data,
         "stack protector handler %s" % ("linked" if b"stack smashing detected" in pe.data else "absent")),
    ]
    if version is not None:
        found = pe.version()
        results.append(("version", found == version, "version resource %s, expected %s" % (found, version)))
    if compile_commands is not None:
        with open(compile_commands) as f:
            units = json.load(f)
        without = [u["file"] for u in units
                   if "-fstack-protector-strong" not in u.get("command", " ".join(u.get("arguments", [])))]
        results.append(("ssp-units", bool(units) and not without,
                        "%d units compiled, without -fstack-protector-strong: %s"
                        % (len(units), ", ".join(without) or "none")))
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--version")
    parser.add_argument("--compile-commands")
    parser.add_argument("--expect-fail", default="")
    args = parser.parse_args()
    with open(args.exe, "rb") as f:
        pe = PE(f.read())
    expected = set(filter(None, args.expect_fail.split(",")))
    failed = set()
    for name, holds, found in check(pe, args.version, args.compile_commands):
        print("%-12s %-4s %s" % (name, "ok" if holds else "FAIL", found))
        if not holds:
            failed.add(name)
    if failed != expected:
        print("%s: failing %s, expected failing %s" % (args.exe, sorted(failed) or "none",
                                                       sorted(expected) or "none"), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
