#!/usr/bin/env python3
"""Checks what the installed Linux library exports against what the installed headers declare.

Every symbol of `nm -D --defined-only` of liblightcontrol.so (the platform layer and the drivers,
one library) must be a member of a class, or a function, that an installed header declares with
LC_API, LCW_API, LCW_PORTS_API or LC_C_API: no internal of the layer or the drivers, no instance of
a C++ library template. A std:: type may appear in an exported signature only in a member of a
class the headers document, or in the port listing of platform/SerialPorts.h (LCW_PORTS_API,
installed on Linux only). The lc_ exports are exactly the C header's functions and
cmake/lightcontrol_c.def. The same rules as tests/wine/check_exports.py for the Windows DLL.
Exits 1 naming every export outside them.
"""
import argparse
import importlib.util
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
shared_check = importlib.util.spec_from_file_location(
    "check_exports", os.path.join(HERE, "wine", "check_exports.py"))
common = importlib.util.module_from_spec(shared_check)
shared_check.loader.exec_module(common)

NM = os.environ.get("LIGHTCONTROL_NM", "nm")
MACROS = ("LC_API", "LCW_API", "LCW_PORTS_API", "LC_C_API")
# Installed beside the library's headers but belonging to the static emulators archive.
NOT_THE_LIBRARY = (os.path.join("tools", ""), os.path.join("platform", "emulation", ""))


def installed_headers(include_dir):
    headers = []
    for folder, _, files in os.walk(include_dir):
        rel = os.path.relpath(folder, include_dir)
        if any((rel + os.sep).startswith(p) for p in NOT_THE_LIBRARY):
            continue
        headers += [os.path.join(folder, f) for f in sorted(files) if f.endswith(".h")]
    return sorted(headers)


def dynamic_exports(lib):
    out = subprocess.run([NM, "-D", "--defined-only", lib], capture_output=True, text=True,
                         check=True).stdout
    # "ADDRESS TYPE NAME"; an absolute symbol (A) names a version node, not an export.
    return sorted({m.group(2) for m in (re.match(r"\S*\s+(\S)\s+(\S+)", l)
                                        for l in out.splitlines()) if m and m.group(1) != "A"})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("prefix", help="the install prefix (lib/ or lib/<triplet>/, include/)")
    args = parser.parse_args()
    include_dir = os.path.join(args.prefix, "include", "lightcontrol")
    libs = [os.path.join(folder, f) for folder, _, files in os.walk(args.prefix)
            for f in files if re.fullmatch(r"liblightcontrol[-\w]*\.so", f)]
    faults = []
    if [os.path.basename(l) for l in libs] != ["liblightcontrol.so"]:
        faults.append(f"installed shared libraries: {sorted(os.path.basename(l) for l in libs)}, "
                      "not liblightcontrol.so alone (the platform layer is inside it)")
    headers = installed_headers(include_dir)
    classes, functions = common.declared_names(headers, MACROS)
    ports = os.path.join(include_dir, "platform", "SerialPorts.h")
    _, port_functions = common.declared_names([ports] if os.path.exists(ports) else [],
                                              ("LCW_PORTS_API",))
    count = 0
    for lib in libs:
        names = dynamic_exports(lib)
        count += len(names)
        common.CXXFILT = os.environ.get("LIGHTCONTROL_CXXFILT", "c++filt")
        faults += common.export_faults(os.path.basename(lib), names, common.demangle(names),
                                       classes, functions, frozenset(port_functions))
        faults += common.c_interface_faults(os.path.basename(lib),
                                            {n for n in names if n.startswith("lc_")}, functions)
    for fault in faults:
        print("export check: " + fault)
    print(f"export check: {count} exports, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
