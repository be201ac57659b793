#!/usr/bin/env python3
"""Checks the manual pages against what they document:
  - one section-3 page per function the headers declare, and no other: the
    67 of mvctrl00.h, the exports of our own beside it (mvctrl00_cycle.h,
    mvctrl00_wait.h, mvctrl00_reason.h) and the header-only ones
    (MvStatusText, MvSleepMs);
  - each page names every argument of its prototype (_name_) and lists as a
    return value every status the header's comment on the function names;
  - the index lists every function;
  - kvbus-sim(1) has every option and control command of `kvbus-sim --help`,
    and --help fits a screen;
  - every C example of a section 3 or 7 page reads in the built page as its
    source has it (no escape lost on the way) and compiles against the
    headers, a fragment inside a main();
  - man renders every built page without a warning.

  check_man_pages.py HEADER MAN_SOURCES MAN_BUILT [KVBUS_SIM [CC [INCLUDE_DIR]...]]
"""
import os
import re
import subprocess
import sys
import tempfile

failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


# Our own headers beside mvctrl00.h whose functions have pages.
OWN_HEADERS = ("mvctrl00_cycle.h", "mvctrl00_wait.h", "mvctrl00_reason.h", "mvctrl00_status.h")
FUNCTION = re.compile(r"^(?:MV_API\s+int32_t\s+MV_CALL|MV_STATUS_INLINE\s+[\w\s*]*?)\s*\b(\w+)\s*\(")


def header_functions(path):
    """{name: (argument names, status codes its comment names)}."""
    lines = open(path, encoding="utf-8").read().splitlines()
    out = {}
    for i, line in enumerate(lines):
        m = FUNCTION.search(line)
        if not m:
            continue
        decl = line
        j = i
        while ";" not in decl and "{" not in decl:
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


ROFF_ESCAPES = {"\\&": "", "\\-": "-", "\\(aq": "'", "\\e": "\\", "\\\\": "\\"}


def source_examples(path):
    """The code blocks under EXAMPLE of a page source, as written."""
    text = open(path, encoding="utf-8").read().partition("\n# EXAMPLE\n")[2].split("\n# ")[0]
    return re.findall(r"^```\n(.*?)^```", text, re.M | re.S)


def built_examples(path):
    """The code blocks of a built page as man shows them."""
    roff = open(path, encoding="utf-8").read().partition("\n.SH EXAMPLE\n")[2].split("\n.SH ")[0]
    blocks = re.findall(r"^\.nf\n\.RS 4\n(.*?)^\.fi$", roff, re.M | re.S)
    out = []
    for block in blocks:
        out.append(re.sub(r"\\(?:&|-|\(aq|e|\\)", lambda m: ROFF_ESCAPES[m.group(0)], block))
    return out


def compile_example(cc, include, code):
    """Compiles a C example; a fragment goes inside main(). Returns the compiler's complaint."""
    lines = code.splitlines()
    includes = [l for l in lines if l.startswith("#include")]
    body = [l for l in lines if not l.startswith("#include")]
    if not re.search(r"\bmain\s*\(", code):
        body = ["int main(void) {"] + body + ["return 0;", "}"]
    text = "\n".join(["#include <stdio.h>", "#include <unistd.h>", "#include <mvctrl00.h>",
                      "#include <mvctrl00_status.h>"]
                     + includes + body) + "\n"
    with tempfile.NamedTemporaryFile("w", suffix=".c") as f:
        f.write(text)
        f.flush()
        r = subprocess.run([cc, "-std=gnu99", "-fsyntax-only", "-Wall", "-Werror", "-Wno-unused"]
                           + [f"-I{d}" for d in include] + [f.name], capture_output=True, text=True)
    return r.stderr.strip() if r.returncode else ""


def check_examples(sources, built, header, cc, include):
    include = [os.path.dirname(header)] + include
    compiled = 0
    for section in ("3", "7"):
        for f in sorted(os.listdir(os.path.join(sources, section))):
            name = f[:-len(".scd")]
            written = source_examples(os.path.join(sources, section, f))
            if not written:
                continue
            shown = built_examples(os.path.join(built, f"man{section}", f"{name}.{section}"))
            if shown != written:
                fail(f"{name}({section}): an example reads otherwise in the built page than in {f}")
                continue
            for code in shown:
                problem = compile_example(cc, include, code)
                if problem:
                    fail(f"{name}({section}): the example does not compile:\n{problem}")
                else:
                    compiled += 1
    if compiled == 0:
        fail("no example of a section 3 or 7 page was compiled")
    return compiled


def main():
    header, sources, built = sys.argv[1:4]
    sim = sys.argv[4] if len(sys.argv) > 4 else None
    cc = sys.argv[5] if len(sys.argv) > 5 else None
    include = sys.argv[6:]
    functions = header_functions(header)
    if len(functions) != 67:
        fail(f"the header declares {len(functions)} functions, not 67")
    for own in OWN_HEADERS:
        functions.update(header_functions(os.path.join(os.path.dirname(header), own)))

    pages = {f[:-4] for f in os.listdir(os.path.join(sources, "3")) if f.endswith(".scd")} - {"mvctrl00"}
    for name in sorted(set(functions) - pages):
        fail(f"{name}: no page")
    for name in sorted(pages - set(functions)):
        fail(f"{name}.scd: no such function in the headers")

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
    folders = ("1", "3", "7", "9", "common")
    known = {f"{n}(3)" for n in pages | {"mvctrl00"}} \
        | {f"{f[:-4]}({d})" for d in ("1", "7", "9") for f in os.listdir(os.path.join(sources, d))} \
        | {"fork(2)"} \
        | {"linuxcnc(1)", "halcmd(1)", "motion(9)"}  # the system's, and LinuxCNC's for its component
    for folder in folders:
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
        ctl_help = subprocess.run([sim, "ctl", "--help"], capture_output=True, text=True, check=True).stdout
        # The table under "Commands:", one command a line, its first word first.
        table = ctl_help.split("\nCommands:\n")[-1] if "\nCommands:\n" in ctl_help else ""
        words = re.findall(r"^  ([a-z][a-z-]*)", table, re.M)
        if len(words) < 10:
            fail(f"kvbus-sim ctl --help lists {len(words)} commands under Commands:")
        # A command's first word opens its entry: *status*, *record start*.
        for word in sorted(set(words)):
            if not re.search(r"\*" + re.escape(word) + r"[* ]", page):
                fail(f"kvbus-sim(1) lacks the control command {word}")
        # --help fits one screen; the reference is the page.
        lines = help_text.count("\n")
        if lines > 40:
            fail(f"kvbus-sim --help is {lines} lines, more than a screen")

    examples = check_examples(sources, built, header, cc, include) if cc else 0

    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    count = 0
    for section in ("man1", "man3", "man7"):
        folder = os.path.join(built, section)
        if not os.path.isdir(folder):
            continue
        for f in sorted(os.listdir(folder)):
            if not re.fullmatch(r"[\w-]+\.[137]", f):
                continue
            count += 1
            r = subprocess.run(["man", "--warnings", "-l", os.path.join(folder, f)],
                               capture_output=True, text=True, env=env)
            if r.returncode != 0 or r.stderr.strip() or len(r.stdout) < 200:
                fail(f"man -l {f}: exit {r.returncode}: {r.stderr.strip()[:300]}")
    if count < 69:
        fail(f"only {count} built pages found in {built}")

    print(f"{len(functions)} functions, {len(pages)} function pages, {count} pages rendered, "
          f"{examples} examples compiled; "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
