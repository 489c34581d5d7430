#!/usr/bin/env python3
"""tools/mutate.py - mutation testing of src/ against the default test suite.

A mutant is one small fault put into one file under src/: an operator swapped, a
constant off by one, a condition negated, a statement deleted. Each mutant is
built and run against the default suite; a mutant the suite does not notice
(a "survivor") is either a missing test or equivalent: a change no run of the
program can see. The known equivalent mutants are listed, each with the reason,
in docs/mutation.md, which this tool reads, so that its report separates them
from new survivors.

Usage (Python 3, standard library only; from anywhere inside a git checkout of
the project). The run tests the commit that is checked out, not the edits on top
of it, so commit first; the checkout may be edited while a run lasts.

  python3 tools/mutate.py gen [--only-file PATH ...]
      count the mutants of each file (all of src/ by default)
  python3 tools/mutate.py run [--only-file PATH ...] [--workers N] [--jobs J]
                              [--timeout S] [--limit N] [--budget-min M] [--seed S]
      build and test each mutant not yet run on this code; N worker trees
      (default 2), each building and testing with J jobs (default 2)
  python3 tools/mutate.py run --under sanitize|tsan [the same options]
      the survivors of the default suite once more, built with the `sanitize`
      preset (AddressSanitizer, UndefinedBehaviorSanitizer) or the `tsan` one
      (ThreadSanitizer), which CI also runs: a write one byte past a buffer, or
      a memory order made too weak, may pass the suite and be caught there;
      --only-op RULE ... takes the mutants of those rules alone (`mo`, say)
  python3 tools/mutate.py report [--only-file PATH ...] [--survivors] [--equivalents]
                                 [--table]
      per file: mutants generated, run, invalid (did not build), killed,
      survived; of the survivors, those the sanitizers catch, the known
      equivalent ones and the new ones; the score (killed among those that built
      and are not known equivalent); --survivors lists the new survivors and
      those the sanitizers catch, --equivalents the survivors the table
      explains, --table prints the new survivors as rows for docs/mutation.md,
      their reason left blank
  python3 tools/mutate.py show ID ...
      a mutant's lines before and after, its result and what killed it
  python3 tools/mutate.py apply ID
      writes the mutant into the checkout, to write the test that kills it
      (undo with `git checkout -- FILE`)
  Before the command: --stdio works on the build that reads and writes lines
  through the C library (the `stdio` preset) instead of the `debug` one;
  --at REV makes gen, report and show look at the code as of commit REV.

Rules (a mutant is never made in comments, string or character literals,
preprocessor lines, static_assert, or code the build leaves out by #ifdef):
  ror   relational:  <  <=,  >  >=,  ==  !=  (each way)
  aor   arithmetic:  +  -,  *  /,  +=  -=,  ++  --
  uoi   unary minus removed
  bit   bitwise:  |  &,  &  |  (binary ones)
  crp   integer constant: 0 -> 1, 1 -> 0 and 2, N -> N-1 and N+1 (but not where
        that only repeats a relational mutant: `x < N` -> `x < N+1`)
  lcr   logical:  &&  ||
  lnr   a unary ! removed
  bool  true  false
  mo    a memory order other than relaxed made relaxed
  del   one element left out of the braced list given to name[...]
  cnd   the condition of an if or a while negated
  sdl   an expression statement deleted (a call, an assignment, ++/--, break,
        continue)
  ret   `return f(...)` -> `(void)f(...); return 0;`

How a run works: each worker is a clone of the checkout, under the work folder,
at the commit checked out, with its own build/debug (configured with the `debug`
preset and built once; the unmutated suite must pass there). For each mutant it
writes the mutated file, rebuilds incrementally with J jobs, and runs

  ctest --preset debug -LE 'scale|fuzz' -E '^sources_are_formatted$' -jJ
        --timeout S --stop-on-failure

(every test but the format check, which a deleted statement fails by its indent)
with TMPDIR in a folder of the worker's own, address space and file sizes
limited; the first failing test kills the mutant, a test that passes S seconds
(default 60) fails. The tests that killed the file's last mutants are run
first, alone: most mutants of a file fall to the same few. A worker keeps to
one file as long as it has mutants left, so that each build recompiles one
source; the file is put back as it was when the worker moves on or stops. A
mutant whose build fails is "invalid"; one whose file the build does not
compile is not counted. `--under PRESET` does the same in trees of its own with
build/PRESET.

A mutant's number (ID) is its place in the list of mutants made for the code as
it is; `report` and `show` give it. The table of known equivalent mutants is
docs/mutation.md (it says how a row names a mutant); `report --table` prints
rows for it.

Results are kept in the work folder ($MUTATE_DIR, or build/mutate in the
checkout), one line per mutant, in a file named after the commit that last
changed what the build and the suite read (everything but tools/, the Markdown
documents, bench/*.py and .ci/): a rerun on that code skips the mutants already
run, and a commit of documents alone keeps the results. Interrupting a run
(Ctrl-C) keeps what was done.

How long it takes: a mutant costs its incremental build (one object and the
links of the test programs) and the suite up to its first failure; see the
README's "Testing" section for figures measured here.
"""
import argparse
import fcntl
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

# ---------------------------------------------------------------- the checkout

EXCLUDED_FROM_KEY = [":(exclude)tools", ":(exclude,glob)**/*.md", ":(exclude,glob)bench/*.py",
                     ":(exclude).ci"]


def git(project, *args, check=True):
    r = subprocess.run(["git", "-C", project] + list(args), capture_output=True, text=True)
    if check and r.returncode != 0:
        sys.exit("mutate.py: git %s: %s" % (" ".join(args), r.stderr.strip()))
    return r.stdout


def project_root():
    r = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("mutate.py: run it inside a git checkout of the project")
    return r.stdout.strip()


def code_key(project, rev):
    """The commit that last changed, as of `rev`, what the build and the suite read."""
    key = git(project, "log", "-1", "--format=%H", rev, "--", ".", *EXCLUDED_FROM_KEY).strip()
    return key[:12] or git(project, "rev-parse", "--short=12", rev).strip()


def committed_text(project, commit, rel):
    return git(project, "show", "%s:%s" % (commit, rel))


def source_files(project, commit):
    names = git(project, "ls-tree", "-r", "--name-only", commit, "--", "src").split("\n")
    return sorted(n for n in names if n.endswith((".cpp", ".hpp")))


# ---------------------------------------------------------------- lexing

TOKEN_RE = re.compile(r"""
    (?P<ws>[ \t\r\f\v]+|\n)
  | (?P<lcomment>//[^\n]*)
  | (?P<bcomment>/\*.*?\*/)
  | (?P<string>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<char>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*')
  | (?P<number>(?:0[xX][0-9a-fA-F']+|\d[\d']*(?:\.\d*)?(?:[eE][+-]?\d+)?)[uUlLzZ]*)
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<op><<=|>>=|->\*|\.\.\.|::|->|\+\+|--|<<|>>|<=|>=|==|!=|&&|\|\||\+=|-=|\*=|/=|%=|&=|\|=|\^=|[-+*/%<>=!&|^~?:;,.(){}\[\]\#\\])
""", re.S | re.X)


class Tok:
    __slots__ = ("kind", "text", "start", "end", "line")

    def __init__(self, kind, text, start, end, line):
        self.kind, self.text, self.start, self.end, self.line = kind, text, start, end, line


def lex(src):
    toks = []
    pos, line = 0, 1
    while pos < len(src):
        m = TOKEN_RE.match(src, pos)
        if not m:
            raise ValueError("cannot read the code at line %d: %r" % (line, src[pos:pos + 20]))
        kind = m.lastgroup
        text = m.group(kind)
        if kind not in ("ws", "lcomment", "bcomment"):
            toks.append(Tok(kind, text, m.start(), m.end(), line))
        line += text.count("\n")
        pos = m.end()
    return toks


def code_tokens(text):
    """The tokens of a piece of code, comments and spacing left out: how the table's
    rows are matched with mutants, so that reformatting does not part them."""
    try:
        return " ".join(t.text for t in lex(text))
    except ValueError:
        return " ".join(text.split())


def plain_code(text):
    """A piece of code on one line, comments removed and spacing collapsed."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    out = []
    for ln in text.split("\n"):
        out.append(re.sub(r"//.*", "", ln) if '"' not in ln else ln)
    return " ".join(" ".join(out).split())


def skipped_lines(src, defined):
    """Line numbers (1-based) of preprocessor lines, static_assert and the lines of
    #ifdef / #ifndef branches that the build leaves out."""
    out = set()
    lines = src.split("\n")
    stack = []  # True while the branch is left out
    for k, ln in enumerate(lines):
        m = re.match(r"\s*#\s*(ifdef|ifndef|if|else|elif|endif)\b\s*(\w*)", ln)
        if m:
            d, name = m.group(1), m.group(2)
            if d == "ifdef":
                stack.append(name not in defined)
            elif d == "ifndef":
                stack.append(name in defined)
            elif d == "if":
                stack.append(False)
            elif d in ("else", "elif") and stack:
                stack[-1] = not stack[-1]
            elif d == "endif" and stack:
                stack.pop()
        elif any(stack):
            out.add(k + 1)
    i = 0
    while i < len(lines):
        s = lines[i].strip()
        if s.startswith("#"):
            out.add(i + 1)
            while lines[i].rstrip().endswith("\\") and i + 1 < len(lines):
                i += 1
                out.add(i + 1)
        elif s.startswith("static_assert"):
            j = i
            out.add(j + 1)
            while not lines[j].rstrip().endswith(";") and j + 1 < len(lines):
                j += 1
                out.add(j + 1)
            i = j
        i += 1
    return out


# ---------------------------------------------------------------- mutants

# Raised whenever the rules change, so that the list of mutants is made again.
GENERATOR_VERSION = 4

# Words after which a * or & declares rather than multiplies or masks.
TYPE_WORDS = {
    "char", "int", "void", "auto", "bool", "long", "unsigned", "short", "const", "size_t",
    "uint64_t", "uint32_t", "uint8_t", "int32_t", "int64_t", "uintmax_t", "ptrdiff_t",
    "ssize_t", "off_t", "mode_t", "uid_t", "gid_t", "pid_t", "sigset_t", "association",
    "association_node", "text_input", "text_output", "FILE", "Word", "T", "stat", "batch",
    "memory_resource", "resource", "constexpr", "static", "inline", "operator", "volatile",
    "string", "string_view", "line_reader", "line_writer", "output_file", "input_file",
    "reading_stage", "dirent", "DIR", "rlimit", "sigaction", "pthread_t", "thread",
}
TEMPLATE_WORDS = {
    "static_cast", "reinterpret_cast", "const_cast", "bit_cast", "numeric_limits", "array",
    "vector", "template", "string_view", "endian", "alignas", "atomic", "span", "optional",
    "unique_ptr", "pair", "tuple", "is_same_v", "conditional_t", "integral_constant",
}
NOT_VALUES = {"return", "case", "sizeof", "throw", "co_return", "alignof", "decltype", "new",
              "delete", "else", "do"}
MEMORY_ORDERS = ("memory_order_acquire", "memory_order_release", "memory_order_acq_rel",
                 "memory_order_seq_cst", "memory_order_consume")


def is_value_end(tok):
    if tok is None:
        return False
    if tok.kind in ("number", "char", "string"):
        return True
    if tok.kind == "ident":
        return tok.text not in NOT_VALUES and tok.text not in TYPE_WORDS
    return tok.text in (")", "]")


def template_angles(toks):
    """Indexes of the '<' and '>' tokens that bracket template arguments."""
    angles = set()
    for i, t in enumerate(toks):
        if t.text != "<" or i == 0 or toks[i - 1].kind != "ident":
            continue
        prev = toks[i - 1]
        depth, j, ok = 0, i, False
        while j < len(toks) and j < i + 40:
            tx = toks[j].text
            if tx == "<":
                depth += 1
            elif tx == ">":
                depth -= 1
                if depth == 0:
                    ok = True
                    break
            elif tx == ">>":
                depth -= 2
                if depth <= 0:
                    ok = True
                    break
            elif tx in (";", "{", "}", "&&", "||", "?", "==", "!="):
                break
            j += 1
        if not ok:
            continue
        nxt = toks[j + 1] if j + 1 < len(toks) else None
        if prev.text in TEMPLATE_WORDS or (nxt is not None and (
                nxt.text in ("(", "{", "::", ")", ">", ",", ";", "&", "*") or nxt.kind == "ident")):
            inner = toks[i + 1:j]
            if all(x.kind in ("ident", "number") or
                   x.text in ("::", "*", "&", ",", "<", ">", "(", ")", "+", "-") for x in inner):
                angles.add(i)
                angles.add(j)
                for k in range(i + 1, j):
                    if toks[k].text in ("<", ">"):
                        angles.add(k)
    return angles


def matching(toks, i, open_, close):
    depth = 0
    for j in range(i, len(toks)):
        if toks[j].text == open_:
            depth += 1
        elif toks[j].text == close:
            depth -= 1
            if depth == 0:
                return j
    return None


STATEMENT_RE = re.compile(
    r"^(?:\+\+|--)?\*?(?:[A-Za-z_]\w*(?:::|\.|->))*[A-Za-z_]\w*(?:\[[^\]]*\])*(?:\+\+|--)?\s*"
    r"(?:=(?!=)|\+=|-=|\*=|/=|\|=|&=|\(|;)")
NOT_STATEMENT_WORDS = {
    "return", "if", "while", "for", "switch", "case", "do", "else", "const", "constexpr",
    "static", "auto", "using", "namespace", "struct", "class", "enum", "template", "inline",
    "explicit", "int", "char", "bool", "void", "unsigned", "std", "alignas", "try", "catch",
    "public", "private", "protected", "default", "friend", "typedef", "extern", "goto",
}


def gen_file(rel, src, defined):
    toks = lex(src)
    skip = skipped_lines(src, defined)
    angles = template_angles(toks)
    muts = []

    def add(op, start, end, repl, line, desc):
        muts.append({"file": rel, "line": line, "op": op, "start": start, "end": end,
                     "repl": repl, "desc": desc})

    for i, t in enumerate(toks):
        if t.line in skip:
            continue
        prev = toks[i - 1] if i > 0 else None
        nxt = toks[i + 1] if i + 1 < len(toks) else None
        tx = t.text
        after_operator = prev is not None and prev.text == "operator"
        if t.kind == "op" and tx in ("<", "<=", ">", ">=", "==", "!=") and not after_operator:
            if not (tx in ("<", ">") and i in angles):
                swap = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}[tx]
                add("ror", t.start, t.end, swap, t.line, "%s -> %s" % (tx, swap))
        if t.kind == "op" and tx in ("+", "-") and is_value_end(prev) and not after_operator:
            swap = "-" if tx == "+" else "+"
            add("aor", t.start, t.end, swap, t.line, "%s -> %s" % (tx, swap))
        if t.kind == "op" and tx in ("*", "/") and is_value_end(prev) and not after_operator and \
                (nxt is None or nxt.text not in (")", ",", ">", "const", "&", "*", ";", "=")):
            # `T* x` declares: a name, then = ; , or ), after a name that starts a statement
            decl = (nxt is not None and nxt.kind == "ident" and i + 2 < len(toks) and
                    toks[i + 2].text in ("=", ";", ",", ")", "{") and prev.kind == "ident" and
                    (i < 2 or toks[i - 2].text in ("(", ",", "{", ";", "}", "::", "const") or
                     prev.text[0].isupper()))
            if not decl:
                swap = "/" if tx == "*" else "*"
                add("aor", t.start, t.end, swap, t.line, "%s -> %s" % (tx, swap))
        if t.kind == "op" and tx in ("+=", "-="):
            swap = "-=" if tx == "+=" else "+="
            add("aor", t.start, t.end, swap, t.line, "%s -> %s" % (tx, swap))
        if t.kind == "op" and tx in ("++", "--") and not after_operator:
            swap = "--" if tx == "++" else "++"
            add("aor", t.start, t.end, swap, t.line, "%s -> %s" % (tx, swap))
        if t.kind == "op" and tx == "-" and not is_value_end(prev) and nxt is not None and \
                (nxt.kind in ("ident", "number") or nxt.text == "(") and not after_operator:
            add("uoi", t.start, t.end, "", t.line, "remove unary -")
        if t.kind == "op" and tx == "|" and is_value_end(prev) and not after_operator:
            add("bit", t.start, t.end, "&", t.line, "| -> &")
        if t.kind == "op" and tx == "&" and not after_operator and prev is not None and \
                (prev.text == ")" or prev.kind == "number") and nxt is not None and \
                (nxt.kind in ("ident", "number") or nxt.text in ("(", "~")):
            add("bit", t.start, t.end, "|", t.line, "& -> |")
        if t.kind == "number" and re.fullmatch(r"(0[xX][0-9a-fA-F']+|[0-9][0-9']*)[uUlLzZ]*", tx):
            m = re.fullmatch(r"(0[xX][0-9a-fA-F']+|[0-9][0-9']*)([uUlLzZ]*)", tx)
            body, suffix = m.group(1).replace("'", ""), m.group(2)
            base = 16 if body.lower().startswith("0x") else 8 if len(body) > 1 and \
                body.startswith("0") else 10
            v = int(body, base)
            array_size = (prev is not None and prev.text == "[" and nxt is not None and
                          nxt.text == "]" and i >= 3 and toks[i - 2].kind == "ident" and
                          toks[i - 3].kind == "ident")
            alignment = (prev is not None and prev.text == "(" and i >= 2 and
                         toks[i - 2].text == "alignas")
            # an array's size in its declaration changes storage only, and an
            # alignment other than a power of two does not build
            if not array_size and not alignment:
                for nv in ([1] if v == 0 else [0, 2] if v == 1 else [v - 1, v + 1]):
                    # `x < N` made `x < N+1` is `x <= N`, which the relational rule
                    # makes already (integers); so are <=, > and >= one step away
                    ends = nxt is None or nxt.text in (")", ";", "&&", "||", "?", ",", "]")
                    if ends and prev is not None and (
                            (nv == v + 1 and prev.text in ("<", ">=")) or
                            (nv == v - 1 and prev.text in ("<=", ">"))):
                        continue
                    nb = {16: "0x%x", 8: "0%o", 10: "%d"}[base] % nv + suffix
                    add("crp", t.start, t.end, nb, t.line, "%s -> %s" % (tx, nb))
        if t.kind == "op" and tx in ("&&", "||") and is_value_end(prev):
            swap = "||" if tx == "&&" else "&&"
            add("lcr", t.start, t.end, swap, t.line, "%s -> %s" % (tx, swap))
        if t.kind == "op" and tx == "!" and not after_operator:
            add("lnr", t.start, t.end, "", t.line, "remove !")
        if t.kind == "ident" and tx in ("true", "false"):
            swap = "false" if tx == "true" else "true"
            add("bool", t.start, t.end, swap, t.line, "%s -> %s" % (tx, swap))
        if t.kind == "ident" and tx in MEMORY_ORDERS:
            add("mo", t.start, t.end, "memory_order_relaxed", t.line, "%s -> relaxed" % tx)
        bracket = i - 1 if prev is not None and prev.text == "]" else \
            i - 2 if prev is not None and prev.text == "=" and i >= 2 and toks[i - 2].text == "]" \
            else None
        if tx == "{" and bracket is not None:
            # name[...] = {...}; (a lambda's [] has no name before it): each element
            # of the braced list left out in turn
            opening = bracket
            while opening > 0 and toks[opening].text != "[":
                opening -= 1
            close = matching(toks, i, "{", "}")
            if opening == 0 or toks[opening - 1].kind != "ident" or close is None or \
                    close + 1 >= len(toks) or toks[close + 1].text != ";":
                close = None
            elements, first, depth = [], i + 1, 0
            for k in range(i + 1, close if close is not None else i + 1):
                if toks[k].text in ("(", "[", "{"):
                    depth += 1
                elif toks[k].text in (")", "]", "}"):
                    depth -= 1
                elif toks[k].text == "," and depth == 0:
                    elements.append((first, k - 1))
                    first = k + 1
            if close is not None and first < close:
                elements.append((first, close - 1))
            if len(elements) >= 2:
                for n, (a, b) in enumerate(elements):
                    if toks[a].line in skip:
                        continue
                    if n + 1 < len(elements):  # the element and the comma after it
                        start, end = toks[a].start, toks[elements[n + 1][0]].start
                    else:  # the comma before the last element, and the element
                        start, end = toks[elements[n - 1][1] + 1].start, toks[b].end
                    add("del", start, end, "", toks[a].line,
                        "leave out %s" % " ".join(src[toks[a].start:toks[b].end].split())[:50])
        if t.kind == "ident" and tx in ("if", "while"):
            j = i + 1
            if j < len(toks) and toks[j].text == "constexpr":
                j += 1
            if j < len(toks) and toks[j].text == "(":
                close = matching(toks, j, "(", ")")
                if close is not None and close > j + 1:
                    # with an init-statement, what follows its ';' is negated
                    first, depth = j + 1, 0
                    for k in range(j + 1, close):
                        if toks[k].text in ("(", "[", "{"):
                            depth += 1
                        elif toks[k].text in (")", "]", "}"):
                            depth -= 1
                        elif toks[k].text == ";" and depth == 0:
                            first = k + 1
                    a, b = toks[first].start, toks[close - 1].end
                    add("cnd", a, b, "!(" + src[a:b] + ")", t.line, "negate the %s condition" % tx)

    lines = src.split("\n")
    offsets = [0]
    for ln in lines:
        offsets.append(offsets[-1] + len(ln) + 1)
    ln = 0
    while ln < len(lines):
        lno = ln + 1
        s = lines[ln].strip()
        if lno in skip or not s or s.startswith("//"):
            ln += 1
            continue
        first = re.match(r"[A-Za-z_]\w*", s)
        kw = first.group(0) if first else ""
        ok = (STATEMENT_RE.match(s) is not None and kw not in NOT_STATEMENT_WORDS) or \
            s in ("break;", "continue;")
        if kw == "std" and re.match(r"std::\w+\(", s):
            ok = True  # a call such as std::memcpy(...)
        if kw == "std" and re.match(r"std::[\w:]+\s+\w", s):
            ok = False  # a declaration
        mret = re.fullmatch(r"return ([A-Za-z_][\w:.>-]*\(.*\));", s)
        if mret:
            call = lex(mret.group(1))
            paren = next((k for k, x in enumerate(call) if x.text == "("), None)
            if paren is not None and matching(call, paren, "(", ")") == len(call) - 1:
                a = offsets[ln] + lines[ln].index("return")
                add("ret", a, a + len(s), "(void)%s; return 0;" % mret.group(1), lno,
                    "return the call -> the call, then return 0")
        if s.endswith(("= delete;", "= default;")) or s.rstrip().endswith(","):
            ok = False
        # the statement must begin on this line: the code line before it ends a
        # statement or a block, opens one, or is the head of an unbraced if or else
        k = ln - 1
        while k >= 0 and (not lines[k].strip() or lines[k].strip().startswith("//")):
            k -= 1
        before = re.sub(r"//.*", "", lines[k]).rstrip() if k >= 0 else ";"
        if not before.endswith((";", "{", "}", ")", "else", ":")):
            ok = False
        if not ok:
            ln += 1
            continue
        depth, end_ln = 0, None
        for k in range(ln, min(ln + 6, len(lines))):
            code = re.sub(r"//.*", "", lines[k])
            code = re.sub(r"'(?:\\.|[^'\\])*'|\"(?:\\.|[^\"\\])*\"", "0", code)
            if "{" in code or "}" in code:
                break
            depth += code.count("(") - code.count(")")
            if depth == 0 and code.rstrip().endswith(";"):
                end_ln = k
                break
        if end_ln is None:
            ln += 1
            continue
        a = offsets[ln] + (len(lines[ln]) - len(lines[ln].lstrip()))
        code_end = re.sub(r"\s*//.*", "", lines[end_ln]) if '"' not in lines[end_ln] \
            else lines[end_ln].rstrip()
        b = offsets[end_ln] + len(code_end.rstrip())
        add("sdl", a, b, "", lno, "delete the statement")
        ln = end_ln + 1
    return muts


def describe(m, src):
    """The lines a mutant touches, before and after, as the table holds them."""
    first = src.rfind("\n", 0, m["start"]) + 1
    last = src.find("\n", m["end"])
    last = len(src) if last < 0 else last
    before = src[first:last]
    after = src[first:m["start"]] + m["repl"] + src[m["end"]:last]
    return before, after


CONTEXT_LINES = 3


def context_before(m, src):
    """Up to CONTEXT_LINES lines of code before the lines a mutant touches, nearest
    last: what a row of the table may add to tell apart lines that read alike."""
    first = src.rfind("\n", 0, m["start"]) + 1
    out = []
    for ln in reversed(src[:first].split("\n")):
        code = plain_code(ln)
        if code:
            out.insert(0, code)
            if len(out) == CONTEXT_LINES:
                break
    return out


def generate(project, commit, files, defined):
    muts = []
    for rel in files:
        src = committed_text(project, commit, rel)
        for m in gen_file(rel, src, defined):
            before, after = describe(m, src)
            m["code"] = plain_code(before)
            m["mutant"] = plain_code(after)
            m["context"] = context_before(m, src)
            muts.append(m)
    for n, m in enumerate(muts):
        m["id"] = n
    return muts


# ---------------------------------------------------------------- the table of equivalents

TABLE = os.path.join("docs", "mutation.md")
DELETED = "(deleted)"


def split_row(line):
    cells = re.split(r"(?<!\\)\|", line.strip())[1:-1]
    out = []
    for c in cells:
        c = c.strip().replace("\\|", "|")
        if len(c) >= 2 and c.startswith("`") and c.endswith("`"):
            c = c[1:-1]
        out.append(c)
    return out


def read_table(project):
    """The rows of docs/mutation.md's tables whose first cell names a file under src/:
    module, code, mutant, reason."""
    path = os.path.join(project, TABLE)
    rows = []
    if not os.path.exists(path):
        return rows
    for n, line in enumerate(open(path, encoding="utf-8"), 1):
        if not line.lstrip().startswith("|"):
            continue
        cells = split_row(line)
        if len(cells) != 4 or not cells[0].startswith("src/"):
            continue
        module, code, mutant, why = cells
        rows.append({"line": n, "module": module, "code": code_tokens(code),
                     "mutant": "" if mutant == DELETED else code_tokens(mutant), "why": why})
    return rows


def with_context(m, k):
    """The mutant's code and mutated code with the k lines before them."""
    prefix = " ".join(m["context"][len(m["context"]) - k:]) if k else ""
    return ((prefix + " " + m["code"]).strip(), (prefix + " " + m["mutant"]).strip())


def table_keys(m):
    """The keys a row may match the mutant by: its lines, with 0 to CONTEXT_LINES lines
    of code before them."""
    keys = []
    for k in range(len(m["context"]) + 1):
        code, mutant = with_context(m, k)
        keys.append((m["file"], code_tokens(code), code_tokens(mutant)))
    return keys


def table_row(m, muts):
    """A row for the mutant, with as many lines before its own as tell it from every
    other mutant of its file."""
    others = set()
    for n in muts:
        if n["file"] == m["file"] and n["id"] != m["id"]:
            others.update(table_keys(n))
    keys = table_keys(m)
    k = next((k for k, key in enumerate(keys) if key not in others), len(keys) - 1)
    code, mutant = with_context(m, k)

    def cell(text):
        return "`%s`" % text.replace("|", "\\|") if text else DELETED
    return "| `%s` | %s | %s | |" % (m["file"], cell(code), cell(mutant))


# ---------------------------------------------------------------- running

# The presets whose builds `run --under` takes the survivors to.
SANITIZER_PRESETS = ("sanitize", "tsan")

# A mutant must not take the shared machine: 8 GB of address space, 4 GB files.
# The sanitizers reserve far more address space than they use: files only there.
LIMITS = "ulimit -v 8000000; ulimit -f 4000000; "
SANITIZER_LIMITS = "ulimit -f 4000000; "


class Stop(Exception):
    pass


class Worker:
    def __init__(self, n, setup):
        self.n = n
        self.s = setup
        self.tree = None
        self.lockfile = None
        self.tmp = None
        self.current = None  # the file mutated in the tree, if any
        self.killers = []  # the tests that killed the last mutants of that file
        self.file = None  # the file whose mutants the worker takes
        self.proc = None
        self.stopped = False

    def claim(self):
        """Takes the first worker tree that no other run holds."""
        k = self.n
        while True:
            name = "%s-w%d" % (self.s.build, k)
            lock = open(os.path.join(self.s.work, name + ".lock"), "w")
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                lock.close()
                k += 100
                continue
            self.lockfile = lock
            self.tree = os.path.join(self.s.work, name)
            self.tmp = os.path.join(self.s.work, name + "-tmp")
            return

    def call(self, command, timeout=None):
        """Runs a shell command in the tree, in a session of its own that is ended
        whole afterwards (a test's children included); gives (status, output)."""
        if self.stopped:
            raise Stop()
        env = dict(os.environ, TMPDIR=self.tmp)
        limits = SANITIZER_LIMITS if self.s.build in SANITIZER_PRESETS else LIMITS
        self.proc = subprocess.Popen(["bash", "-c", limits + command], cwd=self.tree, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        try:
            out, _ = self.proc.communicate(timeout=timeout)
            status = self.proc.returncode
        except subprocess.TimeoutExpired:
            self.kill()
            out, _ = self.proc.communicate()
            status = -1
        finally:
            self.kill()
            self.proc = None
        if self.stopped:
            raise Stop()
        return status, out.decode(errors="replace")

    def kill(self):
        proc = self.proc
        if proc is not None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def build_command(self):
        return "cmake --build %s -j%d" % (self.s.build_dir, self.s.jobs)

    def test_command(self):
        # The preset's own test settings (a sanitizer's options among them), as CI runs it.
        # Less the format check, which every deleted statement fails by its indent.
        return ("ctest --preset %s -LE 'scale|fuzz' -E '^sources_are_formatted$' -j%d"
                " --timeout %d --stop-on-failure" % (self.s.build, self.s.jobs, self.s.timeout))

    def prepare(self):
        s = self.s
        if not os.path.isdir(os.path.join(self.tree, ".git")):
            shutil.rmtree(self.tree, ignore_errors=True)
            subprocess.run(["git", "clone", "-q", "--no-checkout", s.project, self.tree], check=True)
        git(self.tree, "fetch", "-q", s.project, "HEAD")
        if git(self.tree, "rev-parse", "FETCH_HEAD").strip() != s.head:
            sys.exit("mutate.py: the checkout's HEAD moved while the run started; run it again")
        git(self.tree, "checkout", "-q", "-f", "--detach", s.head)
        os.makedirs(self.tmp, exist_ok=True)
        status, out = self.call("cmake --preset %s" % s.build)
        if status != 0:
            sys.exit("mutate.py: configuring %s failed:\n%s" % (self.tree, out[-3000:]))
        status, out = self.call(self.build_command())
        if status != 0:
            sys.exit("mutate.py: building %s failed:\n%s" % (self.tree, out[-3000:]))
        t0 = time.time()
        status, out = self.call(self.test_command())
        self.baseline_s = time.time() - t0
        if status != 0:
            sys.exit("mutate.py: the unmutated suite fails in %s:\n%s" % (self.tree, out[-3000:]))
        self.clear_tmp()

    def compiled_files(self):
        path = os.path.join(self.tree, self.s.build_dir, "compile_commands.json")
        files = set()
        for entry in json.load(open(path)):
            f = os.path.relpath(entry["file"], self.tree)
            files.add(f)
        return files

    def write(self, rel, text):
        with open(os.path.join(self.tree, rel), "w") as f:
            f.write(text)

    def put_back(self):
        """The mutated file as committed again, and the build made whole."""
        if self.current is not None:
            self.write(self.current, self.s.texts[self.current])
            self.current = None
            self.call(self.build_command())

    def clear_tmp(self):
        for e in os.listdir(self.tmp):
            p = os.path.join(self.tmp, e)
            if os.path.isdir(p) and not os.path.islink(p):
                shutil.rmtree(p, ignore_errors=True)
            else:
                try:
                    os.unlink(p)
                except OSError:
                    pass

    def run_one(self, m):
        rel = m["file"]
        if self.current != rel:
            self.put_back()
            self.killers = []
        src = self.s.texts[rel]
        self.write(rel, src[:m["start"]] + m["repl"] + src[m["end"]:])
        self.current = rel
        t0 = time.time()
        status, out = self.call(self.build_command(), timeout=900)
        t1 = time.time()
        res = {"signature": signature(m), "file": rel, "line": m["line"],
               "build_s": round(t1 - t0, 1)}
        if status != 0:
            res["status"] = "invalid"
            errors = [ln for ln in out.splitlines() if "error" in ln]
            res["error"] = errors[0][:200] if errors else out.strip()[-200:]
            return res
        if "Building CXX object" not in out:
            res["status"] = "not built"
            return res
        # The tests that killed this file's last mutants first: most mutants of a
        # file fall to the same few, and the whole suite waits for its slowest test.
        status = 0
        if self.killers:
            status, out = self.call(self.test_command() + " -R '^(%s)$'" %
                                    self.pattern(self.killers))
            if "The following tests FAILED:" not in out:
                status = 0  # none of them failed (or none is left): the whole suite decides
        if status == 0:
            status, out = self.call(self.test_command())
        res["test_s"] = round(time.time() - t1, 1)
        res["status"] = "killed" if status != 0 else "survived"
        failed = out.split("The following tests FAILED:")[-1] if status != 0 else ""
        res["killers"] = re.findall(r"^\s*\d+ - (.+)$", failed, re.M)[:3]
        if status != 0 and not res["killers"]:
            res["killers"] = [out.strip().splitlines()[-1][:200] if out.strip() else "no output"]
        names = [re.sub(r" \([^)]*\)$", "", k) for k in res["killers"]]
        names = [n for n in names if re.fullmatch(r"[\w./-]+", n)]
        if status != 0 and names and "(Timeout)" not in " ".join(res["killers"]):
            # A kill counts once the tests that failed fail again on their own: a test
            # that fails now and then, on a loaded machine, must not hide a survivor.
            status, _ = self.call(self.test_command() + " -R '^(%s)$'" % self.pattern(names))
            if status == 0:
                res["status"] = "flaky"
        if res["status"] == "killed":
            for name in names:
                if name not in self.killers:
                    self.killers = ([name] + self.killers)[:4]
        self.clear_tmp()
        return res

    @staticmethod
    def pattern(names):
        return "|".join(re.sub(r"([^A-Za-z0-9_/])", r"\\\1", n) for n in names)


def signature(m):
    """What a result is kept under: the change itself, which stays the same
    whichever rules made the list of mutants and whatever number it got there."""
    return "%s:%d:%d:%s" % (m["file"], m["start"], m["end"], m["repl"])


def load_results(path, muts):
    """The results of `muts` run so far, by mutant number."""
    by_signature = {}
    if os.path.exists(path):
        for line in open(path):
            line = line.strip()
            if line:
                r = json.loads(line)
                by_signature[r["signature"]] = r
    done = {}
    for m in muts:
        r = by_signature.get(signature(m))
        if r is not None:
            done[m["id"]] = r
    return done


class Setup:
    pass


def cmd_run(args, muts):
    s = Setup()
    s.project, s.work = args.project, args.work
    s.build = args.under or args.build
    s.build_dir = os.path.join("build", s.build)
    s.jobs, s.timeout = args.jobs, args.timeout
    s.head = git(args.project, "rev-parse", "HEAD").strip()
    dirty = git(args.project, "status", "--porcelain", "--", "src", "tests").strip()
    if dirty:
        print("mutate.py: src/ or tests/ has changes not committed; the run tests the commit",
              flush=True)
    results = args.results
    if args.under:
        # the survivors of the default suite, once more under a sanitizer
        survived = load_results(args.results, muts)
        muts = [m for m in muts if survived.get(m["id"], {}).get("status") == "survived"]
        results = args.sanitized_results[args.under]
    s.texts = {rel: committed_text(args.project, s.head, rel) for rel in {m["file"] for m in muts}}
    done = load_results(results, muts)
    done = {i: r for i, r in done.items() if r["status"] != "flaky"}  # tried again
    todo = [m for m in muts if m["id"] not in done]
    rng = random.Random(args.seed)
    rng.shuffle(todo)  # a run cut short has tried a fair sample of each file
    if args.limit:
        todo = todo[:args.limit]
    print("mutants to run: %d (already run on this code: %d)" % (len(todo), len(done)), flush=True)
    if not todo:
        return
    workers = [Worker(n + 1, s) for n in range(args.workers)]
    for w in workers:
        w.claim()
    print("preparing %d worker trees: %s" % (len(workers), ", ".join(w.tree for w in workers)),
          flush=True)
    failures = []

    def prepare(w):
        try:
            w.prepare()
        except SystemExit as e:
            failures.append(str(e))
    threads = [threading.Thread(target=prepare, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        sys.exit(failures[0])
    print("the unmutated suite: %s s in each worker" %
          ", ".join("%.0f" % w.baseline_s for w in workers), flush=True)
    compiled = workers[0].compiled_files()
    skipped = {m["file"] for m in todo if m["file"].endswith(".cpp") and m["file"] not in compiled}
    if skipped:
        print("not compiled in this build, left out: %s" % ", ".join(sorted(skipped)), flush=True)
        todo = [m for m in todo if m["file"] not in skipped]

    by_file = {}
    for m in todo:
        by_file.setdefault(m["file"], []).append(m)
    lock = threading.Lock()
    deadline = time.time() + args.budget_min * 60 if args.budget_min else None
    counts = {}
    started = time.time()
    total = len(todo)
    out = open(results, "a")

    def take(w):
        with lock:
            if deadline is not None and time.time() > deadline:
                return None
            if by_file.get(w.file):
                return by_file[w.file].pop()
            held = {x.file for x in workers if x is not w}
            free = [f for f in by_file if by_file[f] and f not in held]
            pool = free or [f for f in by_file if by_file[f]]
            if not pool:
                return None
            w.file = max(pool, key=lambda f: (len(by_file[f]), f))
            return by_file[w.file].pop()

    def loop(w):
        try:
            while True:
                m = take(w)
                if m is None:
                    break
                res = w.run_one(m)
                with lock:
                    fcntl.flock(out, fcntl.LOCK_EX)
                    out.write(json.dumps(res) + "\n")
                    out.flush()
                    fcntl.flock(out, fcntl.LOCK_UN)
                    counts[res["status"]] = counts.get(res["status"], 0) + 1
                    n = sum(counts.values())
                    if res["status"] == "survived" or n % 10 == 0 or n == total:
                        left = sum(len(v) for v in by_file.values())
                        rate = (time.time() - started) / n
                        print("%s %d/%d %s; about %d min left%s" % (
                            time.strftime("%H:%M:%S"), n, total,
                            ", ".join("%s %d" % kv for kv in sorted(counts.items())),
                            rate * left / 60,
                            "; survived: %d %s:%d %s" % (m["id"], m["file"], m["line"], m["desc"])
                            if res["status"] == "survived" else ""), flush=True)
            w.put_back()
        except Stop:
            pass

    threads = [threading.Thread(target=loop, args=(w,), daemon=True) for w in workers]
    for t in threads:
        t.start()
    try:
        while any(t.is_alive() for t in threads):
            for t in threads:
                t.join(0.5)
    except KeyboardInterrupt:
        print("\nstopping: the worker trees are put back; what was run is kept", flush=True)
        for w in workers:
            w.stopped = True
            w.kill()
        for t in threads:
            t.join()
        for w in workers:
            if w.current is not None:
                w.write(w.current, s.texts[w.current])
        sys.exit(130)
    minutes = (time.time() - started) / 60
    print("done in %.1f min: %s" % (minutes, ", ".join("%s %d" % kv for kv in sorted(counts.items()))))


# ---------------------------------------------------------------- reports

def classify(muts, done, rows):
    """Each result with its table row, if the table explains it."""
    by_key = {}
    for r in rows:
        by_key.setdefault((r["module"], r["code"], r["mutant"]), []).append(r)
    matched = {}
    used = set()
    for m in muts:
        for key in table_keys(m):
            found = by_key.get(key)
            if found:
                used.update(r["line"] for r in found)
                matched[m["id"]] = found[0]
                break
    return matched, used


def cmd_report(args, muts):
    done = load_results(args.results, muts)
    sanitized = {p: load_results(path, muts) for p, path in args.sanitized_results.items()}
    caught = {}
    for preset, results in sanitized.items():
        for i, r in results.items():
            if r["status"] == "killed":
                caught.setdefault(i, []).append("%s: %s" % (preset, "; ".join(r["killers"])))
    rows = read_table(args.project)
    matched, used = classify(muts, done, rows)
    kinds = ("generated", "run", "invalid", "flaky", "killed", "survived", "sanit", "equiv",
             "new")
    per = {}
    for m in muts:
        p = per.setdefault(m["file"], dict.fromkeys(kinds, 0))
        p["generated"] += 1
        r = done.get(m["id"])
        if r is None or r["status"] == "not built":
            continue
        p["run"] += 1
        p[r["status"]] += 1
        if r["status"] == "survived":
            p["sanit" if m["id"] in caught else "equiv" if m["id"] in matched else "new"] += 1
    shown = sorted(f for f in per if per[f]["run"] or args.only_file)
    print("results of %s (%s build), table %s" % (args.key, args.build, TABLE))
    print("%-36s %5s %5s %5s %5s %5s %5s %5s %5s %5s %6s" % (
        "file", "gen", "run", "inval", "flaky", "kill", "surv", "sanit", "equiv", "new",
        "score"))

    def line(name, p):
        valid = p["killed"] + p["sanit"] + p["new"]
        score = "%5.1f%%" % (100.0 * p["killed"] / valid) if valid else "     -"
        print("%-36s %5d %5d %5d %5d %5d %5d %5d %5d %5d %6s" % (
            (name,) + tuple(p[k] for k in kinds) + (score,)))
    for f in shown:
        line(f, per[f])
    if len(shown) > 1:
        line("total", {k: sum(per[f][k] for f in shown) for k in kinds})
    print("flaky: a test failed but passed when run again (run tries these again); sanit:\n"
          "survivors that `run --under` saw fail under a sanitizer; equiv: known equivalent;\n"
          "score: killed by the default suite among the mutants that built and are not\n"
          "known equivalent")

    survivors = [m for m in muts if m["file"] in shown and
                 done.get(m["id"], {}).get("status") == "survived"]
    new = [m for m in survivors if m["id"] not in matched and m["id"] not in caught]
    for preset, results in sanitized.items():
        left = [m for m in survivors if m["id"] not in results]
        # ThreadSanitizer is asked only where threads are (a run of it is slow)
        if left and (preset == "sanitize" or any(m["id"] in results for m in survivors)):
            print("survivors not yet run under %s (run --under %s): %d" % (preset, preset, len(left)))
    if args.survivors:
        print("\nnew survivors (%d):" % len(new))
        for m in new:
            print("%5d %s:%d [%s] %s\n      - %s\n      + %s" % (
                m["id"], m["file"], m["line"], m["op"], m["desc"], m["code"],
                m["mutant"] or DELETED))
    if args.survivors and caught:
        print("\nsurvivors the sanitizers catch (%d):" % len([m for m in survivors
                                                           if m["id"] in caught]))
        for m in survivors:
            if m["id"] in caught:
                print("%5d %s:%d [%s] %s: %s" % (m["id"], m["file"], m["line"], m["op"],
                                                m["desc"], " / ".join(caught[m["id"]])))
    if args.equivalents:
        known = [m for m in survivors if m["id"] in matched]
        print("\nknown equivalent survivors (%d):" % len(known))
        for m in known:
            print("%5d %s:%d [%s] %s\n      %s" % (m["id"], m["file"], m["line"], m["op"],
                                                  m["desc"], matched[m["id"]]["why"]))
    if args.table:
        print("\nrows for %s (the reason to be written):" % TABLE)
        for m in new:
            print(table_row(m, muts))
    files = {m["file"] for m in muts}
    stale = [r for r in rows if r["module"] in files and r["line"] not in used]
    killed = sorted({matched[i]["line"] for i, r in done.items()
                     if r["status"] == "killed" and i in matched})
    blank = [r for r in rows if not r["why"]]
    flagged = sorted({matched[i]["line"] for i in caught if i in matched})
    for what, bad in (("match no mutant of this code", [r["line"] for r in stale]),
                      ("match a mutant the suite now kills", killed),
                      ("match a mutant the sanitizers catch", flagged),
                      ("give no reason", [r["line"] for r in blank])):
        if bad:
            print("\nrows of %s that %s: lines %s" % (TABLE, what, ", ".join(map(str, bad))))


def cmd_show(args, muts):
    done = load_results(args.results, muts)
    sanitized = {p: load_results(path, muts) for p, path in args.sanitized_results.items()}
    rows = read_table(args.project)
    matched, _ = classify(muts, done, rows)
    for i in args.ids:
        m = muts[int(i)]
        src = committed_text(args.project, args.rev, m["file"])
        before, after = describe(m, src)
        print("%d %s:%d [%s] %s" % (m["id"], m["file"], m["line"], m["op"], m["desc"]))
        for ln in before.split("\n"):
            print("  - " + ln)
        for ln in after.split("\n"):
            print("  + " + ln)
        r = done.get(m["id"])
        if r is None:
            print("  not run on this code")
        else:
            print("  %s%s" % (r["status"], ": " + "; ".join(r.get("killers", [])) if
                              r.get("killers") else ": " + r["error"] if r.get("error") else ""))
        for preset, results in sanitized.items():
            r = results.get(m["id"])
            if r is not None:
                print("  under %s: %s%s" % (preset, r["status"], ": " + "; ".join(r["killers"])
                                            if r.get("killers") else ""))
        if m["id"] in matched:
            print("  known equivalent (%s:%d): %s" % (TABLE, matched[m["id"]]["line"],
                                                     matched[m["id"]]["why"]))
        print("  " + table_row(m, muts))


def cmd_apply(args, muts):
    m = muts[int(args.id)]
    if git(args.project, "status", "--porcelain", "--", m["file"]).strip():
        sys.exit("mutate.py: %s has changes not committed; commit or undo them first" % m["file"])
    src = committed_text(args.project, "HEAD", m["file"])
    with open(os.path.join(args.project, m["file"]), "w") as f:
        f.write(src[:m["start"]] + m["repl"] + src[m["end"]:])
    print("mutant %d written into %s (undo: git checkout -- %s)" % (m["id"], m["file"], m["file"]))


def cmd_gen(args, muts):
    count = {}
    for m in muts:
        count[m["file"]] = count.get(m["file"], 0) + 1
    for f in sorted(count):
        print("%-45s %5d" % (f, count[f]))
    print("%-45s %5d" % ("total", len(muts)))


def main():
    ap = argparse.ArgumentParser(description="Mutation testing of src/ against the default suite.")
    ap.add_argument("--stdio", action="store_true",
                    help="the build that reads and writes lines through the C library")
    ap.add_argument("--at", metavar="REV", default="HEAD",
                    help="gen, report and show: the code as of an earlier commit")
    sub = ap.add_subparsers(dest="cmd", required=True)
    g = sub.add_parser("gen")
    r = sub.add_parser("run")
    r.add_argument("--workers", type=int, default=2)
    r.add_argument("--jobs", type=int, default=2)
    r.add_argument("--timeout", type=int, default=60)
    r.add_argument("--limit", type=int)
    r.add_argument("--budget-min", type=float)
    r.add_argument("--seed", type=int, default=1)
    r.add_argument("--under", choices=SANITIZER_PRESETS)
    r.add_argument("--only-op", nargs="+", metavar="RULE")
    rp = sub.add_parser("report")
    rp.add_argument("--survivors", action="store_true")
    rp.add_argument("--equivalents", action="store_true")
    rp.add_argument("--table", action="store_true")
    for p in (g, r, rp):
        p.add_argument("--only-file", nargs="+", metavar="PATH")
    s = sub.add_parser("show")
    s.add_argument("ids", nargs="+")
    a = sub.add_parser("apply")
    a.add_argument("id")
    args = ap.parse_args()

    args.project = project_root()
    args.build = "stdio" if args.stdio else "debug"
    if args.at != "HEAD" and args.cmd in ("run", "apply"):
        sys.exit("mutate.py: %s works on the commit checked out; --at is for the others" % args.cmd)
    args.rev = git(args.project, "rev-parse", "--verify", args.at + "^{commit}").strip()
    args.key = code_key(args.project, args.rev)
    args.work = os.path.abspath(os.environ.get("MUTATE_DIR") or
                                os.path.join(args.project, "build", "mutate"))
    os.makedirs(args.work, exist_ok=True)
    base = os.path.join(args.work, "%s-%s" % (args.build, args.key))
    args.results = base + ".results.jsonl"
    args.sanitized_results = {p: os.path.join(args.work, "%s-%s.results.jsonl" % (p, args.key))
                              for p in SANITIZER_PRESETS}
    if getattr(args, "under", None) and args.stdio:
        sys.exit("mutate.py: --under runs the survivors of the debug build, not of --stdio")
    mutants_path = base + ".mutants-v%d.json" % GENERATOR_VERSION
    if os.path.exists(mutants_path):
        muts = json.load(open(mutants_path))
    else:
        defined = {"ASSOCIATIONS_STDIO_TEXT"} if args.stdio else set()
        muts = generate(args.project, args.rev, source_files(args.project, args.rev), defined)
        with open(mutants_path + ".new", "w") as f:
            json.dump(muts, f)
        os.replace(mutants_path + ".new", mutants_path)
    only = getattr(args, "only_file", None)
    if only:
        only = [os.path.relpath(os.path.abspath(p), args.project) if os.path.exists(p) else p
                for p in only]
        known = {m["file"] for m in muts}
        for f in only:
            if f not in known:
                sys.exit("mutate.py: %s: no mutants (a file under src/, as committed)" % f)
        args.only_file = only
    if args.cmd in ("gen", "run", "report") and only:
        selected = [m for m in muts if m["file"] in only]
    else:
        selected = muts
    if getattr(args, "only_op", None):
        selected = [m for m in selected if m["op"] in args.only_op]
    {"gen": cmd_gen, "run": cmd_run, "report": cmd_report, "show": cmd_show,
     "apply": cmd_apply}[args.cmd](args, selected)


if __name__ == "__main__":
    main()
