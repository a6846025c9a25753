#!/usr/bin/env python3
"""Checks what the Windows DLL exports against what the installed headers declare.

Every export of lightcontrol.dll (the platform layer and the drivers, one DLL) must be a member of
a class, or a function, that an installed header (cmake/PublicHeaders.cmake for Windows,
include/lightcontrol.h, include/lightcontrol_c.h) declares with LC_API, LCW_API or LC_C_API: no
internal of the layer or the drivers, and no std:: type in an exported signature outside the C++
classes the headers document. The C interface's list (cmake/lightcontrol_c.def) names exactly the
DLL's lc_ exports and the C header's functions. Exits 1 naming every export outside those rules.
tests/check_exports_linux.py is the same check over the Linux library.
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OBJDUMP = os.environ.get("LIGHTCONTROL_OBJDUMP", "x86_64-w64-mingw32-objdump")
CXXFILT = os.environ.get("LIGHTCONTROL_CXXFILT", "x86_64-w64-mingw32-c++filt")
DLL_NAME = "lightcontrol.dll"
# The macros that export a declaration from the Windows DLL (platform/Export.h,
# include/lightcontrol_c.h); LCW_PORTS_API exports only on Linux.
WINDOWS_MACROS = ("LC_API", "LCW_API", "LC_C_API")


def demangle(names):
    if not names:
        return []
    out = subprocess.run([CXXFILT], input="\n".join(names) + "\n", capture_output=True,
                         text=True, check=True).stdout
    return out.splitlines()


def objdump(dll):
    return subprocess.run([OBJDUMP, "-p", dll], capture_output=True, text=True,
                          check=True).stdout.splitlines()


def exports(dll):
    names, table = [], False
    for line in objdump(dll):
        if line.startswith("[Ordinal/Name Pointer] Table"):
            table = True
            continue
        if table:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
            if not m:
                break
            names.append(m.group(1))
    return names


def qualified(demangled):
    """The qualified name of an exported entity, without parameters or the vtable prefixes."""
    for prefix in ("vtable for ", "typeinfo for ", "typeinfo name for ",
                   "non-virtual thunk to ", "virtual thunk to "):
        if demangled.startswith(prefix):
            demangled = demangled[len(prefix):]
    demangled = demangled.replace("[abi:cxx11]", "")
    depth = 0
    for i, ch in enumerate(demangled):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0 and not demangled[:i].endswith("operator"):
            return demangled[:i]
    return demangled


def windows_headers():
    """The headers the Windows install ships (cmake/PublicHeaders.cmake and its Windows list)."""
    text = open(os.path.join(ROOT, "cmake", "PublicHeaders.cmake")).read()
    dirs = re.search(r"set\(LC_PUBLIC_HEADER_DIRS([^)]*)\)", text).group(1).split()
    headers = [os.path.join(ROOT, "include", "lightcontrol.h"),
               os.path.join(ROOT, "include", "lightcontrol_c.h")]
    for d in dirs:
        folder = os.path.join(ROOT, d)
        headers += [os.path.join(folder, f) for f in sorted(os.listdir(folder)) if f.endswith(".h")]
    # Not installed on Windows (cmake/PublicHeaders.cmake).
    return [h for h in headers if not h.endswith(os.path.join("platform", "SerialPorts.h"))]


def declared_names(headers, macros=WINDOWS_MACROS):
    """Classes and functions the headers export with one of the macros, as qualified names."""
    classes, functions = set(), set()
    alt = "|".join(macros)
    token = re.compile(r"\bnamespace\s+(\w+)\s*\{|"
                       rf"\b(?:class|struct)\s+(?:{alt})\s+(\w+)|"
                       rf"(\bfriend\s+)?\b(?:{alt})\b([^;{{}}()]*?)\b(operator\s*[^\s(]+|\w+)\s*\(|"
                       r"(\{)|(\})")
    for path in headers:
        text = re.sub(r"//[^\n]*", "", open(path).read())
        text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
        # The C interface's block of C linkage is no scope of names.
        text = re.sub(r'extern\s+"C"\s*\{', "", text)
        text = re.sub(r"^\s*#[^\n]*", "", text, flags=re.M)
        stack = []  # a namespace name, or None for any other brace

        def scope():
            return "".join(n + "::" for n in stack if n)

        for m in token.finditer(text):
            if m.group(1):
                stack.append(m.group(1))
            elif m.group(2):
                classes.add(scope() + m.group(2))
            elif m.group(5):
                # At namespace level or a friend (which belongs to the namespace); not a member.
                if m.group(3) or not stack or stack[-1] is not None:
                    functions.add(scope() + re.sub(r"\s+", "", m.group(5)))
            elif m.group(6):
                stack.append(None)
            elif m.group(7) and stack:
                stack.pop()
    # The C interface: its functions, declared with LC_C_API in the installed C header.
    c_header = next((h for h in headers if os.path.basename(h) == "lightcontrol_c.h"), None)
    if c_header:
        text = re.sub(r"/\*.*?\*/|//[^\n]*", "", open(c_header).read(), flags=re.S)
        for m in re.finditer(r"\bLC_C_API\b[^;{}()#]*?\b(\w+)\s*\(", text):
            functions.add(m.group(1))
    return classes, functions


def allowed_by_headers(name, classes, functions):
    if name in functions or name in classes:
        return True
    return any(name.startswith(c + "::") for c in classes)


def sections(path):
    return {m.group(1) for m in (re.match(r"\s*\d+\s+(\S+)", line) for line in
                                 subprocess.run([OBJDUMP, "-h", path], capture_output=True,
                                                text=True, check=True).stdout.splitlines()) if m}


def stripping_faults(dll):
    """A shipped DLL has no debug sections and links to its debug file, which has them."""
    base, faults = os.path.basename(dll), []
    have = sections(dll)
    if any(s.startswith(".debug") for s in have):
        faults.append(f"{base}: carries debug sections: not stripped")
    if ".gnu_debuglink" not in have:
        faults.append(f"{base}: no .gnu_debuglink to its debug file")
    if not os.path.exists(dll + ".debug"):
        faults.append(f"{base}: no {base}.debug beside it")
    elif ".debug_info" not in sections(dll + ".debug"):
        faults.append(f"{base}.debug: holds no debug info")
    return faults


def c_interface_faults(lib, lc_exports, functions):
    """The .def (the MSVC import library's source) names exactly the library's lc_ exports, which
    are exactly the functions of the C header."""
    faults = []
    with open(os.path.join(ROOT, "cmake", "lightcontrol_c.def")) as f:
        in_def = {l.split()[0] for l in f if l.startswith("    ") and l.strip()}
    c_functions = {n for n in functions if n.startswith("lc_")}
    for name in sorted(in_def ^ lc_exports):
        faults.append(f"{lib}: {name} is {'in' if name in in_def else 'not in'} "
                      f"cmake/lightcontrol_c.def but {'not ' if name in in_def else ''}exported")
    for name in sorted(c_functions ^ in_def):
        faults.append(f"cmake/lightcontrol_c.def: {name} is {'not ' if name in c_functions else ''}"
                      f"declared in include/lightcontrol_c.h")
    return faults


def export_faults(lib, mangled, demangled, classes, functions, std_allowed=frozenset()):
    """An export outside what the headers declare, or a std:: type in the signature of an export
    that is no member of a class the headers document (std_allowed names the free functions that
    may take one)."""
    faults = []
    if not mangled:
        faults.append(f"{lib}: no export table found")
    for raw, name in zip(mangled, demangled):
        q = qualified(name)
        if not allowed_by_headers(q, classes, functions):
            faults.append(f"{lib}: exports {name} ({raw}), declared in no installed header")
        elif "std::" in name and not any(q.startswith(c + "::") for c in classes) and \
                q not in std_allowed:
            faults.append(f"{lib}: a std:: type in an exported signature: {name} ({raw})")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir", help="the folder with the DLL (the build or the install's bin)")
    parser.add_argument("--stripped", action="store_true",
                        help="also check that the DLL is stripped, with its debug info in "
                             "lightcontrol.dll.debug beside it (the installed form)")
    args = parser.parse_args()
    classes, functions = declared_names(windows_headers())
    dll = os.path.join(args.dir, DLL_NAME)
    mangled = exports(dll)
    faults = c_interface_faults(DLL_NAME, {n for n in mangled if n.startswith("lc_")}, functions)
    faults += export_faults(DLL_NAME, mangled, demangle(mangled), classes, functions)
    # The layer is inside this DLL; a platform DLL beside it in an install is a left-over of an
    # older version, which an application could load in place of the layer inside.
    if args.stripped and os.path.exists(os.path.join(args.dir, "lightcontrol-platform.dll")):
        faults.append("lightcontrol-platform.dll: shipped beside lightcontrol.dll, which holds "
                      "the platform layer itself")
    if args.stripped:
        faults += stripping_faults(dll)
    for fault in faults:
        print("export check: " + fault)
    print(f"export check: {len(mangled)} exports, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
