#!/usr/bin/env python3
"""Doxygen input filter for the public headers.

The headers are written in the house style: plain // comments directly above each declaration,
and a header comment at the top of the file that describes the file's class. Doxygen reads
neither, so this filter rewrites them, for Doxygen's eyes only (the files are not changed):

- the header comment becomes the documentation of the class named after the file, or of the
  file itself when it holds no such class;
- a comment block directly above a declaration becomes its documentation; when the block stands
  above a run of declarations (no blank or comment line between them), it documents each of them
  (Doxygen sees the text again in front of every further declaration of the run, on its line);
- a trailing // comment after an enumerator or a field becomes that item's documentation
  (of each field, for "int a, b; // text"); NOLINT and formatter markers are left alone;
- the comment text is escaped, so that it reads as written and not as Doxygen commands or HTML;
- the C header's /* */ comments (the C interface keeps to C89, which has no // comment) are read
  as the same // comments first: a block's lines, without the leading " * ", and a trailing
  /* text */ after code; an include guard before the header comment is passed over.

Every line keeps its line number, so Doxygen's warnings point at the right line of the header.
"""
import os
import re
import sys

COMMENT = re.compile(r"^(\s*)//(?!/)(.*)$")
ACCESS = re.compile(r"^\s*(public|protected|private)\s*:\s*$")
BODY_OPENER = re.compile(r"^\s*(template\s*<.*>\s*)?(class|struct|union|enum|namespace)\b")
MULTI_DECL = re.compile(r"^(\s*)([\w:]+)\s+(\w+(?:\s*,\s*\w+)+)\s*;\s*$")
TOOL_MARKER = re.compile(r"\b(NOLINT|clang-format|namespace\s+\w+)\b")


def c_comments_as_line_comments(lines):
    """The lines with their /* */ comments written as // comments, line for line: a block of
    whole comment lines becomes // lines (the continuation lines' leading "*" dropped), and a
    /* text */ that ends a line of code becomes its trailing // comment. A /* */ with code after
    it on its line is left as it is."""
    out = []
    inside = None  # the indentation of the open block's first line
    for line in lines:
        if inside is not None:
            text = line.strip()
            ends = text.endswith("*/")
            if ends:
                text = text[:-2].rstrip()
            if text.startswith("*"):
                text = text[1:]  # keeps the blanks after the "*": a list's indented lines
            out.append(inside + "//" + text.rstrip())
            if ends:
                inside = None
            continue
        code, _ = code_part(line)
        start = code.find("/*")
        if start < 0 or code.find("*/", start + 2) not in (-1, len(code.rstrip()) - 2):
            out.append(line)
            continue
        before = code[:start]
        rest = code[start + 2:].rstrip()
        ends = rest.endswith("*/")
        text = rest[:-2].strip() if ends else rest.strip()
        if text.startswith("*") and not text.startswith("*/"):
            text = text[1:].strip()  # "/**": read as a plain comment too
        if before.strip():
            out.append(before.rstrip() + " // " + text if ends else line)
            continue
        out.append(before + "//" + (" " + text if text else ""))
        if not ends:
            inside = before
    return out


def escape(text):
    """Plain comment text as Doxygen text: no commands, HTML or Markdown emphasis. Text in
    double quotes (frames, names) stays as it is: Doxygen shows quoted text literally."""
    out = []
    quoted = False
    for n, ch in enumerate(text):
        before = text[n - 1] if n > 0 else " "
        after = text[n + 1] if n + 1 < len(text) else " "
        if ch == '"':
            quoted = not quoted
        if quoted or ch == '"':
            out.append(ch)  # Doxygen takes quoted text as it stands
        elif ch in "\\@&$#<>%":
            out.append("\\" + ch)
        elif ch == "*" or (ch == "_" and not (before.isalnum() and (after.isalnum() or after == "_"))):
            # Markdown emphasis, escaped as Doxygen reads it (an HTML entity would show as
            # written in briefs and tooltips); an _ inside a name stays a name; "*/" would end
            # the block the header comment becomes.
            out.append("&#42;" if ch == "*" and after == "/" else "\\" + ch)
        else:
            out.append(ch)
    return "".join(out)


def code_part(line):
    """The line without a trailing // comment (string literals respected), and the comment."""
    in_str = None
    i = 0
    while i < len(line):
        ch = line[i]
        if in_str:
            if ch == "\\":
                i += 2
                continue
            if ch == in_str:
                in_str = None
        elif ch in "\"'":
            in_str = ch
        elif line.startswith("//", i):
            return line[:i], line[i:]
        i += 1
    return line, ""


def depth_change(code):
    return code.count("{") + code.count("(") - code.count("}") - code.count(")")


def is_code(line):
    s = line.strip()
    return bool(s) and not COMMENT.match(line) and not s.startswith("///")


def file_class(lines, stem):
    """The qualified name of the class named after the file, or None."""
    pat = re.compile(r"^\s*(class|struct)\s+(\w+_API\s+)?" + re.escape(stem) + r"\b[^;]*$")
    scopes = []  # one entry per open brace: the namespace's name, or None
    for line in lines:
        if pat.match(line):
            return "::".join([n for n in scopes if n] + [stem])
        code = code_part(line)[0]
        opened = re.match(r"^\s*namespace\s+(\w+)\s*\{", code)
        for ch in code:
            if ch == "{":
                scopes.append(opened.group(1) if opened else None)
                opened = None
            elif ch == "}" and scopes:
                scopes.pop()
    return None


def run_starts(lines, start):
    """The first lines of the declarations in the run that begins at start."""
    first = lines[start].strip()
    if first.startswith("#"):
        i = start
        while i < len(lines) and lines[i].strip().startswith("#define"):
            i += 1
        return list(range(start, i))
    code0 = code_part(lines[start])[0]
    if BODY_OPENER.match(code0) and depth_change(code0) > 0:
        return [start]  # a class or enum body: one item, documented alone
    depth = 0
    starts = []
    begun = False
    i = start
    while i < len(lines):
        line = lines[i]
        s = line.strip()
        if depth == 0 and i > start and (not is_code(line) or ACCESS.match(line)
                                         or s.startswith("#") or s.startswith("}")):
            break
        code = code_part(line)[0].rstrip()
        if depth == 0 and not begun:
            starts.append(i)
            begun = True
        depth += depth_change(code)
        if depth < 0:
            break
        if depth == 0 and (code.endswith(";") or code.endswith("}")):
            begun = False
        i += 1
    return starts


def main():
    path = sys.argv[1]
    with open(path, encoding="utf-8") as f:
        lines = c_comments_as_line_comments(f.read().split("\n"))
    stem = os.path.splitext(os.path.basename(path))[0]
    out = list(lines)
    prefix = [""] * len(lines)

    i = 0
    # The header comment: the first comment block, after #pragma once and blank lines, that is
    # not directly above a declaration.
    j = 0
    guard = re.compile(r"^#(ifndef|define)\s+\w+_H\s*$")
    while j < len(lines) and (not lines[j].strip() or lines[j].startswith("#pragma")
                              or guard.match(lines[j])):
        j += 1
    top = None
    if j < len(lines) and COMMENT.match(lines[j]):
        k = j
        while k < len(lines) and COMMENT.match(lines[k]):
            k += 1
        after = lines[k].strip() if k < len(lines) else ""
        if not after or (after.startswith("#") and not after.startswith("#define")):
            top = (j, k)
    if top:
        j, k = top
        cls = file_class(lines, stem)
        what = "\\class " + cls if cls else "\\file"
        opener = j - 1  # the blank line or #pragma once above it (no use to Doxygen)
        out[opener] = "/** " + what
        for n in range(j, k):
            text = COMMENT.match(lines[n]).group(2)
            out[n] = escape(text)
        out[k - 1] += " */"
        i = k

    while i < len(lines):
        m = COMMENT.match(lines[i])
        if not m:
            code, comment = code_part(lines[i])
            body = code.strip()
            if (comment and not comment.startswith("///") and body and not body.startswith("#")
                    and not re.fullmatch(r"[{}();,\s]*", body)
                    and not TOOL_MARKER.search(comment)):
                text = escape(comment[2:].strip())
                several = MULTI_DECL.match(code)
                if several:  # int a, b; // text: the text documents each of them
                    ind, typ, names = several.groups()
                    out[i] = ind + " ".join("%s %s; /**< %s */" % (typ, n.strip(), text)
                                            for n in names.split(","))
                else:
                    out[i] = code + "///< " + text
            i += 1
            continue
        k = i
        while k < len(lines) and COMMENT.match(lines[k]):
            k += 1
        nxt = lines[k] if k < len(lines) else ""
        s = nxt.strip()
        documents = (s and not ACCESS.match(nxt) and not s.startswith("}")
                     and (not s.startswith("#") or s.startswith("#define")))
        if documents:
            texts = []
            for n in range(i, k):
                cm = COMMENT.match(lines[n])
                texts.append(escape(cm.group(2).strip()))
                out[n] = cm.group(1) + "/// " + texts[-1]
            again = "/** " + " ".join(t for t in texts if t) + " */ "
            for n in run_starts(lines, k)[1:]:
                trailing = code_part(lines[n])[1]
                if not trailing or TOOL_MARKER.search(trailing):  # its own comment wins
                    prefix[n] += again
        i = k

    result = []
    for n, line in enumerate(out):
        if prefix[n]:
            ind = re.match(r"^\s*", line).group(0)
            line = ind + prefix[n] + line[len(ind):]
        result.append(line)
    sys.stdout.write("\n".join(result))


if __name__ == "__main__":
    main()
