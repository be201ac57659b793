#!/usr/bin/env python3
"""Turns one page source under doc/man/ into scdoc input.

  render.py --header mvctrl00.h --status mvctrl00_status.h --codes mvctrl00_codes.h
            --version V --pages doc/man/3 --common doc/man/common --docdir DIR SOURCE OUTPUT

A page source holds scdoc text and these lines, each replaced from the one
place that states the fact:
  @synopsis            the prototype of the page's function, from the header or,
                       for a function of our own beside the 67, from the public
                       header beside it that declares it
  @status CODE TEXT    a return value: CODE, its meaning from the status
                       header, then TEXT (when this function returns it)
  @status driver TEXT  the driver statuses passed on unchanged
  @include NAME        common/NAME.scd, shared by several pages
  @families            (index) every function by family, as the header groups them
  @beside              (index) every function of the other public headers that
                       has a page, with the header that declares it
  @statuses            (index) every status with its meaning
  @codes ENUM          every member of enum ENUM of the codes header: value,
                       name, unit and meaning (and, for parameters, what
                       kvbus-sim does with them)
and @DOCDIR@ anywhere: the installed documentation directory (--docdir).
Code blocks (```) are written as the reader is to see them: their
backslashes are escaped here for scdoc, so that "\n" stays "\n".
The page's name and section come from the file name: SvOn.scd in a
directory named 3 is SvOn(3).
"""
import argparse
import os
import pathlib
import re
import sys

# The codes header is read as Python's kvbus.codes is made from it.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python" / "tools"))
import gen_codes  # noqa: E402

DECL = re.compile(r"MV_API\s+int32_t\s+MV_CALL\s+(\w+)\s*\(([^)]*)\)\s*;")


def declarations(header_text):
    """{name: [argument declarations]} in header order."""
    out = {}
    for m in DECL.finditer(header_text):
        args = [" ".join(a.split()) for a in m.group(2).split(",")]
        out[m.group(1)] = [] if args == ["void"] else args
    return out


def families(header_text):
    """[(family heading, [function names])] from the header's section comments."""
    result = []
    comment = None
    for line in header_text.splitlines():
        if line.startswith("/* ") and comment is None:
            comment = line[3:]
        if comment is not None and re.search(r"-{4,}\s*\*/", line):
            heading = re.split(r":| -{2,}", comment)[0].strip()
            result.append((heading, []))
        if "*/" in line:
            comment = None
        m = re.search(r"MV_API\s+int32_t\s+MV_CALL\s+(\w+)\s*\(", line)
        if m and result:
            result[-1][1].append(m.group(1))
    return result


def statuses(status_text):
    table = {}
    for m in re.finditer(r"\{\s*(-?\d+),\s*\"([^\"]*)\"\s*\}", status_text):
        table[int(m.group(1))] = m.group(2)
    return table


def beside(header_path):
    """{name: (argument declarations, header file)} of the other public headers."""
    out = {}
    folder = os.path.dirname(os.path.abspath(header_path))
    for f in sorted(os.listdir(folder)):
        if f.endswith(".h") and f != os.path.basename(header_path):
            with open(os.path.join(folder, f), encoding="utf-8") as h:
                for name, args in declarations(h.read()).items():
                    out[name] = (args, f)
    return out


def synopsis(name, args, header="mvctrl00.h"):
    one_line = f"int32_t {name}({', '.join(args) or 'void'});"
    if len(one_line) > 72:
        pad = " " * (len(name) + 9)
        one_line = f"int32_t {name}(" + (",\n" + pad).join(args) + ");"
    return ["```", f"#include <{header}>", "", one_line, "```", "",
            "Link with *-lmvctrl00*: *pkg-config --cflags --libs mvctrl00*, or the CMake target "
            "*mvctrl00::mvctrl00* of *find_package(mvctrl00)*."]


def summary(pages_dir, name):
    with open(os.path.join(pages_dir, name + ".scd"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + " - "):
                return line[len(name) + 3:].strip()
    sys.exit(f"{name}.scd: no '{name} - summary' line under NAME")


def codes(parsed, enum_name):
    """A term per member of one enum of the codes header."""
    enums, rows = parsed
    enum = next((e for e in enums if e.c_name == enum_name), None)
    if enum is None:
        sys.exit(f"@codes {enum_name}: no such enum in the codes header")
    out = []
    for m in enum.members:
        unit = f", {m.unit}" if m.unit else ""
        text = m.meaning[0].upper() + m.meaning[1:] + "."
        if m.name in rows:
            size, initial, low, high = rows[m.name]
            text += f" {size} bytes; on kvbus-sim {initial} at power-on, {low}..{high}."
        out += [f"*{m.spelled}* *{m.name}*{unit}", "\t" + text, ""]
    return out


def render(lines, ctx, out, depth=0):
    for raw in lines:
        line = raw.rstrip("\n").replace("@DOCDIR@", ctx["docdir"])
        word, _, rest = line.partition(" ")
        if line.startswith("```"):
            ctx["code"] = not ctx["code"]
            out.append(line)
        elif ctx["code"]:
            out.append(line.replace("\\", "\\\\"))
        elif word == "@include":
            path = os.path.join(ctx["common"], rest.strip() + ".scd")
            with open(path, encoding="utf-8") as f:
                render(f.readlines(), ctx, out, depth + 1)
        elif word == "@synopsis":
            if ctx["name"] in ctx["decls"]:
                out.extend(synopsis(ctx["name"], ctx["decls"][ctx["name"]]))
            elif ctx["name"] in ctx["beside"]:
                out.extend(synopsis(ctx["name"], *ctx["beside"][ctx["name"]]))
            else:
                sys.exit(f"{ctx['name']}: not declared in the header")
        elif word == "@status":
            code, _, text = rest.partition(" ")
            text = text.strip()
            if code == "driver":
                term = "*below -32769*: a driver status, passed on unchanged"
            else:
                try:
                    meaning = ctx["statuses"][int(code)]
                except (ValueError, KeyError):
                    sys.exit(f"{ctx['name']}: status {code} has no text in the status header")
                term = f"*{code}*: {meaning}"
            # Sorted as a group later: 0, -1, -2, ..., driver statuses last.
            key = 1 << 20 if code == "driver" else -int(code)
            out.append((key, [term] + (["\t" + text] if text else []) + [""]))
        elif word == "@families":
            for heading, names in families(ctx["header"]):
                out += [f"## {heading}", ""]
                for n in names:
                    out += [f"*{n}*(3)", "\t" + summary(ctx["pages"], n), ""]
        elif word == "@beside":
            for n, (_, header_file) in sorted(ctx["beside"].items()):
                if os.path.exists(os.path.join(ctx["pages"], n + ".scd")):
                    out += [f"*{n}*(3), *<{header_file}>*", "\t" + summary(ctx["pages"], n), ""]
        elif word == "@codes":
            out.extend(codes(ctx["codes"], rest.strip()))
        elif word == "@statuses":
            for code, text in sorted(ctx["statuses"].items(), key=lambda kv: -kv[0]):
                out += [f"*{code}*", "\t" + text, ""]
        else:
            out.append(line)


def sort_statuses(items):
    """Replaces each run of status entries by its lines in status order."""
    lines, run = [], []
    for item in items + [None]:
        if isinstance(item, tuple):
            run.append(item)
            continue
        for _, entry in sorted(run, key=lambda r: r[0]):
            lines.extend(entry)
        run = []
        if item is not None:
            lines.append(item)
    return lines


def main():
    ap = argparse.ArgumentParser()
    for opt in ("--header", "--status", "--codes", "--version", "--pages", "--common", "--docdir"):
        ap.add_argument(opt, required=True)
    ap.add_argument("source")
    ap.add_argument("output")
    a = ap.parse_args()
    with open(a.header, encoding="utf-8") as f:
        header = f.read()
    with open(a.status, encoding="utf-8") as f:
        status_text = f.read()
    name = os.path.basename(a.source)[: -len(".scd")]
    section = os.path.basename(os.path.dirname(os.path.abspath(a.source)))
    with open(a.codes, encoding="utf-8") as f:
        parsed_codes = gen_codes.parse(f.read())
    ctx = {"name": name, "header": header, "decls": declarations(header), "beside": beside(a.header),
           "codes": parsed_codes,
           "statuses": statuses(status_text), "pages": a.pages, "common": a.common,
           "docdir": a.docdir, "code": False}
    title = "mvctrl00 reference" if section in ("3", "7") else "kvbus manual"
    out = [f'{name}({section}) "kvbus {a.version}" "{title}"', ""]
    with open(a.source, encoding="utf-8") as f:
        render(f.readlines(), ctx, out)
    out = sort_statuses(out)
    text = "\n".join(out).rstrip("\n") + "\n"
    with open(a.output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
