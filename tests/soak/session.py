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
that the marker reads old offsets against every new database.  Matches
are also built by hand (from offsets, and from structures whose Sequence
method gives a text), have their fields assigned (offsets far outside the
text among them: FAR_OFFSETS), are read by the aligners that take a
match, and DB is switched back to a database held in a name.

A session can be written thin (`loop_cap`): the same actions with the
loops of loads cut to a few turns.  The stress mode runs that one (see
soak.py): its collection at every statement end costs the same at every
turn of a loop."""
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
# The shell command of a probe after action %d: its interpreter is the
# shell's parent.
PROBE_COMMAND = "echo PROBE %d $(ls /proc/$PPID/fd | wc -l) $(grep VmRSS /proc/$PPID/status)"
# Entries a printf statement writes.
ENTRIES_PER_PRINTF = 6
# Characters of the pool that queries and entries are cut from.
POOL = 600
# Entries of the nucleotide database dna.db, cut from a pool of bases:
# GetAllMatches aligns runs of nucleotide letters, which the peptide texts
# hold only a few letters long.
DNA_ENTRIES = 6
DNA_POOL = 300
# Offsets a match is given by hand besides those into the text of DB:
# just before it, at and past its end, so far outside it that the text's
# address plus the offset falls below 0 or far above the store, and -8,
# which after the NUL bytes of a similarity 0 reads, to a scan for a
# text's end, as an address just below 2^64.
FAR_OFFSETS = ("-1", "-8", "-8", "-2^60", "-2^62", "2^62 - 512",
               "DB[TotChars] - 1", "DB[TotChars]", "DB[TotChars] + 1")
# Matches of similarity 0 (their Offset1 one of FAR_OFFSETS) that a sweep
# makes in a run after a new text, and the words after that text's
# characters at which it builds matches.
SWEEP_PLANTED = (50, 300)
SWEEP_WORDS = (200, 2000)
# Kept matches a sweep moves among those words by assignment (each one a
# statement: the stress mode collects at every one's end).
SWEEP_MOVED = (8, 40)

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
SeqOff := proc(k) local j; j := 1 + mod(k, DB[TotEntries]);
  DB[entry, j] + max(0, SearchString('<SEQ>', DB[string, DB[entry, j]+1..DB[entry, j+1]]) + 5) end:
View := proc(o, n) DB[string, o+1..min(o+n, DB[TotChars])] end:
Frag_Sequence := proc(f) op(1, f) end:
Hm := proc(m) [m[Sim], m[Offset1], m[Offset2], m[Length1], m[Length2]] end:
Cm := CreateDayMatrix([seq([seq(If(i = j, 2, -0.5), j = 1..64)], i = 1..64)], 100): Cm[Mapping] := CodonToCInt:
QL := []: EL := []: TL := []: DL := []: CL := []: CT2 := []: HL := []: FL := []: PT := []:
QT := table(): ET := table(): TT := table(): NT := table(0): CT := table(k -> 2*k): HT := table():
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

    def __init__(self, seed, actions, probe_every=PROBE_EVERY, loop_cap=None):
        self.rng = random.Random(seed)
        self.actions = actions
        self.probe_every = probe_every
        self.loop_cap = loop_cap  # most turns of a loop of loads (thin)
        self.pool = "".join(self.rng.choice(AMINO) for _ in range(POOL))
        self.bases = "".join(self.rng.choice("ACGT") for _ in range(DNA_POOL))
        self.files = [DbFile("r%d" % k) for k in range(ROTATING)]
        self.big = DbFile("big")
        self.current = None      # the DbFile that DB holds; None for another
        self.current_changed = False
        self.held = []           # what DL holds: (DbFile, the name it was loaded from)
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
            (3, self.hand_match),
            (3, self.assign_field),
            (2, self.total_align),
            (2, self.all_matches),
            (2, self.longest_rep),
            (2, self.switch_back),
            (2, self.sweep),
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
        return "gc():\ngc():\nCallSystem('%s'):\n" % (PROBE_COMMAND % self.n)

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
        out.append(self.dna_file())
        out.append(self.read(self.files[0]))
        return "".join(out)

    def dna_file(self):
        """dna.db: stretches of the pool of bases, a few bases changed."""
        entries = []
        for e in range(1, DNA_ENTRIES + 1):
            n = self.rng.randint(40, 120)
            a = self.rng.randrange(DNA_POOL - n)
            s = list(self.bases[a:a + n])
            for _ in range(self.rng.randint(0, n // 10)):
                s[self.rng.randrange(n)] = self.rng.choice("ACGT")
            entries.append(("N%d" % e, "".join(s)))
        return "OpenWriting('dna.db'):\n%sOpenWriting(previous):\n" % self.printf_entries(entries)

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
            self.held = (self.held + [(f, f.name)])[-4:]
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
        k = self.turns(self.rng.randint(10, 30))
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
        k = self.turns(self.rng.randint(5, 25))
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
        picks = [self.rng.randint(1, made) for _ in range(self.rng.randint(1, 8))][:self.turns(8)]
        self.current = None
        return ("s := 0: for j in %s do ReadDb('m' . j . '.db'): s := s + DB[TotEntries] od:"
                " lprint('RB', %d, s):\n" % (picks, self.n))

    def load_big(self):
        return self.read(self.big)

    def turns(self, k):
        """The turns of a loop of loads: k, at most loop_cap in a thin session."""
        return min(k, self.loop_cap) if self.loop_cap else k

    def switch_back(self):
        """DB assigned a database that DL holds, loaded some actions ago.  Its
        file, or its index file, may have changed since: the next operation
        that needs its text loads the file again (ReadDb gives back the
        record DB holds when nothing changed).  A record of a file that
        moved on to a new name is left in DL."""
        live = [j for j, (f, name) in enumerate(self.held) if name == f.name]
        if not live:
            return self.load()
        j = self.rng.choice(live)
        self.current, self.current_changed = self.held[j][0], True
        return "DB := DL[%d]: lprint('SW', %d, DB[TotEntries], DB[TotChars]):\n" % (j + 1, self.n)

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

    # --- matches by hand ---------------------------------------------------

    def sound_offset(self):
        """An offset into the text of DB: into an entry's sequence."""
        return "SeqOff(%d) + %d" % (self.rng.randint(0, 50), self.rng.randint(0, 6))

    def any_offset(self):
        return self.rng.choice(FAR_OFFSETS) if self.rng.random() < 0.5 else self.sound_offset()

    def kept_match(self):
        """A kept match whose offsets are measured in a database's text (so
        that what the aligners make of it is the same in every run): one
        built by hand, a repeat, or an entry's match; [] when there is
        none."""
        k = self.rng.randint(0, 20)
        return self.rng.choice([
            "If(HL = [], [], HL[1 + mod(%d, max(1, length(HL)))])" % k,
            "If(FL = [], [], FL[1 + mod(%d, max(1, length(FL)))])" % k,
            "If(EL = [], [], If(EL[1 + mod(%d, max(1, length(EL)))] = [], [], EL[1 + mod(%d, max(1, length(EL)))][1]))" % (k, k),
        ])

    def hand_match(self):
        """A Match built by hand from integer offsets into the text of DB, or
        from structures whose Sequence method gives a view into it (kept
        with the matches built by hand) or a new text (whose offset depends
        on where the text lies: kept with the query matches, never
        traced); or from offsets anywhere, which the constructor refuses
        or not as the bytes there decide (neither is traced)."""
        out = self.ready()
        sim, l1, l2 = self.rng.randint(10, 150), self.rng.randint(4, 30), self.rng.randint(4, 30)
        r = self.rng.random()
        if r < 0.25:
            return out + "traperror(Match(%d, %s, %s, %d, %d, 250)): lprint('H', %d):\n" % (
                sim, self.any_offset(), self.any_offset(), l1, l2, self.n)
        if r < 0.45:
            text = self.query()
            return (out + "h := Match(%d, Frag(View(%s, %d)), Frag(%s), %d, %d, 250):"
                    " lprint('H', %d, GetEntryNumber(h[Offset1]), h[Length1]):\n"
                    % (sim, self.sound_offset(), l1, text, l1, l2, self.n) + self.keep("[h]", "Q", "QL", "QT"))
        if r < 0.7:
            o1, o2 = "Frag(View(%s, %d))" % (self.sound_offset(), l1), "Frag(View(%s, %d))" % (self.sound_offset(), l2)
        else:
            o1, o2 = self.sound_offset(), self.sound_offset()
        return (out + "h := Match(%d, %s, %s, %d, %d, 250): lprint('H', %d, Hm(h), traperror(DynProgStrings(h, DM))):\n"
                % (sim, o1, o2, l1, l2, self.n) + self.keep("h", "H", "HL", "HT"))

    def assign_field(self):
        """A field of a kept match assigned in place (mostly an offset, often
        one of FAR_OFFSETS), and the match read by the aligner of its
        strings against the text of DB now."""
        field = self.rng.choice(["Offset1", "Offset1", "Offset2", "Offset2", "Sim", "Length1", "Length2"])
        if field.startswith("Offset"):
            value = self.any_offset()
        elif field == "Sim":
            value = self.rng.choice(["0", "0", "35.5", "120"])
        else:
            value = str(self.rng.choice([0, 5, 17, 40, -3]))
        return (self.ready() + "c := %s: if c = [] then c := Match(60, SeqOff(%d), SeqOff(%d), 12, 12, 250):"
                " HL := append(HL, c) fi: c[%s] := %s: lprint('AF', %d, Hm(c), traperror(DynProgStrings(c, DM))):\n"
                % (self.kept_match(), self.rng.randint(0, 50), self.rng.randint(0, 50), field, value, self.n))

    def total_align(self):
        """TotalAlign of a kept match: the two whole sequences around its
        offsets in the text of DB now (an error when they lie outside)."""
        return (self.ready() + "c := %s: if c = [] then r := none else r := traperror(TotalAlign(c, DM, %d)):"
                " if type(r, list) then EL := append(EL, r): if length(EL) > %d then EL := EL[2..-1] fi:"
                " r := Brief(r) fi fi: lprint('TA', %d, r):\n" % (self.kept_match(), self.goal(), KEEP, self.n))

    def all_matches(self):
        """The codon-level matches between the stretches of a match, read in
        dna.db, which DB holds meanwhile (then the database it held before
        again): a match into its runs of bases, or a kept one (whose
        offsets were measured in another text)."""
        if self.rng.random() < 0.6:
            match = "Match(0, SeqOff(%d) + %d, SeqOff(%d) + %d, 0, 0)" % (
                self.rng.randint(0, 20), self.rng.randint(0, 30), self.rng.randint(0, 20), self.rng.randint(0, 30))
        else:
            match = self.kept_match()
        goal = self.rng.choice(["-1", "-1", "15", "30"])
        return ("D0 := DB: ReadDb('dna.db'): c := %s: r := traperror(GetAllMatches(c, Cm, %s)): DB := D0:"
                " if type(r, list) then r := [length(r), seq([m[Sim], m[Length1]], m = r[1..min(3, length(r))])] fi:"
                " lprint('GA', %d, r):\n"
                % (match, goal, self.n))

    def longest_rep(self):
        """The longest repeat of the text of DB (which prints its length), or
        the repeats of at least some length; kept as matches."""
        if self.rng.random() < 0.5:
            return (self.ready() + "r := traperror(FindLongestRep(DB)): if type(r, Match) then"
                    " lprint('LR', %d, r[Length1], GetEntryNumber(r[Offset1]), GetEntryNumber(r[Offset2])):"
                    " FL := append(FL, r): if length(FL) > %d then FL := FL[2..-1] fi else lprint('LR', %d, r) fi:\n"
                    % (self.n, KEEP, self.n))
        return (self.ready() + "r := traperror(FindLongestRep(DB, %d, %d)): if type(r, list) then"
                " lprint('LR', %d, length(r), sum(m[Length1], m = r)):"
                " FL := [op(max(1, length(FL) - 3)..length(FL), FL), op(1..min(4, length(r)), r)] else lprint('LR', %d, r) fi:\n"
                % (self.rng.randint(12, 20), self.rng.randint(0, 3), self.n, self.n))

    def sweep(self):
        """The store swept for words that read as addresses near 2^64: a run
        of matches of similarity 0 whose Offset1 is one of FAR_OFFSETS
        (mostly -8) made just after a new text, then a match built at each
        word after that text's characters (the constructor looks every
        offset up) and kept matches moved there (the collector looks them
        up).  What is found depends on where objects lie: only the tag is
        traced.  The runs of matches are kept for the collector's later
        reads of other matches' offsets."""
        value = "-8" if self.rng.random() < 0.6 else self.rng.choice(FAR_OFFSETS)
        moved = self.rng.randint(*SWEEP_MOVED)
        words = self.rng.randint(*SWEEP_WORDS)
        return ("q := %s . 'W': d := disassemble(Match(0, 0, 0)): d[2] := %s: T := [seq(assemble(d), i = 1..%d)]:\n"
                "b := Match(Frag(q), Frag(q))[Offset1]: P := [seq(traperror(Match(0, b + 8*i, 0)), i = 1..%d)]:\n"
                "PL := [seq(assemble(d), i = 1..%d)]: for i to %d do PL[i][Offset2] := b + 8*(i + %d) od: gc():\n"
                "PT := [op(max(1, length(PT) - 2)..length(PT), PT), T]: lprint('PB', %d):\n"
                % (self.query(), value, self.rng.randint(*SWEEP_PLANTED), words, moved, moved,
                   self.rng.randint(0, words), self.n))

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
