"""The long mixed sessions of the soak: from a seed, the text of a session
(statements fed to the interpreter on its standard input, in a fresh
folder) that mixes database loads, the aligners with and without
call-backs, searches, files read and written, sorts, zips, tables,
collections and trapped errors, and keeps matches and texts across loads.

Every action prints one line of trace, "tag action-number values", made
of values that do not depend on where objects lie in memory, so that the
trace of a seed is the same under any schedule of collections; the last
line is "SOAK END n".  What a query string's match holds in its second
offset is such an address-dependent value (the distance from the
database's text to the query's characters): it is never printed.

The mix leans on what the collector finds hard: matches of query strings
made against one database and kept (in names, lists and tables) while
other databases are loaded, with texts made and dropped in between, so
that the marker reads old offsets against every new database."""
import random

AMINO = "ACDEFGHIKLMNPQRSTVWY"

# Databases rewritten, appended to and loaded again and again.
ROTATING = 6
# Entries of the one database above the loader's default mapsize (12288
# characters), whose text a load reads through its entry map: it is mapped
# instead of read into the heap.
BIG_ENTRIES = 160
# Slots of the names that keep matches and texts (Q1.., E1.., X1..).
SLOTS = 8
# The lists that keep matches and texts are cut back to this many.
KEEP = 12
# Keys of the tables that keep matches and texts: a key stored again lets
# go of what it held.
KEYS = 64
# Names of the many small databases (m1.db ..): written again, with the
# same text, once the names come round.
BURST_FILES = 600
# The files c0.db .. that the loops of loads write again and again.
CYCLE_FILES = 7
# Entries of each of them.
CYCLE_ENTRIES = 5
# The matches and texts of the last loads of the loop that a list keeps.
CYCLE_KEEP = 24
# Actions between two probes of the descriptors and memory that the
# session holds.
PROBE_EVERY = 250
# Entries a printf statement writes.
ENTRIES_PER_PRINTF = 6
# Characters of the pool that queries and entries are cut from.
POOL = 600

# What every session defines first.  The call-backs raise an error at
# their first call after Boom is set, which they clear, so that the error
# comes from inside the built-in that called them.
PRELUDE = r"""printlevel := 0:
AAL := 'ARNDCQEGHILKMFPSTWYVX':
AAT := table(21): for i to 21 do AAT[AAL[i]] := i od:
Idx := proc(c) AAT[c] end:
Boom := false:
MapP := proc(c) global Boom;
  if Boom then Boom := false; error('mapping refused', c) fi; Idx(c) end:
DelP := proc(k, pam) global Boom;
  if Boom then Boom := false; error('delcost refused', k) fi; -14 - 4*ln(k) end:
MapTrap := proc(c) traperror(error('inside a mapping')); Idx(c) end:
Dm := copy(DM): Dm[Mapping] := MapP:
Fresh := proc() local M; M := copy(DM); M[Mapping] := MapP; M end:
Dd := copy(DM): Dd[DelCost] := DelP:
Dt := copy(DM): Dt[Mapping] := MapTrap:
Ord := proc(x, y) global Boom;
  if Boom then Boom := false; error('ordering refused') fi; evalb(x[1] <= y[1]) end:
Key := proc(x) global Boom;
  if Boom then Boom := false; error('key refused') fi; x[2] end:
Zp := proc(x, y) global Boom;
  if Boom then Boom := false; error('zip refused') fi; x * y + 1 end:
Brief := proc(a) [seq([GetEntryNumber(m[Offset1]), m[Sim], m[Length1]], m = a)] end:
Seqs := proc(k) SearchTag(SEQ, DB[string, DB[entry, k]+1..DB[entry, k+1]]) end:
QL := []: EL := []: TL := []: DL := []: CL := []: CT2 := []:
QT := table(): ET := table(): TT := table(): NT := table(0): CT := table(k -> 2*k):
Sum := 0:
"""


class DbFile:
    """A database file the session writes: its entries, and what the
    session knows of its index file (`tree`: the residues of the text it
    was built for, 'empty' for an empty file that means "no index", None
    when there is none)."""

    def __init__(self, stem):
        self.stem = stem
        self.version = 0
        self.entries = []
        self.tree = None
        self.generation = 0

    @property
    def name(self):
        """The file's name: r0.db, then r0v1.db, .. once it moved on."""
        return "%s%s.db" % (self.stem, "v%d" % self.version if self.version else "")

    def residues(self):
        return sum(len(s) for _, s in self.entries)

    def index_refused(self):
        """A load would refuse the index: it was built for another size."""
        return self.tree not in (None, "empty") and self.tree != self.residues()


def lit(text):
    """A string literal of the language (the texts made here hold no quote)."""
    return "'" + text + "'"


class Session:
    """Writes the session of one seed: PRELUDE, `actions` actions drawn at
    random by weight, and the closing line."""

    def __init__(self, seed, actions, probe_every=PROBE_EVERY):
        self.rng = random.Random(seed)
        self.actions = actions
        self.probe_every = probe_every
        self.pool = "".join(self.rng.choice(AMINO) for _ in range(POOL))
        self.files = [DbFile("r%d" % k) for k in range(ROTATING)]
        self.big = DbFile("big")
        self.current = None      # the DbFile that DB holds; None for another
        self.current_changed = False
        self.bursts = 0          # files m<j>.db written so far
        self.cycles = 0          # loads of the files c<k>.db so far
        self.notes = 0
        self.n = 0
        # The weights of the actions.  The loops of loads and the aligners
        # of query strings lead: with them 342662a aborted within 4,400
        # actions for each of the seeds 1 to 20 (a match read against a
        # database loaded after it was made took a dead text inside a free
        # block for a live one), where an even mix needed up to 17,000.
        self.table = [
            (18, self.align_query),
            (4, self.align_query_callback),
            (4, self.align_entry),
            (10, self.load),
            (5, self.rewrite),
            (3, self.append),
            (1, self.refused),
            (20, self.cycle),
            (1, self.burst),
            (1, self.reload_burst),
            (1, self.load_big),
            (4, self.dynprog),
            (2, self.dynprog_strings_kept),
            (2, self.dynprog_strings_alignment),
            (3, self.search),
            (3, self.regex),
            (4, self.text_read),
            (4, self.text_view),
            (3, self.text_write),
            (3, self.text_join),
            (2, self.sort_zip),
            (2, self.tables),
            (2, self.callback_error),
            (3, self.drop),
            (1, self.collect),
        ]
        self.total = sum(w for w, _ in self.table)

    # --- the whole text ---------------------------------------------------

    def script(self):
        """The session's text, action after action."""
        parts = [PRELUDE, self.setup()]
        for _ in range(self.actions):
            self.n += 1
            parts.append(self.pick()())
            if self.n % self.probe_every == 0:
                parts.append(self.probe())
        parts.append("lprint('SOAK END', %d);\n" % self.n)
        return "".join(parts)

    def probe(self):
        """A line "PROBE n descriptors VmRSS: k kB" after two collections:
        what the session holds, without the dead objects that wait for the
        next collection (the descriptors of dead databases' index files
        among them).  A collection leaves what the newest generation made,
        the second takes it.  The line depends on the schedule of
        collections, so it is no part of the trace that the modes compare."""
        return ("gc():\ngc():\nCallSystem('echo PROBE %d $(ls /proc/$PPID/fd | wc -l) $(grep VmRSS /proc/$PPID/status)'):\n"
                % self.n)

    def pick(self):
        r = self.rng.randrange(self.total)
        for w, action in self.table:
            if r < w:
                return action
            r -= w
        raise AssertionError("weights")

    def setup(self):
        """The pool, each database written once and the first one loaded."""
        out = ["Pool := %s:\n" % lit(self.pool)]
        out += [self.write_entries(f, self.fresh_entries(f)) for f in self.files]
        out.append(self.write_entries(self.big, self.fresh_entries(self.big, BIG_ENTRIES)))
        out.append(self.read(self.files[0]))
        return "".join(out)

    # --- texts and entries ------------------------------------------------

    def piece(self, lo, hi):
        """Stretches of the pool (at most 60 letters each) with a few letters
        changed: queries and entries made from the pool align with each
        other."""
        n = self.rng.randint(lo, hi)
        s = []
        while len(s) < n:
            k = min(60, n - len(s))
            a = self.rng.randrange(len(self.pool) - k)
            s += self.pool[a:a + k]
        return self.mutate(s)

    def mutate(self, s):
        """The letters of the list s, up to an eighth of them changed."""
        n = len(s)
        for _ in range(self.rng.randint(0, max(1, n // 8))):
            s[self.rng.randrange(n)] = self.rng.choice(AMINO)
        return "".join(s)

    def fresh_entries(self, f, count=None, residues=None):
        """New entries for f; with `residues`, exactly that many residues in
        all (a rewrite whose index keeps its size)."""
        f.generation += 1
        count = count or self.rng.randint(3, 9)
        if residues is None:
            seqs = [self.piece(8, 60) for _ in range(count)]
        else:
            count = min(count, residues // 4)
            cuts = sorted(self.rng.sample(range(1, residues), count - 1))
            seqs = [self.piece(b - a, b - a) for a, b in zip([0] + cuts, cuts + [residues])]
        return [("%s_%d_%d" % (f.stem.upper(), f.generation, e), s)
                for e, s in enumerate(seqs, 1)]

    @staticmethod
    def printf_entries(entries):
        """printf statements that write the entries, a few to a statement
        (the stress mode collects at every statement's end)."""
        lines = ["<E><ID>%s</ID><DE>entry of %d</DE><SEQ>%s</SEQ></E>\\n" % (i, len(s), s) for i, s in entries]
        return "".join("printf('%s'):\n" % "".join(lines[k:k + ENTRIES_PER_PRINTF])
                       for k in range(0, len(lines), ENTRIES_PER_PRINTF))

    def write_entries(self, f, entries):
        f.entries = entries
        self.note_written(f)
        return "OpenWriting('%s'):\n%sOpenWriting(previous):\n" % (f.name, self.printf_entries(entries))

    def note_written(self, f):
        if self.current is f:
            self.current_changed = True

    def query(self):
        """A query string: a literal, or one joined from pieces (a new text);
        mostly cut from an entry of DB's file, so that it has matches."""
        if self.rng.random() < 0.5:
            return lit(self.near_entry(8, 40))
        if self.rng.random() < 0.5:
            return lit(self.piece(8, 40))
        return "%s . CreateString(%d, 'W') . %s" % (lit(self.near_entry(4, 20)), self.rng.randint(1, 6),
                                                   lit(self.piece(4, 20)))

    def near_entry(self, lo, hi):
        """A stretch of an entry of the file DB was loaded from, a few
        letters changed (a piece of the pool when that file is not known)."""
        long_enough = [e for _, e in self.current.entries if len(e) >= lo] if self.current else []
        if not long_enough:
            return self.piece(lo, hi)
        s = list(self.rng.choice(long_enough))
        n = min(len(s), self.rng.randint(lo, hi))
        a = self.rng.randint(0, len(s) - n)
        return self.mutate(s[a:a + n])

    # --- loading ----------------------------------------------------------

    def read(self, f):
        """Loads f.  An index that no longer fits is refused (the refusal is
        traced now and then), then removed; a fitting one may be removed
        too, or an empty one written ("no index")."""
        out = []
        if f.index_refused():
            if self.rng.random() < 0.3:
                out.append("lprint('I', %d, traperror(ReadDb('%s'))):\n" % (self.n, f.name))
            if self.rng.random() < 0.3:
                out.append("CallSystem('rm -f %s.tree'):\n" % f.name)
            else:
                # A file of another name instead: a command costs some
                # 20 ms, as much as a hundred actions.
                f.version += 1
                out.append(self.write_entries(f, f.entries))
            f.tree = None
        elif f.tree is not None and self.rng.random() < 0.02:
            out.append("CallSystem('rm -f %s.tree'):\n" % f.name)
            f.tree = None
        if f.tree is None and f is not self.big and self.rng.random() < 0.03:
            out.append("OpenWriting('%s.tree'): OpenWriting(previous):\n" % f.name)
            f.tree = "empty"
        out.append("ReadDb('%s'): lprint('L', %d, DB[TotEntries], DB[TotAA], DB[TotChars]):\n"
                   % (f.name, self.n))
        if f.tree is None:
            f.tree = f.residues()
        self.current, self.current_changed = f, False
        if self.rng.random() < 0.2:
            out.append("DL := append(DL, DB): if length(DL) > 4 then DL := DL[2..-1] fi:\n")
        return "".join(out)

    def ready(self):
        """Loads DB again first when its file changed since its load (the
        operations would refuse it: `refused` traces that)."""
        if self.current is not None and self.current_changed:
            return self.read(self.current)
        return ""

    def load(self):
        """A rotating file loaded, often just after it was written again,
        and often aligned against at once, a text read after: the query's
        text then lies just past the database's, and the offsets of the
        matches kept read into the texts made after the next loads."""
        f = self.rng.choice(self.files)
        out = self.rewrite(f) if self.rng.random() < 0.5 else ""
        out += self.read(f)
        if self.rng.random() < 0.6:
            out += self.align_query() + self.text_read()
        return out

    def rewrite(self, f=None):
        f = f or self.rng.choice(self.files)
        same = self.rng.random() < 0.8 and f.residues() >= 12
        entries = self.fresh_entries(f, residues=f.residues() if same else None)
        return self.write_entries(f, entries) + "lprint('W', %d):\n" % self.n

    def append(self, f=None):
        f = f or self.rng.choice(self.files)
        more = self.fresh_entries(f, count=self.rng.randint(1, 3))
        f.entries = f.entries + more
        self.note_written(f)
        return ("OpenAppending('%s'):\n%sOpenWriting(previous): lprint('P', %d):\n"
                % (f.name, self.printf_entries(more), self.n))

    def refused(self):
        """An operation on a database whose file was appended to since its
        load."""
        out = ""
        if self.current not in self.files:
            out = self.load()
        if not self.current_changed:
            out += self.append(self.current)
        return out + ("r := [traperror(AlignOneAll(%s, DB, DM, 20))]:"
                      " if type(r[1], list) then r := Brief(r[1]) fi: lprint('F', %d, r):\n" % (self.query(), self.n))

    def cycle(self):
        """Loads in a loop, each of a file written again just before (IDs
        changed, each entry's length kept, so that its index keeps its
        size), aligned against at once and read as a text after: the
        query's text lies just past the database's, and the offsets of the
        matches kept read into the texts made after the next loads.  Few
        statements in the loop's body: the stress mode collects at each
        one's end."""
        k = self.rng.randint(10, 30)
        lo = self.cycles + 1
        self.cycles += k
        self.current = None
        entry = "<E><ID>C%d_%d</ID><SEQ>%s</SEQ></E>\\n"
        fields = ", ".join("it, %d, Pool[1 + mod(it*13 + %d, 500)..%d + k + mod(it*13 + %d, 500)]"
                           % (e, 7 * e, 10 + e, 7 * e) for e in range(1, CYCLE_ENTRIES + 1))
        return ("s := 0: for it from %d to %d do k := mod(it, %d): f := 'c' . k . '.db':\n"
                "  OpenWriting(f): printf('%s', %s): OpenWriting(previous): ReadDb(f):\n"
                "  a := AlignOneAll(Pool[1 + mod(it*29, 500)..12 + mod(it*29, 500)] . CreateString(1 + mod(it, 5), 'W')"
                " . Pool[1 + mod(it*31, 500)..8 + mod(it*31, 500)], DB, DM, 20):\n"
                "  s := s + sum(m[Sim], m = a): CL := [op(max(1, length(CL) - %d)..length(CL), CL), a]:\n"
                "  t := ReadRawFile(f): CT2 := [op(max(1, length(CT2) - %d)..length(CT2), CT2), t . t]\n"
                "od: lprint('CY', %d, s, length(CL), length(CT2)):\n"
                % (lo, lo + k - 1, CYCLE_FILES, entry * CYCLE_ENTRIES, fields, CYCLE_KEEP - 2, KEEP - 2, self.n))

    def burst(self):
        """Many distinct small databases, written and loaded in a loop."""
        k = self.rng.randint(5, 25)
        lo = self.bursts % BURST_FILES + 1
        hi = min(BURST_FILES, lo + k - 1)
        self.bursts += hi - lo + 1
        self.current = None
        return ("s := 0: for j from %d to %d do f := 'm' . j . '.db': OpenWriting(f):\n"
                "  for e to 3 do printf('<E><ID>M%%d_%%d</ID><SEQ>%%s</SEQ></E>\\n', j, e,\n"
                "    Pool[1 + mod(j*37 + e*11, 500)..12 + mod(j*37 + e*11, 500) + mod(j + e, 40)]) od:\n"
                "  OpenWriting(previous): ReadDb(f): s := s + DB[TotAA] od: lprint('B', %d, s):\n"
                % (lo, hi, self.n))

    def reload_burst(self):
        """Files of earlier bursts, unchanged: still loaded, or loaded again."""
        if self.bursts == 0:
            return self.burst()
        made = min(self.bursts, BURST_FILES)
        picks = [self.rng.randint(1, made) for _ in range(self.rng.randint(1, 8))]
        self.current = None
        return ("s := 0: for j in %s do ReadDb('m' . j . '.db'): s := s + DB[TotEntries] od:"
                " lprint('RB', %d, s):\n" % (picks, self.n))

    def load_big(self):
        return self.read(self.big)

    # --- the aligners -----------------------------------------------------

    def keep(self, what, slots, lst, tab):
        """Keeps `what` in a name, a list or a table, or not at all."""
        r = self.rng.random()
        if r < 0.3:
            return "%s%d := %s:\n" % (slots, self.rng.randint(1, SLOTS), what)
        if r < 0.6:
            return "%s := append(%s, %s): if length(%s) > %d then %s := %s[2..-1] fi:\n" % (
                lst, lst, what, lst, KEEP, lst, lst)
        if r < 0.85:
            return "%s[%d] := %s:\n" % (tab, self.n % KEYS, what)
        return ""

    def goal(self):
        return self.rng.choice([15, 20, 25, 40])

    def align_query(self, matrix="DM"):
        return (self.ready() +
                "a := AlignOneAll(%s, DB, %s, %d): lprint('A', %d, Brief(a)):\n"
                % (self.query(), matrix, self.goal(), self.n) + self.keep("a", "Q", "QL", "QT"))

    def align_query_callback(self):
        """Under a matrix whose Mapping is a procedure: one kept between
        calls (its letters' codes are kept with it), or a fresh one."""
        return self.align_query(self.rng.choice(["Dm", "Dt", "Fresh()"]))

    def align_entry(self):
        return (self.ready() +
                "k := 1 + mod(%d, DB[TotEntries]): b := AlignOneAll(k, DB, DM, %d):"
                " lprint('AE', %d, k, Brief(b)):\n" % (self.rng.randint(0, 50), self.goal(), self.n) +
                self.keep("b", "E", "EL", "ET"))

    def dynprog(self):
        """DynProgScore of two strings, or of two entries of DB, under a
        matrix with or without a procedure."""
        matrix = self.rng.choice(["DM", "Dm", "Dd", "Dt"])
        mode = self.rng.choice(["Local", "Global", "CFE", "Shake", "JustScore"])
        if self.rng.random() < 0.5:
            x, y, out = lit(self.piece(5, 40)), lit(self.piece(5, 40)), ""
        else:
            out = self.ready() + "k := 1 + mod(%d, DB[TotEntries]):\n" % self.rng.randint(0, 50)
            x, y = "Seqs(k)", "Seqs(1 + mod(k, DB[TotEntries]))"
        return out + "lprint('D', %d, traperror(DynProgScore(%s, %s, %s, %s))):\n" % (self.n, x, y, matrix, mode)

    def dynprog_strings_kept(self):
        """The aligned strings of an entry's match kept from an earlier load,
        read against the database loaded now (an error when it lies outside)."""
        if self.rng.random() < 0.5:
            src = "If(EL = [], [], EL[1 + mod(%d, length(EL))])" % self.rng.randint(0, 20)
        else:
            src = "If(assigned(E%d), E%d, [])" % ((self.rng.randint(1, SLOTS),) * 2)
        matrix = self.rng.choice(["DM", "Dd"])
        return ("c := %s: if c = [] then r := none else r := traperror(DynProgStrings(c[1], %s)) fi:"
                " lprint('DS', %d, r):\n" % (src, matrix, self.n))

    def dynprog_strings_alignment(self):
        x, y = lit(self.piece(6, 30)), lit(self.piece(6, 30))
        matrix = self.rng.choice(["DM", "Dd", "Dm"])
        return ("g := DynProgScore(%s, %s, %s, Global)[1]:"
                " lprint('DA', %d, DynProgStrings(Alignment(%s, %s, g, %s, 0, 0))):\n"
                % (x, y, matrix, self.n, x, y, matrix))

    # --- searches ---------------------------------------------------------

    def search(self):
        p = self.piece(2, 4)
        return self.ready() + ("r := [traperror(SearchSeqDb('%s'))]: if type(r[1], string) then lprint('S', %d, r)"
                               " else lprint('S', %d, sort([seq(DB[Pat, k], k = r[1][1])])) fi:\n"
                               % (p, self.n, self.n))

    def regex(self):
        a, b = self.rng.choice(AMINO), self.rng.choice(AMINO)
        tagged = "'<ID>([A-Z0-9_]+)</ID>[^<]*<SEQ>[A-Z]*%s[A-Z]*%s'" % (a, b)
        target, pattern = self.rng.choice([("DB[string]", tagged), ("TL[length(TL)]", tagged),
                                           ("Seqs(1)", "'%s([^%s]*)%s'" % (a, a, b))])
        guard = "TL <> []" if target.startswith("TL") else "true"
        return self.ready() + ("if %s then lprint('X', %d, MatchRegex(%s, %s)) else lprint('X', %d) fi:\n"
                               % (guard, self.n, pattern, target, self.n))

    # --- files and texts --------------------------------------------------

    def text_read(self):
        f = self.rng.choice(self.files + [self.big])
        return ("t := ReadRawFile('%s'): lprint('R', %d, length(t), HashString(t)):\n" % (f.name, self.n) +
                self.keep("t", "X", "TL", "TT"))

    def text_view(self):
        """A part of a text read from a file kept instead of the text: a
        view into it (the tag's contents, or a range), which holds the
        whole text while it is kept."""
        f = self.rng.choice(self.files + [self.big, self.big])
        part = self.rng.choice(["SearchTag(SEQ, t)", "SearchTag(ID, t)",
                                "t[%d..%d]" % (self.rng.randint(1, 40), self.rng.randint(41, 90))])
        return ("t := ReadRawFile('%s'): v := %s: lprint('V', %d, length(t), v):\n" % (f.name, part, self.n) +
                self.keep("v", "X", "TL", "TT"))

    def text_write(self):
        """A note written or appended to, and read back."""
        self.notes += 1
        name = "n%d.txt" % (self.notes % 5)
        lines = [self.piece(10, 70) for _ in range(self.rng.randint(1, 6))]
        body = "".join("printf('%%s %%d\\n', '%s', %d):\n" % (s, len(s)) for s in lines)
        opener = "OpenWriting" if self.rng.random() < 0.6 else "OpenAppending"
        return ("%s('%s'):\n%sOpenWriting(previous): t := ReadRawFile('%s'):"
                " lprint('N', %d, length(t), HashString(t)):\n" % (opener, name, body, name, self.n))

    def text_join(self):
        """Texts made and dropped between loads: joins, formatted texts,
        long texts."""
        r = self.rng.random()
        if r < 0.4:
            make = "u := sprintf('%%s-%%d-%%s', %s, %d, Pool[%d..%d]):" % (
                lit(self.piece(3, 30)), self.n, self.rng.randint(1, 100), self.rng.randint(100, POOL))
        elif r < 0.7:
            make = "u := Pool . Pool[%d..%d] . %s:" % (self.rng.randint(1, 300), self.rng.randint(300, POOL),
                                                     lit(self.piece(3, 20)))
        else:
            make = "u := CreateString(%d, '%s') . %s:" % (self.rng.randint(1, 3000), self.rng.choice(AMINO),
                                                        lit(self.piece(3, 20)))
        return ("%s lprint('J', %d, length(u), HashString(u)):\n" % (make, self.n) +
                self.keep("u", "X", "TL", "TT"))

    # --- values -----------------------------------------------------------

    def sort_zip(self):
        last = "QL[length(QL)]"
        r = self.rng.random()
        if r < 0.35:
            body = "sort([seq([m[Sim], m[Length1]], m = %s)], Ord)" % last
        elif r < 0.7:
            body = "sort([seq([m[Sim], m[Length1]], m = %s)], Key)" % last
        else:
            body = "zip(Zp([seq(m[Length1], m = %s)], %d))" % (last, self.rng.randint(1, 9))
        return "if QL <> [] then lprint('Z', %d, %s) else lprint('Z', %d) fi:\n" % (self.n, body, self.n)

    def tables(self):
        k = self.rng.randint(1, 40)
        return ("NT[%d] := NT[%d] + %d: CT[%d] := CT[%d] + 1: Sum := Sum + NT[%d] + CT[%d]:"
                " lprint('T', %d, NT[%d], CT[%d], Sum):\n" % (k, k, self.n, k, k, k, k, self.n, k, k))

    def callback_error(self):
        """An error raised inside a call-back, trapped outside the built-in."""
        pair = lambda: (lit(self.piece(5, 30)), lit(self.piece(5, 30)))  # noqa: E731
        which = self.rng.choice([
            lambda: self.ready() + ("Boom := true: r := [traperror(AlignOneAll(%s, DB, Fresh(), 20))]:"
                                    " if type(r[1], list) then r := Brief(r[1]) fi" % self.query()),
            lambda: "Boom := true: r := traperror(DynProgScore(%s, %s, Dm))" % pair(),
            lambda: "Boom := true: r := traperror(DynProgScore(%s, %s, Dd, Global))" % pair(),
            lambda: "Boom := true: r := traperror(sort([[3, 1], [1, 2], [2, 3]], Ord))",
            lambda: "Boom := true: r := traperror(sort([[3, 1], [1, 2], [2, 3]], Key))",
            lambda: "Boom := true: r := traperror(zip(Zp([1, 2, 3], 2)))",
        ])
        return "%s: Boom := false: lprint('C', %d, r):\n" % (which(), self.n)

    def drop(self):
        """Lets go of kept matches and texts."""
        r = self.rng.random()
        if r < 0.25:
            keep = self.rng.randint(1, KEEP // 2)
            return "".join("%s := [seq(%s[i], i = max(1, length(%s) - %d)..length(%s))]: " % (l, l, l, keep - 1, l)
                           for l in ("QL", "EL", "TL")) + "lprint('K', %d, length(QL), length(EL), length(TL)):\n" % self.n
        if r < 0.5:
            k = self.rng.randrange(KEYS)
            return "QT[%d] := 0: ET[%d] := 0: TT[%d] := 0: lprint('K', %d):\n" % (k, k, k, self.n)
        if r < 0.75:
            s = self.rng.randint(1, SLOTS)
            return "Q%d := 0: X%d := 0: lprint('K', %d):\n" % (s, s, self.n)
        return ("QL := [seq(QL[i], i = 2..length(QL))]: TL := [seq(TL[i], i = 2..length(TL))]:"
                " lprint('K', %d, length(QL), length(TL)):\n" % self.n)

    def collect(self):
        return "gc(): lprint('G', %d):\n" % self.n
