#!/usr/bin/env python3
"""Writes the software bill of materials of a release build (SPDX 2.3, JSON):
tidora.exe itself, and every Debian package that went into it, with the
version installed on the build machine (dpkg-query):

- linked in: each archive member and object file the link map names
  (tidora.map: the C and C++ runtimes, libssp, winpthreads, zlib, the import
  libraries of the system DLLs), grouped by the package that ships the file;
- compiled in: each header outside the source tree that a unit of the exe
  included (the compiler's dependency files: libstdc++'s and the Windows
  headers, header-only libraries such as nlohmann-json);
- the toolchain: the packages of the compiler, assembler and linker, windres,
  ar and CMake that made it.

  sbom.py --build DIR --exe EXE --version V --commit SHA --out FILE
"""
import argparse
import datetime
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import urllib.parse

TRIPLET = "i686-w64-mingw32"


def linked_files(map_path):
    """Archives and objects the link took something from."""
    files = set()
    with open(map_path, errors="replace") as f:
        text = f.read()
    # "Archive member included to satisfy reference by file (symbol)": the
    # archive path opens each entry's first line.
    members = text.split("Archive member included", 1)[-1]
    for end in ("\nDiscarded input sections", "\nMemory Configuration"):
        members = members.split(end, 1)[0]
    for line in members.splitlines():
        m = re.match(r"^(/\S+?\.a)\(", line)
        if m:
            files.add(os.path.normpath(m.group(1)))
    # Objects loaded whole (the start-up code, crtbegin/crtend).
    for m in re.finditer(r"^LOAD (/\S+\.o(?:bj)?)$", text, re.M):
        files.add(os.path.normpath(m.group(1)))
    return files


def compiled_headers(build):
    """Headers outside the build and source trees that the exe's units read."""
    headers = set()
    for dep in glob.glob(os.path.join(build, "CMakeFiles", "**", "*.d"), recursive=True):
        with open(dep, errors="replace") as f:
            for token in f.read().replace("\\\n", " ").split():
                # Header-only libraries are reached through links in the build
                # tree (build/deps/include), so a header is where it really is.
                path = os.path.realpath(token) if token.startswith("/") else ""
                if path.startswith("/usr/"):
                    headers.add(path)
    return headers


def toolchain_files():
    tools = ["%s-g++-posix" % TRIPLET, "%s-gcc-posix" % TRIPLET, "%s-as" % TRIPLET, "%s-ld" % TRIPLET,
             "%s-windres" % TRIPLET, "%s-ar" % TRIPLET, "cmake"]
    files = set()
    for tool in tools:
        path = shutil.which(tool)
        if path:
            files.add(path)
            files.add(os.path.realpath(path))
    cc1plus = subprocess.run(["%s-g++-posix" % TRIPLET, "-print-prog-name=cc1plus"], capture_output=True,
                             text=True).stdout.strip()
    if cc1plus:
        files.add(os.path.realpath(cc1plus))
    return files


def owners(paths):
    """{path: package} for the paths dpkg knows, trying the real path too."""
    result = {}
    todo = {path: [path, os.path.realpath(path)] for path in paths}
    for attempt in range(2):
        asked = {todo[path][attempt]: path for path in todo if path not in result}
        if not asked:
            break
        # One call for all: dpkg-query names the files it knows and complains
        # about the rest on stderr.
        out = subprocess.run(["dpkg-query", "-S"] + sorted(asked), capture_output=True, text=True)
        for line in out.stdout.splitlines():
            if line.startswith("diversion") or ": " not in line:
                continue
            package, path = line.split(": ", 1)
            if path in asked and asked[path] not in result:
                result[asked[path]] = package.split(", ")[0]
    return result


def package_info(packages):
    info = {}
    for package in sorted(packages):
        out = subprocess.run(["dpkg-query", "-W", "-f=${Package}\t${Version}\t${Architecture}\t${source:Package}\t"
                              "${source:Version}\n", package], capture_output=True, text=True, check=True)
        name, version, arch, source, source_version = out.stdout.splitlines()[0].split("\t")
        info[package] = dict(name=name, version=version, arch=arch, source=source, source_version=source_version)
    return info


def spdx_id(text):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", text)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--build", "--exe", "--version", "--commit", "--out"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    roles = {"linked": linked_files(os.path.join(args.build, "tidora.map")),
             "compiled": compiled_headers(args.build),
             "tool": toolchain_files()}
    if not roles["linked"]:
        sys.exit("sbom.py: the link map names no archive or object")
    owner = owners(set().union(*roles.values()))
    unknown = sorted(p for p in roles["linked"] | roles["compiled"] if p not in owner)
    if unknown:
        sys.exit("sbom.py: no Debian package ships %s" % ", ".join(unknown))
    packages = {}
    for role, paths in roles.items():
        for path in paths:
            if path in owner:
                packages.setdefault(owner[path], {}).setdefault(role, set()).add(path)
    info = package_info(packages)

    with open(args.exe, "rb") as f:
        exe_sha256 = hashlib.sha256(f.read()).hexdigest()
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    created = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    main_id = "SPDXRef-tidora"
    doc = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": "tidora-%s" % args.version,
        "documentNamespace": "https://tidora.example/spdx/tidora-%s-%s" % (args.version, args.commit),
        "creationInfo": {"created": created, "creators": ["Organization: Quenby", "Tool: tidora-scripts-sbom.py"],
                         "comment": "Built from commit %s on Debian; dates are the commit's." % args.commit},
        "packages": [{
            "SPDXID": main_id, "name": "tidora", "versionInfo": args.version, "supplier": "Organization: Quenby",
            "downloadLocation": "NOASSERTION", "filesAnalyzed": False, "primaryPackagePurpose": "APPLICATION",
            "packageFileName": "tidora.exe", "checksums": [{"algorithm": "SHA256", "checksumValue": exe_sha256}],
            "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION", "copyrightText": "NOASSERTION",
            "comment": "i686 Windows program, statically linked; source commit %s" % args.commit}],
        "relationships": [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                           "relatedSpdxElement": main_id}],
    }
    what = {"linked": "linked into tidora.exe", "compiled": "headers compiled into tidora.exe",
            "tool": "built tidora.exe"}
    for package in sorted(packages):
        p = info[package]
        element = spdx_id("deb-" + p["name"] + "-" + p["arch"])
        lines = []
        for role in ("linked", "compiled", "tool"):
            files = sorted(packages[package].get(role, ()))
            if files:
                # Headers by folder: the files would be hundreds.
                shown = [os.path.basename(f) for f in files] if role != "compiled" else sorted(
                    {os.path.dirname(f) for f in files})
                lines.append("%s: %s" % (what[role], ", ".join(shown)))
        doc["packages"].append({
            "SPDXID": element, "name": p["name"], "versionInfo": p["version"], "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
            "sourceInfo": "Debian source package %s %s" % (p["source"] or p["name"],
                                                            p["source_version"] or p["version"]),
            "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION", "copyrightText": "NOASSERTION",
            "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                              "referenceLocator": "pkg:deb/debian/%s@%s?arch=%s&distro=debian-12"
                              % (urllib.parse.quote(p["name"], safe=""), urllib.parse.quote(p["version"], safe=""),
                                 p["arch"])}],
            "comment": "; ".join(lines)})
        roles_of = packages[package]
        if "linked" in roles_of:
            doc["relationships"].append({"spdxElementId": main_id, "relationshipType": "STATIC_LINK",
                                         "relatedSpdxElement": element})
        elif "compiled" in roles_of:
            doc["relationships"].append({"spdxElementId": main_id, "relationshipType": "CONTAINS",
                                         "relatedSpdxElement": element})
        if "tool" in roles_of:
            doc["relationships"].append({"spdxElementId": element, "relationshipType": "BUILD_TOOL_OF",
                                         "relatedSpdxElement": main_id})
    with open(args.out, "w") as f:
        json.dump(doc, f, indent=2, sort_keys=False)
        f.write("\n")


if __name__ == "__main__":
    main()
