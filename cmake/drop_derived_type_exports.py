#!/usr/bin/env python3
"""Keeps the type records of the library's internal classes out of the Windows DLL's exports.

g++ for Windows exports the type record (typeinfo, typeinfo name) of every polymorphic class
derived from an exported class, whatever the derived class's own linkage: an internal class of
the library derived from CSerial or ILightControl2Parent would show in the DLL's export table,
which no attribute prevents (only internal linkage does). Run on the DLL's objects before it is
linked: removes from their export directives (.drectve) the type record of every class whose
vtable no object exports, so that what is left is the exported classes' records. Idempotent.
"""
import os
import re
import subprocess
import sys
import tempfile

OBJCOPY = sys.argv[1]
OBJECTS = [o for arg in sys.argv[2:] for o in arg.split(";") if o]
EXPORT = re.compile(r'\s*-export:(?:"([^"]+)"|(\S+?))(,data)?(?=\s|$)')


def directives(obj, scratch):
    out = os.path.join(scratch, "drectve")
    if os.path.exists(out):
        os.remove(out)
    done = subprocess.run([OBJCOPY, "--dump-section", f".drectve={out}", obj],
                          capture_output=True)
    if done.returncode != 0 or not os.path.exists(out):
        return None  # no export directives in this object
    return open(out, "rb").read().decode("latin-1")


def names(text):
    return [m.group(1) or m.group(2) for m in EXPORT.finditer(text)]


def main():
    with tempfile.TemporaryDirectory() as scratch:
        texts = {o: directives(o, scratch) for o in OBJECTS}
        exported = {n for t in texts.values() if t for n in names(t)}
        vtables = {n[len("_ZTV"):] for n in exported if n.startswith("_ZTV")}

        def internal_record(name):
            return name[:4] in ("_ZTI", "_ZTS") and name[4:] not in vtables

        for obj, text in texts.items():
            if not text or not any(internal_record(n) for n in names(text)):
                continue
            kept = EXPORT.sub(lambda m: "" if internal_record(m.group(1) or m.group(2))
                              else m.group(0), text)
            path = os.path.join(scratch, "kept")
            with open(path, "wb") as f:
                f.write(kept.encode("latin-1") or b" ")
            subprocess.run([OBJCOPY, "--update-section", f".drectve={path}", obj], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
