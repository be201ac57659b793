#!/usr/bin/env python3
"""Checks the manual pages against what they document:
  - one section-3 page per function the header declares, and no other;
  - each page names every argument of its prototype (_name_) and lists as a
    return value every status the header's comment on the function names;
  - the index lists every function;
  - kvbus-sim(1) has every option and control command of `kvbus-sim --help`;
  - man renders every built page without a warning.

  check_man_pages.py HEADER MAN_SOURCES MAN_BUILT [KVBUS_SIM]
"""
import os
import re
import subprocess
import sys

failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def header_functions(path):
    """{name: (argument names, status codes its comment names)}."""
    lines = open(path, encoding="utf-8").read().splitlines()
    out = {}
    for i, line in enumerate(lines):
        m = re.search(r"MV_API\s+int32_t\s+MV_CALL\s+(\w+)\s*\(", line)
        if not m:
            continue
        decl = line
        j = i
        while ";" not in decl:
            j += 1
            decl += " " + lines[j]
        params = re.search(r"\(([^)]*)\)", decl).group(1)
        args = [] if params.strip() == "void" else [re.findall(r"\w+", p)[-1] for p in params.split(",")]
        # The comment on the same line, or the block that ends just above.
        comment = decl.split("*/")[0].split("/*")[1] if "/*" in decl else ""
        k = i - 1
        if k >= 0 and lines[k].rstrip().endswith("*/") and "----" not in lines[k] \
                and "MV_API" not in lines[k]:
            block = []
            while k >= 0:
                block.insert(0, lines[k])
                if lines[k].lstrip().startswith("/*"):
                    break
                k -= 1
            comment += " ".join(block)
        codes = set(re.findall(r"(?<![\w.])-\d+", comment))
        out[m.group(1)] = (args, codes)
    return out


def main():
    header, sources, built = sys.argv[1:4]
    sim = sys.argv[4] if len(sys.argv) > 4 else None
    functions = header_functions(header)
    if len(functions) != 67:
        fail(f"the header declares {len(functions)} functions, not 67")

    pages = {f[:-4] for f in os.listdir(os.path.join(sources, "3")) if f.endswith(".scd")} - {"mvctrl00"}
    for name in sorted(set(functions) - pages):
        fail(f"{name}: no page")
    for name in sorted(pages - set(functions)):
        fail(f"{name}.scd: no such function in the header")

    for name, (args, codes) in sorted(functions.items()):
        path = os.path.join(built, "man3", f"{name}.3.scd")
        if not os.path.exists(path):
            fail(f"{name}: page not built")
            continue
        text = open(path, encoding="utf-8").read()
        for arg in args:
            if f"_{arg}_" not in text.split("# DESCRIPTION")[0]:
                fail(f"{name}: argument {arg} not described under ARGUMENTS")
        returns = text.split("# RETURN VALUE")[-1]
        for code in sorted(codes):
            if f"*{code}*" not in returns:
                fail(f"{name}: the header names {code}, the page's RETURN VALUE does not")

    index = open(os.path.join(built, "man3", "mvctrl00.3.scd"), encoding="utf-8").read()
    listed = index.split("# FUNCTIONS")[1].split("\n# ")[0]
    for name in sorted(functions):
        if listed.count(f"*{name}*(3)") != 1:
            fail(f"mvctrl00(3) does not list {name} once under FUNCTIONS")

    # Every cross-reference leads to a page that exists.
    known = {f"{n}(3)" for n in pages | {"mvctrl00"}} | {"kvbus-sim(1)", "panelx01(1)"}
    for folder in ("1", "3", "common"):
        for f in sorted(os.listdir(os.path.join(sources, folder))):
            text = open(os.path.join(sources, folder, f), encoding="utf-8").read()
            for name, section in sorted(set(re.findall(r"\*([\w-]+)\*\((\d)\)", text))):
                if f"{name}({section})" not in known:
                    fail(f"{folder}/{f}: refers to {name}({section}), which has no page")

    if sim:
        help_text = subprocess.run([sim, "--help"], capture_output=True, text=True, check=True).stdout
        page = open(os.path.join(sources, "1", "kvbus-sim.scd"), encoding="utf-8").read()
        for option in sorted(set(re.findall(r"--[a-z][a-z-]+", help_text))):
            if f"*{option}*" not in page:
                fail(f"kvbus-sim(1) lacks {option}")
        commands = re.search(r"^COMMAND: (.*)$", subprocess.run(
            [sim, "ctl", "--help"], capture_output=True, text=True, check=True).stdout, re.M)
        if not commands:
            fail("kvbus-sim ctl --help names no commands")
        else:
            # A command's first word opens its entry: *status*, *record start*.
            for word in re.findall(r"(?:^|\| )([a-z][a-z-]*)", commands.group(1)):
                if not re.search(r"\*" + re.escape(word) + r"[* ]", page):
                    fail(f"kvbus-sim(1) lacks the control command {word}")

    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    count = 0
    for section in ("man1", "man3"):
        folder = os.path.join(built, section)
        if not os.path.isdir(folder):
            continue
        for f in sorted(os.listdir(folder)):
            if not re.fullmatch(r"[\w-]+\.[13]", f):
                continue
            count += 1
            r = subprocess.run(["man", "--warnings", "-l", os.path.join(folder, f)],
                               capture_output=True, text=True, env=env)
            if r.returncode != 0 or r.stderr.strip() or len(r.stdout) < 200:
                fail(f"man -l {f}: exit {r.returncode}: {r.stderr.strip()[:300]}")
    if count < 68:
        fail(f"only {count} built pages found in {built}")

    print(f"{len(functions)} functions, {len(pages)} function pages, {count} pages rendered; "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
