#!/usr/bin/env python3
"""Generate the translator's parser tables from tsql.grm.

    gen_tables.py GRAMMAR TABLES.cpp SYMBOLS.h [--bison PATH] [--report FILE]

Steps:
  1. read the grammar source and check it (symbol numbering, rule descriptions);
  2. build the LALR(1) automaton with bison (its XML report), then take every
     shift/goto/reduce action from it and resolve each shift/reduce conflict as the
     [conflicts] section says; an unreviewed or stale conflict entry fails the run;
  3. build the tokenizer DFA from the [lexical] definitions by subset construction;
  4. write the C++ tables (grammar_tables.cpp) and the symbol constants (grammar_symbols.h),
     both marked as generated.

The conflict report (every conflict with its resolution) goes to standard output,
or to --report FILE.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import unicodedata
import xml.etree.ElementTree as ET

KIND_NONTERMINAL, KIND_TERMINAL, KIND_WHITESPACE, KIND_EOF = 0, 1, 2, 3
KIND_COMMENT_START, KIND_COMMENT_END, KIND_COMMENT_LINE, KIND_ERROR = 4, 5, 6, 7
ACT_SHIFT, ACT_REDUCE, ACT_GOTO, ACT_ACCEPT = 1, 2, 3, 4
FIRST_NONTERMINAL = None  # set from the grammar: every terminal is numbered below it
ASCII_TABLE_MIN_EDGES = 8  # DFA states with more edges get a table of their ASCII targets

PUNCTUATION_NAMES = {
    "-": "MINUS", "'": "APOSTROPHE", ",": "COMMA", ";": "SEMICOLON", "!": "EXCLAMATION",
    "?": "QUESTION", ".": "DOT", "(": "LPAREN", ")": "RPAREN", "[": "LBRACKET", "]": "RBRACKET",
    "{": "LBRACE", "}": "RBRACE", "@": "AT_SIGN", "*": "STAR", "/": "SLASH", "&": "AMP",
    "&-": "AMP_MINUS", "&+": "AMP_PLUS", "%": "PERCENT_SIGN", "+": "PLUS", "<": "LT", "=": "EQ",
    ">": "GT", "|": "PIPE", "|-": "PIPE_MINUS", "|+": "PIPE_PLUS", "~": "TILDE", "^": "CARET",
}


class GrammarError(Exception):
    pass


# --------------------------------------------------------------------------- reading

def read_sections(path):
    sections = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if current != "rules" and current != "symbols":
                stripped = line.strip()
                if not stripped or stripped.startswith("#"):
                    continue
            elif not line.strip() or line.startswith("#"):
                continue
            m = re.fullmatch(r"\[([a-z]+)\]", line.strip())
            if m:
                current = m.group(1)
                sections.setdefault(current, [])
                continue
            if current is None:
                raise GrammarError("text before the first section: " + line)
            sections[current].append(line)
    return sections


class Grammar:
    def __init__(self, path):
        sec = read_sections(path)
        self.header = {}
        for line in sec.get("header", []):
            key, value = (s.strip() for s in line.split("=", 1))
            self.header[key] = int(value)
        self.names, self.kinds = [], []
        for line in sec["symbols"]:
            num, kind, name = line.split(" ", 2)
            if int(num) != len(self.names):
                raise GrammarError("symbol numbers must run from 0 without gaps: " + line)
            self.names.append(name)
            self.kinds.append(int(kind))
        self.by_name = {}
        for i, (n, k) in enumerate(zip(self.names, self.kinds)):
            key = ("<" + n + ">") if k == KIND_NONTERMINAL else n
            if key in self.by_name:
                raise GrammarError("duplicate symbol " + key)
            self.by_name[key] = i
        global FIRST_NONTERMINAL
        FIRST_NONTERMINAL = self.kinds.index(KIND_NONTERMINAL)
        # Terminals added after the first release follow the nonterminals (numbers are never
        # changed); only terminals may do so, and none of the special kinds.
        if any(k not in (KIND_NONTERMINAL, KIND_TERMINAL) for k in self.kinds[FIRST_NONTERMINAL:]):
            raise GrammarError("only nonterminals and terminals may follow the first nonterminal")
        self.rules = []  # (head, [rhs], description)
        for line in sec["rules"]:
            num, desc = line.split(" ", 1)
            if int(num) != len(self.rules):
                raise GrammarError("rule numbers must run from 0 without gaps: " + line)
            self.rules.append(self.parse_rule(desc))
        self.sets = {}
        for line in sec.get("sets", []):
            name, body = (s.strip() for s in line.split("=", 1))
            self.sets[name] = body
        self.lexical = {}
        for line in sec.get("lexical", []):
            name, body = (s.strip() for s in line.split("=", 1))
            if name not in self.by_name:
                raise GrammarError("lexical definition of an unknown symbol " + name)
            self.lexical[self.by_name[name]] = body
        self.conflict_lines = sec.get("conflicts", [])
        # [context]: SYMBOL ... = [class] [beyond blanks] else OTHER
        self.contexts = []
        for line in sec.get("context", []):
            m = re.fullmatch(r"(.+?)\s*=\s*\[(.*)\](\s+beyond blanks)?\s+else\s+(.+)", line.strip())
            if not m or m.group(4) not in self.by_name or \
                    any(n not in self.by_name for n in m.group(1).split()):
                raise GrammarError("bad [context] line: " + line)
            for name in m.group(1).split():
                if any(c[0] == self.by_name[name] for c in self.contexts):
                    raise GrammarError("two [context] lines for " + name)
                self.contexts.append((self.by_name[name], parse_class(m.group(2)), bool(m.group(3)),
                                      self.by_name[m.group(4)]))
        # [fallback]: OTHER: SYMBOL SYMBOL ...
        self.fallback = [-1] * len(self.names)
        for line in sec.get("fallback", []):
            target, _, symbols = line.partition(":")
            target = target.strip()
            if target not in self.by_name or self.kinds[self.by_name[target]] != KIND_TERMINAL:
                raise GrammarError("bad [fallback] line: " + line)
            for name in symbols.split():
                s = self.by_name.get(name)
                if s is None or self.kinds[s] != KIND_TERMINAL or s in self.lexical:
                    raise GrammarError("[fallback] names no keyword: " + name)
                if self.fallback[s] != -1:
                    raise GrammarError("[fallback] names a keyword twice: " + name)
                self.fallback[s] = self.by_name[target]
        for sym, _, beyond, other in self.contexts:
            if beyond and self.fallback[sym] != other:
                raise GrammarError("a [context] that looks beyond blanks is the parser's: %s needs the "
                                   "fallback %s" % (self.names[sym], self.names[other]))

    def parse_rule(self, desc):
        m = re.fullmatch(r"<([^>]+)> ::= (.*)", desc)
        if not m:
            raise GrammarError("bad rule description: " + desc)
        head = self.by_name.get("<" + m.group(1) + ">")
        if head is None:
            raise GrammarError("unknown head in: " + desc)
        rhs, rest = [], m.group(2)
        while rest:
            if rest.startswith("<") and len(rest) > 1 and rest[1] != " ":
                end = rest.index(">")
                sym = rest[: end + 1]
                rest = rest[end + 1:]
            else:
                sym, _, rest = rest.partition(" ")
                rest = " " + rest if rest else ""
                if sym == "''":
                    sym = "'"
            if sym not in self.by_name:
                raise GrammarError("unknown symbol %r in: %s" % (sym, desc))
            rhs.append(self.by_name[sym])
            rest = rest[1:] if rest.startswith(" ") else rest
        if self.describe(head, rhs) != desc:
            raise GrammarError("description does not round-trip: " + desc)
        return head, rhs, desc

    def sym_text(self, s):
        if self.kinds[s] == KIND_NONTERMINAL:
            return "<" + self.names[s] + ">"
        return "''" if self.names[s] == "'" else self.names[s]

    def describe(self, head, rhs):
        return self.sym_text(head) + " ::= " + " ".join(self.sym_text(s) for s in rhs)

    def is_terminal(self, s):
        return self.kinds[s] in (KIND_TERMINAL, KIND_EOF)


# --------------------------------------------------------------------------- LALR via bison

def bison_name(g, s):
    return ("N%d" if g.kinds[s] == KIND_NONTERMINAL else "T%d") % s


def run_bison(g, bison):
    used = {s for (_, rhs, _) in g.rules for s in rhs}
    lines = ["%define lr.type lalr", "%define lr.default-reduction accepting"]
    terms = [s for s in range(len(g.names)) if g.kinds[s] == KIND_TERMINAL]
    lines.append("%token " + " ".join(bison_name(g, s) for s in terms))
    lines.append("%start " + bison_name(g, g.header["start-symbol"]))
    lines.append("%%")
    for head, rhs, _ in g.rules:
        body = " ".join(bison_name(g, s) for s in rhs) if rhs else "%empty"
        lines.append("%s: %s ;" % (bison_name(g, head), body))
    with tempfile.TemporaryDirectory() as tmp:
        y = os.path.join(tmp, "g.y")
        with open(y, "w") as f:
            f.write("\n".join(lines) + "\n")
        xml = os.path.join(tmp, "g.xml")
        proc = subprocess.run([bison, "-Wno-conflicts-sr", "-Wno-conflicts-rr", "-Wno-other",
                               "--xml=" + xml, "-o", os.path.join(tmp, "g.c"), y],
                              capture_output=True, text=True)
        if proc.returncode != 0:
            raise GrammarError("bison failed:\n" + proc.stderr)
        return ET.parse(xml).getroot(), used


class Automaton:
    """LALR(1) states as lists of (symbol, type, target) with conflicts left open."""

    def __init__(self, g, root):
        self.g = g
        name_to_sym = {bison_name(g, s): s for s in range(len(g.names))}
        name_to_sym["$end"] = 0
        # bison rule k+1 is our rule k; check the correspondence
        for r in root.find("grammar").find("rules"):
            num = int(r.get("number"))
            if num == 0:
                continue
            if r.get("usefulness") not in (None, "useful"):
                raise GrammarError("bison found rule %d useless" % (num - 1))
            lhs = name_to_sym[r.find("lhs").text]
            rhs = [name_to_sym[s.text] for s in r.find("rhs").findall("symbol")]
            if (lhs, rhs) != tuple(g.rules[num - 1][:2]):
                raise GrammarError("bison renumbered rule %d" % (num - 1))
        self.kernels = []   # per bison state: list of (rule, dot) of kernel items
        self.shifts = []    # per state: {symbol: target}
        self.gotos = []
        self.reduces = []   # per state: {symbol: [rules]}
        self.accept_states = set()
        states = root.find("automaton").findall("state")
        for st in states:
            kernel = []
            for item in st.find("itemset").findall("item"):
                rule, dot = int(item.get("rule-number")), int(item.get("dot"))
                if dot > 0 or rule == 0:
                    kernel.append((rule - 1, dot))
            shifts, gotos, reduces = {}, {}, {}
            acts = st.find("actions")
            for t in acts.find("transitions"):
                sym = name_to_sym[t.get("symbol")]
                (shifts if t.get("type") == "shift" else gotos)[sym] = int(t.get("state"))
            for r in acts.find("reductions"):
                if r.get("rule") == "accept":
                    self.accept_states.add(int(st.get("number")))
                    continue
                sym = r.get("symbol")
                if sym == "$default":
                    raise GrammarError("unexpected default reduction")
                reduces.setdefault(name_to_sym[sym], []).append(int(r.get("rule")) - 1)
            self.kernels.append(kernel)
            self.shifts.append(shifts)
            self.gotos.append(gotos)
            self.reduces.append(reduces)

    def states_with_item(self, rule, dot):
        return [i for i, k in enumerate(self.kernels) if (rule, dot) in k]


class Resolutions:
    """The [conflicts] section.

    reduce R on T1 T2 ...      reviewed: the reduction by rule R loses to the shift on these
    shift  R on T1 T2 ...      tokens everywhere ("shift") ... or wins ("reduce").
    reduce R on T ... in R2.D  as above, but only in the states whose kernel holds item R2.D
    split  R2.D goto S         the goto on symbol S from the states holding item R2.D leads to
                               a private copy of the usual target state, so that a resolution
                               written "in split R2.D goto S" applies to that copy alone
    """

    def __init__(self, g, lines):
        self.g = g
        self.entries = []  # dict(kind, rule, tokens, where)
        self.splits = []   # (rule, dot, symbol)
        for line in lines:
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            m = re.fullmatch(r"split (\d+)\.(\d+) goto (.+)", text)
            if m:
                self.splits.append((int(m.group(1)), int(m.group(2)), self.symbol(m.group(3))))
                continue
            m = re.fullmatch(r"(shift|reduce) (\d+) on (.+?)(?: in (split )?(\d+)\.(\d+))?", text)
            if not m:
                raise GrammarError("bad conflict line: " + line)
            tokens = [self.symbol(t) for t in m.group(3).split()]
            where = None
            if m.group(5):
                where = ("split" if m.group(4) else "state", int(m.group(5)), int(m.group(6)))
            self.entries.append({"kind": m.group(1), "rule": int(m.group(2)),
                                 "tokens": set(tokens), "where": where, "used": set()})

    def symbol(self, text):
        if text == "''":
            text = "'"
        if text not in self.g.by_name:
            raise GrammarError("unknown symbol in [conflicts]: " + text)
        return self.g.by_name[text]

    def lookup(self, rule, token, tags):
        """The resolution of a conflict between reduce `rule` and a shift on `token` in a state
        with the given tags; the most specific entry wins."""
        best = None
        for e in self.entries:
            if e["rule"] != rule or token not in e["tokens"]:
                continue
            if e["where"] is not None and e["where"] not in tags:
                continue
            if best is None or (e["where"] is not None and best["where"] is None):
                best = e
        if best is not None:
            best["used"].add(token)
        return best


def action_order(symbol):
    """Sort key of a state's actions: the terminals first, then end of input, then the gotos.
    The parser searches actions by this key, and the syntax error report lists the expected
    terminals in this order."""
    return 2 * FIRST_NONTERMINAL - 1 if symbol == 0 else 2 * symbol


def build_lalr(g, auto, res, report):
    """Resolve conflicts and produce the final list of states (bison's accept state dropped)."""
    n = len(auto.kernels)
    shifts = [dict(s) for s in auto.shifts]
    gotos = [dict(s) for s in auto.gotos]
    reduces = [dict(s) for s in auto.reduces]
    tags = [set(("state",) + k for k in auto.kernels[i]) for i in range(n)]
    # private copies for the splits
    for rule, dot, sym in res.splits:
        sources = auto.states_with_item(rule, dot)
        if not sources:
            raise GrammarError("split %d.%d: no state holds this item" % (rule, dot))
        for src in sources:
            if sym not in gotos[src] and sym not in shifts[src]:
                raise GrammarError("split %d.%d: no transition on %s" % (rule, dot, g.names[sym]))
            table = gotos if sym in gotos[src] else shifts
            target = table[src][sym]
            copy = len(shifts)
            shifts.append(dict(shifts[target]))
            gotos.append(dict(gotos[target]))
            reduces.append({k: list(v) for k, v in reduces[target].items()})
            tags.append(set(tags[target]) | {("split", rule, dot)})
            auto.kernels.append(auto.kernels[target])
            table[src][sym] = copy
    # resolve
    unreviewed = []
    report.append("Shift/reduce conflicts and their resolution (state: kernel items; token):")
    count = 0
    for st in range(len(shifts)):
        for tok in sorted(set(shifts[st]) & set(reduces[st]) | {t for t, r in reduces[st].items() if len(r) > 1}):
            rules = reduces[st][tok]
            if len(rules) > 1:
                raise GrammarError("reduce/reduce conflict in state %d on %s" % (st, g.names[tok]))
            rule = rules[0]
            count += 1
            e = res.lookup(rule, tok, tags[st])
            kern = " ".join("%d.%d" % k for k in auto.kernels[st])
            if e is None:
                unreviewed.append("state %d [%s]: shift %s or reduce %d (%s)"
                                  % (st, kern, g.names[tok], rule, g.rules[rule][2]))
                continue
            report.append("  state %d [%s] on %s: %s %d" % (
                st, kern, g.names[tok],
                "reduce by rule" if e["kind"] == "reduce" else "shift, not reduce by rule", rule))
            if e["kind"] == "reduce":
                del shifts[st][tok]
            else:
                del reduces[st][tok]
    report.append("%d conflicts" % count)
    stale = []
    for e in res.entries:
        missing = e["tokens"] - e["used"]
        if missing:
            stale.append("%s %d on %s%s" % (e["kind"], e["rule"],
                                            " ".join(g.names[t] for t in sorted(missing)),
                                            "" if e["where"] is None else " in %s.%d.%d" % e["where"]))
    for rule, dot, sym in res.splits:
        if not any(e["where"] == ("split", rule, dot) and e["used"] for e in res.entries):
            stale.append("split %d.%d goto %s (no resolution uses the copy)" % (rule, dot, g.names[sym]))
    if unreviewed or stale:
        msg = []
        if unreviewed:
            msg.append("unreviewed conflicts:\n  " + "\n  ".join(unreviewed))
        if stale:
            msg.append("[conflicts] entries that match no conflict:\n  " + "\n  ".join(stale))
        raise GrammarError("\n".join(msg))
    # bison's accept state is reached by shifting $end; make that an accept action instead
    keep = [s for s in range(len(shifts)) if s not in auto.accept_states]
    renum = {old: new for new, old in enumerate(keep)}
    states = []
    for old in keep:
        acts = []
        for sym, tgt in shifts[old].items():
            if tgt in auto.accept_states:
                acts.append((sym, ACT_ACCEPT, 0))
            else:
                acts.append((sym, ACT_SHIFT, renum[tgt]))
        for sym, rules in reduces[old].items():
            acts.append((sym, ACT_REDUCE, rules[0]))
        for sym, tgt in gotos[old].items():
            acts.append((sym, ACT_GOTO, renum[tgt]))
        acts.sort(key=lambda a: (action_order(a[0]), a[1], a[2]))
        if len({a[0] for a in acts}) != len(acts):
            raise GrammarError("two actions on one symbol in state %d" % old)
        states.append(acts)
    if renum.get(0) != 0:
        raise GrammarError("initial state moved")
    return states


# --------------------------------------------------------------------------- DFA

class Regex:
    """Parser of the [lexical] notation into an NFA fragment builder."""

    def __init__(self, g, text, nfa):
        self.g, self.s, self.i, self.nfa = g, text, 0, nfa

    def peek(self):
        while self.i < len(self.s) and self.s[self.i] == " ":
            self.i += 1
        return self.s[self.i] if self.i < len(self.s) else ""

    def parse(self):
        frag = self.alt()
        if self.peek():
            raise GrammarError("trailing text in %r at %d" % (self.s, self.i))
        return frag

    def alt(self):
        frags = [self.seq()]
        while self.peek() == "|":
            self.i += 1
            frags.append(self.seq())
        if len(frags) == 1:
            return frags[0]
        start, end = self.nfa.state(), self.nfa.state()
        for a, b in frags:
            self.nfa.eps(start, a)
            self.nfa.eps(b, end)
        return start, end

    def seq(self):
        frags = []
        while self.peek() not in ("", "|", ")"):
            frags.append(self.postfix())
        if not frags:
            s = self.nfa.state()
            return s, s
        for (a, b), (c, d) in zip(frags, frags[1:]):
            self.nfa.eps(b, c)
        return frags[0][0], frags[-1][1]

    def postfix(self):
        self.peek()
        atom_start = self.i
        a, b = self.atom()
        atom_text = self.s[atom_start:self.i]
        m = re.match(r"\{(\d+),(\d+)\}", self.s[self.i:])
        if m:
            # x{m,n}: m copies of x, then n - m optional ones
            self.i += m.end()
            low, high = int(m.group(1)), int(m.group(2))
            if not 1 <= low <= high:
                raise GrammarError("bad repetition in " + self.s)
            pieces = [(a, b)] + [Regex(self.g, atom_text, self.nfa).parse() for _ in range(high - 1)]
            for i in range(low, high):
                c, d = pieces[i]
                self.nfa.eps(c, d)
            for (_, d), (c, _) in zip(pieces, pieces[1:]):
                self.nfa.eps(d, c)
            a, b = pieces[0][0], pieces[-1][1]
        while self.peek() in ("*", "+", "?"):
            op = self.s[self.i]
            self.i += 1
            start, end = self.nfa.state(), self.nfa.state()
            self.nfa.eps(start, a)
            self.nfa.eps(b, end)
            if op in "*?":
                self.nfa.eps(start, end)
            if op in "*+":
                self.nfa.eps(b, a)
            a, b = start, end
        return a, b

    def atom(self):
        c = self.peek()
        if c == "(":
            self.i += 1
            frag = self.alt()
            if self.peek() != ")":
                raise GrammarError("missing ) in " + self.s)
            self.i += 1
            return frag
        if c == '"':
            self.i += 1
            chars = []
            while self.s[self.i] != '"':
                if self.s[self.i] == "\\":
                    self.i += 1
                chars.append(self.s[self.i])
                self.i += 1
            self.i += 1
            return self.nfa.literal(chars)
        if c == "[":
            end = self.s.index("]", self.i + 1)
            while self.s[end - 1] == "\\":
                end = self.s.index("]", end + 1)
            body = self.s[self.i + 1:end]
            self.i = end + 1
            return self.nfa.charclass(parse_class(body))
        if c == "{":
            end = self.s.index("}", self.i)
            name = self.s[self.i + 1:end]
            self.i = end + 1
            if name not in self.g.sets:
                raise GrammarError("unknown set {%s}" % name)
            body = self.g.sets[name]
            if not (body.startswith("[") and body.endswith("]")):
                raise GrammarError("a set must be one [class]: " + name)
            return self.nfa.charclass(parse_class(body[1:-1]))
        raise GrammarError("unexpected %r in %r" % (c, self.s))


MAX_CHAR = 0x10FFFF
_letter_ranges = None


def letter_ranges():
    """The code points of Unicode's letters (general categories Lu, Ll, Lt, Lm, Lo) as ranges,
    from the Unicode database of the Python that runs the generator."""
    global _letter_ranges
    if _letter_ranges is None:
        out = []
        for c in range(MAX_CHAR + 1):
            if unicodedata.category(chr(c)).startswith("L"):
                if out and out[-1][1] == c - 1:
                    out[-1][1] = c
                else:
                    out.append([c, c])
        _letter_ranges = [tuple(r) for r in out]
    return _letter_ranges


def normalize_ranges(ranges):
    out = []
    for lo, hi in sorted(ranges):
        if out and lo <= out[-1][1] + 1:
            out[-1] = (out[-1][0], max(out[-1][1], hi))
        else:
            out.append((lo, hi))
    return out


def parse_class(body):
    """[class] body -> sorted list of (lo, hi) code ranges. A leading ^ takes every character
    (U+0000 to U+10FFFF) but the listed ones; \\p{L} stands for Unicode's letters; \\uXXXX and
    \\UXXXXXXXX are code points."""
    pos = 0
    negate = body.startswith("^")
    if negate:
        pos = 1

    def one():
        nonlocal pos
        if body[pos] == "\\" and body[pos + 1] == "u":
            pos += 6
            return int(body[pos - 4:pos], 16)
        if body[pos] == "\\" and body[pos + 1] == "U":
            pos += 10
            return int(body[pos - 8:pos], 16)
        if body[pos] == "\\":
            pos += 2
            return ord(body[pos - 1])
        pos += 1
        return ord(body[pos - 1])

    ranges = []
    while pos < len(body):
        if body.startswith("\\p{L}", pos):
            pos += 5
            ranges.extend(letter_ranges())
            continue
        lo = one()
        hi = lo
        if pos < len(body) - 1 and body[pos] == "-":
            pos += 1
            hi = one()
        ranges.append((lo, hi))
    ranges = normalize_ranges(ranges)
    if negate:
        inverse, start = [], 0
        for lo, hi in ranges:
            if lo > start:
                inverse.append((start, lo - 1))
            start = hi + 1
        if start <= MAX_CHAR:
            inverse.append((start, MAX_CHAR))
        ranges = inverse
    return ranges


class NFA:
    def __init__(self):
        self.eps_edges = []   # per state: list of targets
        self.edges = []       # per state: list of (ranges, target)
        self.accept = {}      # state -> symbol

    def state(self):
        self.eps_edges.append([])
        self.edges.append([])
        return len(self.edges) - 1

    def eps(self, a, b):
        self.eps_edges[a].append(b)

    def charclass(self, ranges):
        a, b = self.state(), self.state()
        self.edges[a].append((ranges, b))
        return a, b

    def literal(self, chars, fold=False):
        start = cur = self.state()
        for ch in chars:
            nxt = self.state()
            alts = {ord(ch)}
            if fold:
                alts |= {ord(ch.lower()), ord(ch.upper())}
            self.edges[cur].append(([(c, c) for c in sorted(alts)], nxt))
            cur = nxt
        return start, cur


def build_dfa(g):
    nfa = NFA()
    root = nfa.state()
    priority = {}  # symbol -> priority (lower wins)
    for s in range(len(g.names)):
        kind = g.kinds[s]
        if kind in (KIND_NONTERMINAL, KIND_EOF, KIND_ERROR):
            continue
        if s in g.lexical:
            a, b = Regex(g, g.lexical[s], nfa).parse()
            priority[s] = 1
        elif kind == KIND_TERMINAL:
            name = g.names[s]
            fold = re.fullmatch(r"[A-Za-z_0-9]+", name) is not None
            a, b = nfa.literal(name, fold=fold)
            priority[s] = 0
        else:
            raise GrammarError("no lexical definition for " + g.names[s])
        nfa.eps(root, a)
        nfa.accept[b] = s
    # atoms: elementary intervals over all class boundaries
    bounds = set()
    for lst in nfa.edges:
        for ranges, _ in lst:
            for lo, hi in ranges:
                bounds.add(lo)
                bounds.add(hi + 1)
    bounds = sorted(bounds)
    atoms = list(zip(bounds, bounds[1:]))   # [lo, hi)

    atom_index = {lo: i for i, (lo, _) in enumerate(atoms)}

    def atoms_of(ranges):
        out = []
        for rlo, rhi in ranges:
            i = atom_index[rlo]
            while i < len(atoms) and atoms[i][1] - 1 <= rhi:
                out.append(i)
                i += 1
        return out

    atom_edges = [[(atoms_of(r), t) for r, t in lst] for lst in nfa.edges]

    def closure(states):
        stack, seen = list(states), set(states)
        while stack:
            s = stack.pop()
            for t in nfa.eps_edges[s]:
                if t not in seen:
                    seen.add(t)
                    stack.append(t)
        return frozenset(seen)

    closure_of = {}
    start = closure([root])
    index = {start: 0}
    order = [start]
    dfa = []
    while len(dfa) < len(order):
        cur = order[len(dfa)]
        accepted = sorted({nfa.accept[s] for s in cur if s in nfa.accept},
                          key=lambda s: (priority[s], s))
        if len(accepted) > 1 and priority[accepted[0]] == priority[accepted[1]]:
            raise GrammarError("tokens %s overlap" % [g.names[s] for s in accepted])
        moves = {}
        for s in cur:
            for alist, t in atom_edges[s]:
                for a in alist:
                    moves.setdefault(a, set()).add(t)
        # atoms with the same NFA targets (most of them) share one closure
        by_targets = {}
        for a, targets in moves.items():
            by_targets.setdefault(frozenset(targets), []).append(a)
        by_target = {}
        for targets, alist in by_targets.items():
            tgt = closure_of.get(targets)
            if tgt is None:
                tgt = closure_of[targets] = closure(targets)
            if tgt not in index:
                index[tgt] = len(order)
                order.append(tgt)
            by_target.setdefault(index[tgt], []).extend(alist)
        edges = []
        for tgt, alist in sorted(by_target.items()):
            ranges = normalize_ranges([(atoms[a][0], atoms[a][1] - 1) for a in alist])
            edges.append((tgt, ranges))
        dfa.append((accepted[0] if accepted else -1, edges))
    return dfa


# --------------------------------------------------------------------------- output

def wide_literal(text):
    out = []
    for ch in text:
        if ch in '\\"':
            out.append("\\" + ch)
        elif 0x20 <= ord(ch) < 0x7F:
            out.append(ch)
        else:
            raise GrammarError("non-ASCII character in a name: %r" % text)
    return 'L"' + "".join(out) + '"'


NO_ROW = 0xFFFF  # the check of a slot that belongs to no row


def pack_actions(lalr, symbols):
    """A direct index of the actions: the action of symbol S in state T is the one at
    slot[base[T] + S] of T's list when check[base[T] + S] == key[T], and there is none otherwise.
    States whose actions are on the same symbols share a row (and a key); the rows are laid over
    each other where their symbols do not collide (first fit, longest rows first). The table runs
    to base + the number of symbols for every row, so that no index needs a bounds check."""
    row_of, rows = {}, []
    keys = []
    for acts in lalr:
        row = tuple(a[0] for a in acts)
        if row not in row_of:
            row_of[row] = len(rows)
            rows.append(row)
        keys.append(row_of[row])
    if len(rows) >= NO_ROW:
        raise GrammarError("too many rows for the action index")
    if any(len(acts) > 256 for acts in lalr):
        raise GrammarError("a state with more than 256 actions")
    occupied = 0  # bit i: slot i is taken
    row_base = [0] * len(rows)
    for r in sorted(range(len(rows)), key=lambda r: (-len(rows[r]), r)):
        row = rows[r]
        if not row:
            continue
        mask = 0
        for sym in row:
            mask |= 1 << sym
        lowest_free = ((occupied + 1) & ~occupied).bit_length() - 1
        base = max(0, lowest_free - min(row))
        while (mask << base) & occupied:
            base += 1
        occupied |= mask << base
        row_base[r] = base
    size = max(row_base) + symbols
    check, slot = [NO_ROW] * size, [0] * size
    for r, row in enumerate(rows):
        for i, sym in enumerate(row):
            check[row_base[r] + sym] = r
            slot[row_base[r] + sym] = i
    return [row_base[k] for k in keys], keys, check, slot


def write_tables(g, lalr, dfa, path):
    o = []
    o.append("// GENERATED FILE - DO NOT EDIT.")
    o.append("// Made by translator/grammar/gen_tables.py from translator/grammar/tsql.grm;")
    o.append("// change the grammar source and run the generator (cmake target regenerate-grammar).")
    o.append('#include "grammar_tables.h"')
    o.append("")
    o.append("namespace kavra {")
    o.append("namespace {")
    o.append("")
    # rule symbol arrays: one flat array
    flat, offs = [], []
    for head, rhs, _ in g.rules:
        offs.append(len(flat))
        flat.extend(rhs)
    o.append("const int kRuleSymbols[] = {")
    for i in range(0, len(flat), 20):
        o.append("    " + ", ".join(str(x) for x in flat[i:i + 20]) + ",")
    o.append("    0};")
    o.append("")
    o.append("const GrammarSymbol kSymbols[%d] = {" % len(g.names))
    for n, k in zip(g.names, g.kinds):
        o.append("    {%d, %s}," % (k, wide_literal(n)))
    o.append("};")
    o.append("")
    o.append("const GrammarRule kRules[%d] = {" % len(g.rules))
    for i, (head, rhs, desc) in enumerate(g.rules):
        o.append("    {%d, %d, kRuleSymbols + %d, %s}," % (head, len(rhs), offs[i], wide_literal(desc)))
    o.append("};")
    o.append("")
    # The characters of an edge: those below 128 listed one by one (a character set), the others
    # as ranges; both shared between edges when equal.
    def split(ranges):
        chars = tuple(c for lo, hi in ranges for c in range(lo, min(hi, 127) + 1))
        wide = tuple((max(lo, 128), hi) for lo, hi in ranges if hi >= 128)
        return chars, wide

    sets, set_ids = [], {}
    range_sets, range_ids = [], {}
    for _, edges in dfa:
        for _, ranges in edges:
            chars, wide = split(ranges)
            if chars and chars not in set_ids:
                set_ids[chars] = len(sets)
                sets.append(chars)
            if wide and wide not in range_ids:
                range_ids[wide] = len(range_sets)
                range_sets.append(wide)
    if any(not split(ranges)[0] for _, edges in dfa for _, ranges in edges):
        o.append("const wchar_t kNoChars[] = {0};")
    for i, chars in enumerate(sets):
        body = ", ".join(str(c) for c in chars)
        o.append("const wchar_t GrammarCharset%d[] = {%s, 0};" % (i, body))
    for i, wide in enumerate(range_sets):
        body = ", ".join("%d, %d" % r for r in wide)
        o.append("const wchar_t GrammarRanges%d[] = {%s};" % (i, body))
    o.append("")
    o.append("const GrammarDfaEdge kDfaEdges[] = {")
    edge_offs = []
    n = 0
    for _, edges in dfa:
        edge_offs.append(n)
        for tgt, ranges in edges:
            chars, wide = split(ranges)
            cs = "GrammarCharset%d" % set_ids[chars] if chars else "kNoChars"
            rs = "GrammarRanges%d" % range_ids[wide] if wide else "nullptr"
            o.append("    {%d, %d, %s, %d, %s}," % (tgt, len(chars), cs, len(wide), rs))
            n += 1
    o.append("    {0, 0, nullptr, 0, nullptr}};")
    o.append("")
    # States with many edges (the start of every token) also get the targets of the ASCII
    # characters in a table, so that the tokenizer need not scan the edges for them.
    ascii_ids = {}
    for i, (_, edges) in enumerate(dfa):
        if len(edges) <= ASCII_TABLE_MIN_EDGES:
            continue
        targets = [-1] * 128
        for tgt, ranges in edges:
            for c in split(ranges)[0]:
                targets[c] = tgt
        ascii_ids[i] = len(ascii_ids)
        o.append("const short kDfaAscii%d[128] = {%s};" % (ascii_ids[i], ", ".join(str(t) for t in targets)))
    o.append("")
    # Every state has a row of the targets of the ASCII characters, by character class (characters
    # that lead to the same target in every state share a class), so that the tokenizer takes an
    # ASCII character with two lookups; rows are shared between states when equal.
    ascii_rows = []
    for _, edges in dfa:
        targets = [-1] * 128
        for tgt, ranges in edges:
            for c in split(ranges)[0]:
                targets[c] = tgt
        ascii_rows.append(targets)
    classes = {}
    ascii_class = [classes.setdefault(tuple(row[c] for row in ascii_rows), len(classes))
                   for c in range(128)]
    class_chars = [ascii_class.index(k) for k in range(len(classes))]
    if len(classes) > 255:
        raise GrammarError("more than 255 classes of ASCII characters")
    class_rows, class_row_ids = [], {}
    state_class_row = []
    for targets in ascii_rows:
        row = tuple(targets[c] for c in class_chars)
        if row not in class_row_ids:
            class_row_ids[row] = len(class_rows)
            class_rows.append(row)
        state_class_row.append(class_row_ids[row])
    o.append("const unsigned char kAsciiClass[128] = {")
    for i in range(0, 128, 32):
        o.append("    " + ", ".join(str(k) for k in ascii_class[i:i + 32]) + ",")
    o.append("};")
    o.append("")
    o.append("// %d rows of %d classes" % (len(class_rows), len(classes)))
    o.append("const short kDfaClassTargets[] = {")
    for row in class_rows:
        o.append("    " + ",".join(str(t) for t in row) + ",")
    o.append("};")
    o.append("")
    o.append("const GrammarDfaState kDfaStates[%d] = {" % len(dfa))
    for i, (acc, edges) in enumerate(dfa):
        table = "kDfaAscii%d" % ascii_ids[i] if i in ascii_ids else "nullptr"
        o.append("    {%d, %d, kDfaEdges + %d, %s, kDfaClassTargets + %d}," %
                 (acc, len(edges), edge_offs[i], table, state_class_row[i] * len(classes)))
    o.append("};")
    o.append("")
    o.append("const GrammarLalrAction kLalrActions[] = {")
    act_offs = []
    n = 0
    for acts in lalr:
        act_offs.append(n)
        o.append("    " + " ".join("{%d, %d, %d}," % a for a in acts))
        n += len(acts)
    o.append("    {0, 0, 0}};")
    o.append("")
    bases, keys, check, slot = pack_actions(lalr, len(g.names))
    o.append("const GrammarLalrState kLalrStates[%d] = {" % len(lalr))
    for i, acts in enumerate(lalr):
        o.append("    {%d, kLalrActions + %d, %d, %d}," % (len(acts), act_offs[i], bases[i], keys[i]))
    o.append("};")
    o.append("")
    o.append("const unsigned short kActionCheck[%d] = {" % len(check))
    for i in range(0, len(check), 32):
        o.append("    " + ",".join(str(x) for x in check[i:i + 32]) + ",")
    o.append("};")
    o.append("")
    o.append("const unsigned char kActionSlot[%d] = {" % len(slot))
    for i in range(0, len(slot), 32):
        o.append("    " + ",".join(str(x) for x in slot[i:i + 32]) + ",")
    o.append("};")
    o.append("")
    o.append("const GrammarTokenContext kContexts[] = {")
    for sym, ranges, beyond, other in g.contexts:
        chars = [c for lo, hi in ranges for c in range(lo, hi + 1)]
        if len(chars) > 16:
            raise GrammarError("a [context] class must be small")
        o.append("    {%d, %d, L\"%s\", %d, %d}," % (sym, len(chars), "".join("\\x%x" % c for c in chars),
                                              1 if beyond else 0, other))
    o.append("    {0, 0, nullptr, 0, 0}};")
    o.append("")
    o.append("const int kFallback[%d] = {" % len(g.names))
    for i in range(0, len(g.fallback), 20):
        o.append("    " + ", ".join(str(x) for x in g.fallback[i:i + 20]) + ",")
    o.append("};")
    o.append("")
    o.append("}  // namespace")
    o.append("")
    o.append("const Grammar kGrammar = {")
    o.append("    %d, %d, %d, %d," % (g.header.get("case-sensitive", 0), g.header["start-symbol"],
                                      g.header.get("initial-dfa-state", 0),
                                      g.header.get("initial-lalr-state", 0)))
    o.append("    %d, kSymbols, %d, kRules, %d, kDfaStates, %d, kLalrStates," %
             (len(g.names), len(g.rules), len(dfa), len(lalr)))
    o.append("    %d, kContexts, kFallback," % len(g.contexts))
    o.append("    kAsciiClass, %d, kActionCheck, kActionSlot," % len(check))
    o.append("};")
    o.append("")
    o.append("}  // namespace kavra")
    o.append("")
    write_if_changed(path, "\n".join(o))
    return len(sets) + len(range_sets)


def constant_name(g, s):
    name = g.names[s]
    if g.kinds[s] == KIND_NONTERMINAL:
        # blanks are dropped and underscores kept, so that "var list" and "var_list" differ
        return "NT_" + re.sub(r"[^A-Za-z0-9_]", "", name).upper()
    if name in PUNCTUATION_NAMES:
        return "SYM_" + PUNCTUATION_NAMES[name]
    return "SYM_" + re.sub(r"[^A-Za-z0-9]", "_", name).upper()


def write_symbols_header(g, path):
    o = ["// GENERATED FILE - DO NOT EDIT.",
         "// Made by translator/grammar/gen_tables.py from translator/grammar/tsql.grm.",
         "// Symbol numbers of the Transact-SQL grammar.",
         "#ifndef KAVRA_GRAMMAR_SYMBOLS_H", "#define KAVRA_GRAMMAR_SYMBOLS_H", "",
         "namespace kavra {", "", "enum GrammarSymbolNumber : int {"]
    seen = set()
    for s in range(len(g.names)):
        c = constant_name(g, s)
        if c in seen:
            raise GrammarError("two symbols give the constant " + c)
        seen.add(c)
        o.append("  %s = %d," % (c, s))
    o.append("};")
    o.append("")
    o.append("constexpr int kFirstNonterminal = %d;" % FIRST_NONTERMINAL)
    o.append("")
    o.append("}  // namespace kavra")
    o.append("")
    o.append("#endif")
    o.append("")
    write_if_changed(path, "\n".join(o))


def write_if_changed(path, text):
    old = None
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            old = f.read()
    if old != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("grammar")
    ap.add_argument("output", help="the tables (.cpp)")
    ap.add_argument("symbols", help="the symbol constants (.h)")
    ap.add_argument("--bison", default="bison")
    ap.add_argument("--report")
    args = ap.parse_args()
    try:
        g = Grammar(args.grammar)
        root, _ = run_bison(g, args.bison)
        auto = Automaton(g, root)
        res = Resolutions(g, g.conflict_lines)
        report = []
        lalr = build_lalr(g, auto, res, report)
        dfa = build_dfa(g)
        nsets = write_tables(g, lalr, dfa, args.output)
        write_symbols_header(g, args.symbols)
    except GrammarError as e:
        print("gen_tables: " + str(e), file=sys.stderr)
        return 1
    report.append("%d symbols, %d rules (%d empty), %d DFA states, %d character sets, %d LALR states"
                  % (len(g.names), len(g.rules), sum(1 for r in g.rules if not r[1]), len(dfa), nsets,
                     len(lalr)))
    if args.report:
        with open(args.report, "w", encoding="utf-8") as f:
            f.write("\n".join(report) + "\n")
        print(report[-1])
    else:
        print("\n".join(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
