#!/usr/bin/env python3
"""Checks what the Windows DLLs export against what the installed headers declare.

Every export of lightcontrol.dll and lightcontrol-platform.dll must be a member of a class, or a
function, that a public header (cmake/PublicHeaders.cmake, include/lightcontrol.h) declares with
LC_API or LCW_API. The platform DLL may export beside those only the names listed in
tests/wine/layer_exports.txt, each of which lightcontrol.dll must really import. No export of
the platform DLL may carry a std:: type (its installed interface is plain types and its own
classes). Exits 1 naming every export outside those rules.
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OBJDUMP = os.environ.get("LIGHTCONTROL_OBJDUMP", "x86_64-w64-mingw32-objdump")
CXXFILT = os.environ.get("LIGHTCONTROL_CXXFILT", "x86_64-w64-mingw32-c++filt")
PLATFORM_DLL = "lightcontrol-platform.dll"
DRIVER_DLL = "lightcontrol.dll"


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


def imports_from(dll, provider):
    names, section = [], False
    for line in objdump(dll):
        m = re.match(r"\s*DLL Name:\s*(\S+)", line)
        if m:
            section = m.group(1).lower() == provider.lower()
            continue
        if section:
            m = re.match(r"\s*[0-9a-f]+\s+\d+\s+(\S+)\s*$", line)
            if m:
                names.append(m.group(1))
            elif line.strip() == "" and names:
                section = False
    return names


def qualified(demangled):
    """The qualified name of an exported entity, without parameters or the vtable prefixes."""
    for prefix in ("vtable for ", "typeinfo for ", "typeinfo name for ",
                   "non-virtual thunk to ", "virtual thunk to "):
        if demangled.startswith(prefix):
            demangled = demangled[len(prefix):]
    depth = 0
    for i, ch in enumerate(demangled):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0 and not demangled[:i].endswith("operator"):
            return demangled[:i]
    return demangled


def public_headers():
    text = open(os.path.join(ROOT, "cmake", "PublicHeaders.cmake")).read()
    dirs = re.search(r"set\(LC_PUBLIC_HEADER_DIRS([^)]*)\)", text).group(1).split()
    headers = [os.path.join(ROOT, "include", "lightcontrol.h"),
               os.path.join(ROOT, "include", "lightcontrol_c.h")]
    for d in dirs:
        folder = os.path.join(ROOT, d)
        headers += [os.path.join(folder, f) for f in sorted(os.listdir(folder)) if f.endswith(".h")]
    return headers


def declared_names():
    """Classes and functions the public headers export, as qualified names."""
    classes, functions = set(), set()
    token = re.compile(r"\bnamespace\s+(\w+)\s*\{|"
                       r"\b(?:class|struct)\s+(?:LC_API|LCW_API|LC_C_API)\s+(\w+)|"
                       r"(\bfriend\s+)?\b(?:LC_API|LCW_API|LC_C_API)\b([^;{}()]*?)\b(operator\s*[^\s(]+|\w+)\s*\(|"
                       r"(\{)|(\})")
    for path in public_headers():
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
    c_header = os.path.join(ROOT, "include", "lightcontrol_c.h")
    if os.path.exists(c_header):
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


def in_list(name, listed):
    """Whether the name is listed, or is a member of a listed class."""
    return name in listed or any(name.startswith(entry + "::") for entry in listed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir", help="the folder with the two DLLs (the build or the install's bin)")
    parser.add_argument("--stripped", action="store_true",
                        help="also check that the DLLs are stripped, each with its debug info "
                             "in NAME.dll.debug beside it (the installed form)")
    parser.add_argument("--list-imports", action="store_true",
                        help="print what lightcontrol.dll imports of the platform DLL beyond "
                             "the headers (the contents of layer_exports.txt)")
    args = parser.parse_args()
    classes, functions = declared_names()
    platform = os.path.join(args.dir, PLATFORM_DLL)
    driver = os.path.join(args.dir, DRIVER_DLL)
    imported = {qualified(n) for n in demangle(imports_from(driver, PLATFORM_DLL))}
    layer = {re.sub(r"::(~?)(\w+)::\1?\2$", r"::\2", n) for n in imported
             if not allowed_by_headers(n, classes, functions)}
    if args.list_imports:
        print("\n".join(sorted(layer)))
        return 0
    listed = {PLATFORM_DLL: set(), DRIVER_DLL: set()}
    with open(os.path.join(ROOT, "tests", "wine", "layer_exports.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                dll, name = line.strip().split(" ", 1)
                listed[dll].add(name)

    faults = []
    matched = set()
    # The C interface's .def (the MSVC import library's source) names exactly the DLL's lc_
    # exports, which are exactly the functions of the C header.
    with open(os.path.join(ROOT, "cmake", "lightcontrol_c.def")) as f:
        in_def = {l.split()[0] for l in f if l.startswith("    ") and l.strip()}
    c_functions = {n for n in functions if n.startswith("lc_")}
    lc_exports = {n for n in exports(driver) if n.startswith("lc_")}
    for name in sorted(in_def ^ lc_exports):
        faults.append(f"{DRIVER_DLL}: {name} is {'in' if name in in_def else 'not in'} "
                      f"cmake/lightcontrol_c.def but {'not ' if name in in_def else ''}exported")
    for name in sorted(c_functions ^ in_def):
        faults.append(f"cmake/lightcontrol_c.def: {name} is {'not ' if name in c_functions else ''}"
                      f"declared in include/lightcontrol_c.h")
    for dll in (driver, platform):
        base = os.path.basename(dll)
        mangled = exports(dll)
        if not mangled:
            faults.append(f"{base}: no export table found")
        for raw, name in zip(mangled, demangle(mangled)):
            q = qualified(name)
            entry = next((e for e in listed[base] if e == name or in_list(q, {e})), None)
            if dll == platform and "std::" in name:
                faults.append(f"{base}: a std:: type in an exported signature: {name} ({raw})")
            elif allowed_by_headers(q, classes, functions):
                continue
            elif entry is not None:
                matched.add((base, entry))
                if dll == platform and not any(in_list(i, {entry}) for i in imported):
                    faults.append(f"{base}: {entry} is in layer_exports.txt but {DRIVER_DLL} "
                                  f"does not import it: stop exporting it")
            else:
                faults.append(f"{base}: exports {name} ({raw}), declared in no installed header")
    for base, names in listed.items():
        for entry in sorted(names):
            if (base, entry) not in matched:
                faults.append(f"layer_exports.txt: {base} exports no {entry}: drop the line")
    if args.stripped:
        for dll in (driver, platform):
            faults += stripping_faults(dll)
    for fault in faults:
        print("export check: " + fault)
    count = len(exports(driver)) + len(exports(platform))
    print(f"export check: {count} exports, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
