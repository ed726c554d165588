// parser.cpp: the grammar of the language, parsed by recursive descent.
//
// The language is defined by an LALR(1) grammar (the productions are named
// in the comments below); this parser accepts exactly that language,
// builds the same trees, and behaves as the table-driven parser of that
// grammar would in everything a user can see:
//   - a syntax error is found at the same token (the first one that cannot
//     continue the statement), and is reported only when three tokens have
//     been shifted since the last error;
//   - the tree-building actions that can fail (a product or quotient of
//     numbers, division by zero, a bad parameter, a repeated loop clause)
//     run only when the look-ahead token is one on which the table-driven
//     parser reduces the rule, so a bad token after them gives "syntax
//     error" rather than their message, and vice versa;
//   - the parser's stack is counted as that parser counts it, so a
//     statement too deeply nested is given up at the same point ("yacc
//     stack overflow" above 5000 entries);
//   - nothing is read after a statement's terminator or after quit.
// Error recovery drops the statement in error: tokens are discarded up to
// a terminator (or the end of the input), and parsing goes on after it.
#include "core/All.h"
#include "reader/lexer.h"
#include "reader/parser.h"
#include "reader/tokens.h"
#include <vector>

ALGEB parsestat;
int prtflag = 1;

namespace {

constexpr int YYEMPTY = -1;
constexpr INT YYSTACKSIZE = 5000;

// Jump codes private to the parser (they never leave yyparse).
constexpr int SyntaxErrorJump = -101;
constexpr int OverflowJump = -102;

int tok = YYEMPTY;  // the look-ahead token, or YYEMPTY
ALGEB tokval;       // its value
int yyerrflag;      // tokens still to shift before errors are reported again
INT entries;        // entries on the table-driven parser's stack

// Elements of sequences under construction (expression sequences, sums,
// statement sequences, ...), each construct using the part above the base
// it started from.  No collection runs while a statement is parsed, so the
// objects here need no protection.
std::vector<ALGEB> scratch;

// ---------------------------------------------------------------------------
// Token sets, one bit per token number from 257 on.
constexpr UINT bit(int t) { return UINT(1) << (t - 256); }
inline bool in(UINT set, int t) { return t > 256 && t <= VERTBARSY && (set & bit(t)) != 0; }

// The look-ahead tokens on which a product, quotient or intersection is
// reduced, in expressions and in declarations.
constexpr UINT LA_PROD = bit(ANDSY) | bit(ASSIGNSY) | bit(BY) | bit(DO) | bit(ELIF) |
                         bit(ELLIPSIS) | bit(ELSE) | bit(END) | bit(FI) | bit(FROM) | bit(OD) |
                         bit(ORSY) | bit(PRODUCTSY) | bit(RELOP) | bit(SUMSY) | bit(THEN) |
                         bit(TO) | bit(WHILE) | bit(COLONSY) | bit(COMMASY) | bit(DIVIDESY) |
                         bit(DOTSY) | bit(EQSY) | bit(GREATSY) | bit(LESSTSY) | bit(MINUSSY) |
                         bit(PLUSSY) | bit(PRODSY) | bit(RBRACESY) | bit(RBRACKSY) |
                         bit(RPARSY) | bit(SEMICSY) | bit(VERTBARSY);
constexpr UINT LA_DPROD = bit(ANDSY) | bit(ELLIPSIS) | bit(ORSY) | bit(PRODUCTSY) | bit(RELOP) |
                          bit(SUMSY) | bit(COLONSY) | bit(COMMASY) | bit(DIVIDESY) | bit(DOTSY) |
                          bit(EQSY) | bit(GREATSY) | bit(LESSTSY) | bit(MINUSSY) | bit(PLUSSY) |
                          bit(PRODSY) | bit(RPARSY) | bit(SEMICSY) | bit(VERTBARSY);
// After a parameter declaration, and after a loop clause.
constexpr UINT LA_PARAM = bit(COMMASY) | bit(RPARSY) | bit(SEMICSY);
constexpr UINT LA_CLAUSE = bit(FROM) | bit(BY) | bit(TO) | bit(WHILE) | bit(DO);
// What may follow an empty statement at the top and inside a sequence.
constexpr UINT TERMS = bit(SEMICSY) | bit(COLONSY);
constexpr UINT SEQ_END = TERMS | bit(OD) | bit(FI) | bit(ELIF) | bit(ELSE) | bit(END);
// Tokens that start an expression (an element of an expression sequence).
constexpr UINT PRIMARY_START = bit(SYMBOL) | bit(SUMSY) | bit(PRODUCTSY) | bit(TEXTSY) |
                               bit(NATURAL) | bit(LPARSY) | bit(VERTBARSY) | bit(LBRACESY) |
                               bit(LBRACKSY) | bit(PROCSY) | bit(MODULESY);
constexpr UINT ELEM_START = PRIMARY_START | bit(NOTSY) | bit(PLUSSY) | bit(MINUSSY);

// ---------------------------------------------------------------------------
// Tokens and the stack count

int peek() {
    if (tok == YYEMPTY) {
        tok = yylex();
        tokval = yylval;
    }
    return tok;
}

[[noreturn]] void overflow() {
    yyerror("yacc stack overflow");
    throw VorlanJump{OverflowJump};
}

// One more entry on the stack: a shifted token, or the left-hand side of an
// empty rule.
void push() {
    if (entries >= YYSTACKSIZE) overflow();
    entries++;
}

// The machine stack: a statement nesting deeply inside a deep evaluation
// (a text parsed by a procedure deep in recursion) is given up like one
// that fills the parser's stack, before the machine stack runs out.
void check_stack() {
    if (StackBottom == nullptr) return;
    char here;
    INT used = StackSign * I(&here - StackBottom);
    if (used + 940090 > StackSize) overflow();
}

// A rule of n >= 1 symbols replaces them by its left-hand side.
inline void reduce(int n) { entries -= n - 1; }

// Shifts the look-ahead token and returns its value.
ALGEB shift() {
    peek();
    push();
    tok = YYEMPTY;
    if (yyerrflag > 0) yyerrflag--;
    return tokval;
}

[[noreturn]] void syntax_error() {
    if (yyerrflag == 0) yyerror("syntax error");
    throw VorlanJump{SyntaxErrorJump};
}

// Errors found by the tree-building actions are always reported.
[[noreturn]] void semantic_error(const char *message) {
    yyerror(message);
    throw VorlanJump{SyntaxErrorJump};
}

ALGEB expect(int t) {
    if (peek() != t) syntax_error();
    return shift();
}

// term -> SEMICSY | COLONSY
void term() {
    int t = peek();
    if (t != SEMICSY && t != COLONSY) syntax_error();
    shift();
    prtflag = t == SEMICSY;
}

// ---------------------------------------------------------------------------
// Building objects from the scratch stack

inline size_t mark() { return scratch.size(); }

ALGEB build(UINT id, size_t base, INT extra = 0, ALGEB first = nullptr) {
    INT n = INT(scratch.size() - base);
    ALGEB r = Newl1(n + 1 + extra, id);
    INT k = 1;
    if (extra) r[k++] = I(first);
    for (INT i = 0; i < n; i++) r[k++] = I(scratch[base + size_t(i)]);
    scratch.resize(base);
    return r;
}

// Pushes the elements of an EXPSEQ (the first element of a sequence that
// is itself a sequence is spliced: "b appended when a is already an
// EXPSEQ"), or the object itself.
void push_spliced(ALGEB e, UINT id) {
    if (!IMMINT(e) && ID2(e) == id)
        for (INT i = 1; i < LENGTH2(e); i++) scratch.push_back(A(e[i]));
    else
        scratch.push_back(e);
}

bool is(ALGEB x, UINT id) { return !IMMINT(x) && ID2(x) == id; }

// ---------------------------------------------------------------------------
// Expressions.  Each level takes an optional first operand that has been
// parsed already (a primary at the start of an element, which turned out
// not to begin an arrow procedure); D selects the declaration forms (the
// operands of a parameter declaration).

template <bool D> ALGEB disj(ALGEB first);
template <bool D> ALGEB sum(ALGEB first);
ALGEB exprseq();
size_t exprseq_items(int *count);
ALGEB elem();
ALGEB statement(UINT follow);
ALGEB statseq();
ALGEB ifstat();
ALGEB proc();
ALGEB module();
template <bool D> ALGEB primary_full(bool *issel = nullptr);

// Elements of an optional expression sequence before `close`, left on the
// scratch stack (optexprseq -> exprseq | empty).
size_t optexprseq_items(int close) {
    if (peek() == close) {
        push();
        return mark();
    }
    int count;
    return exprseq_items(&count);
}

// The calls and indexings that follow a primary (primary -> primary
// LPARSY optexprseq RPARSY | primary LBRACKSY exprseq RBRACKSY, and the
// same for dprimary).  A call makes a selection; only a selection can be indexed.
// *issel tells whether the result is a selection.
ALGEB selections(ALGEB v, bool sel, bool *issel = nullptr) {
    for (;;) {
        int t = peek();
        if (t == LPARSY) {
            shift();
            size_t base = optexprseq_items(RPARSY);
            expect(RPARSY);
            reduce(4);
            v = build(FUNCTION, base, 1, v);
            sel = true;
        } else if (t == LBRACKSY && sel) {
            shift();
            size_t base = optexprseq_items(RBRACKSY);
            expect(RBRACKSY);
            reduce(4);
            INT n = INT(scratch.size() - base);
            if (n == 0) continue;  // a[] is a
            if (is(v, TABLEREF)) {
                INT l = LENGTH2(v);
                ALGEB r = Newl1(l + n, TABLEREF);
                for (INT i = 1; i < l; i++) r[i] = v[i];
                for (INT i = 0; i < n; i++) r[l + i] = I(scratch[base + size_t(i)]);
                scratch.resize(base);
                v = r;
            } else {
                v = build(TABLEREF, base, 1, v);
            }
        } else {
            if (issel) *issel = sel;
            return v;
        }
    }
}

// Sequence of declarations (declseq -> declseq COMMASY decl | decl), as one value.
ALGEB decl();
ALGEB declseq() {
    size_t base = mark();
    ALGEB d = decl();
    if (peek() != COMMASY) return d;
    push_spliced(d, EXPSEQ);
    while (peek() == COMMASY) {
        shift();
        scratch.push_back(decl());
        reduce(3);
    }
    return build(EXPSEQ, base);
}

// A set or list literal; an expression's empty braces or brackets are the
// shared empty set or list, a declaration's always a new one.
template <bool D> ALGEB literal(UINT id, int close) {
    shift();
    size_t base = optexprseq_items(close);
    expect(close);
    reduce(3);
    if (!D && scratch.size() == base) return id == SET ? EmptySet : EmptyList;
    ALGEB s = scratch.size() == base ? null : build(EXPSEQ, base);
    return New2(id, s);
}

// primary (a name, number, string, ditto, parenthesized sequence, list,
// set, procedure or module, call or selection) and dprimary (its
// declaration form), with the selections that follow.
template <bool D> ALGEB primary_full(bool *issel) {
    check_stack();
    int t = peek();
    ALGEB v;
    bool sel = false;
    switch (t) {
    case SYMBOL:
    case SUMSY:
    case PRODUCTSY:
        v = shift();
        sel = true;
        break;
    case TEXTSY:
    case NATURAL:
        v = shift();
        break;
    case LPARSY:
        shift();
        v = D ? declseq() : exprseq();
        expect(RPARSY);
        reduce(3);
        break;
    case VERTBARSY:
        shift();
        v = sum<D>(nullptr);
        expect(VERTBARSY);
        reduce(3);
        v = New3(FUNCTION, ininame[ININabs], v);
        break;
    case LBRACESY:
        v = literal<D>(SET, RBRACESY);
        break;
    case LBRACKSY:
        v = literal<D>(LIST, RBRACKSY);
        break;
    case PROCSY:
        if (D) syntax_error();
        v = proc();
        break;
    case MODULESY:
        if (D) syntax_error();
        v = module();
        break;
    default:
        syntax_error();
    }
    return selections(v, sel, issel);
}

// postfix -> postfix EXCLSY | primary (and the declaration form)
template <bool D> ALGEB postfix(ALGEB first) {
    ALGEB v = first ? first : primary_full<D>();
    while (peek() == EXCLSY) {
        shift();
        reduce(2);
        v = New3(FUNCTION, ininame[ININfactorial], v);
    }
    return v;
}

// powerterm -> postfix POWSY postfix | postfix (and the declaration form)
template <bool D> ALGEB powerterm(ALGEB first) {
    ALGEB a = postfix<D>(first);
    if (peek() != POWSY) return a;
    shift();
    ALGEB b = postfix<D>(nullptr);
    reduce(3);
    return New3(POWER, a, b);
}

// prod -> prod (PRODSY | DIVIDESY | PRODUCTSY) powerterm | powerterm
// (and the declaration form)
template <bool D> ALGEB prod(ALGEB first) {
    ALGEB a = powerterm<D>(first);
    for (;;) {
        int op = peek();
        if (op != PRODSY && op != DIVIDESY && op != PRODUCTSY) return a;
        ALGEB opname = shift();
        ALGEB b = powerterm<D>(nullptr);
        if (!in(D ? LA_DPROD : LA_PROD, peek())) syntax_error();
        reduce(3);
        if (op == PRODSY) {
            a = NewProd(a, b);
        } else if (op == DIVIDESY) {
            if (numeric(b) && DBL(b) == 0.0) semantic_error("division by zero");
            if (numeric(a) && numeric(b))
                a = NewNumber(DBL(a) / DBL(b));
            else
                a = NewProd(a, New3(POWER, b, consm1));
        } else {
            a = New4(FUNCTION, opname, a, b);
        }
    }
}

// sum -> sum (PLUSSY | MINUSSY | SUMSY) prod | (PLUSSY | MINUSSY) prod | prod
// (and the declaration form): one flat SUM for a chain of "+" and "-"; a
// leading sign applies to the first product.
template <bool D> ALGEB sum(ALGEB first) {
    ALGEB a;
    int t = first ? 0 : peek();
    if (t == PLUSSY || t == MINUSSY) {
        shift();
        ALGEB x = prod<D>(nullptr);
        reduce(2);
        a = t == MINUSSY ? NewProd(consm1, x) : x;
    } else {
        a = prod<D>(first);
    }
    size_t base = mark();
    bool building = false;  // scratch[base..] holds the terms of a SUM
    for (;;) {
        int op = peek();
        if (op != PLUSSY && op != MINUSSY && op != SUMSY) break;
        ALGEB opname = shift();
        ALGEB b = prod<D>(nullptr);
        reduce(3);
        if (op == SUMSY) {
            if (building) {
                a = build(SUM, base);
                building = false;
            }
            a = New4(FUNCTION, opname, a, b);
        } else {
            if (!building) {
                push_spliced(a, SUM);
                building = true;
            }
            scratch.push_back(op == MINUSSY ? NewProd(consm1, b) : b);
        }
    }
    return building ? build(SUM, base) : a;
}

// rng -> sum ELLIPSIS sum | sum (and the declaration form)
template <bool D> ALGEB rng(ALGEB first) {
    ALGEB a = sum<D>(first);
    if (peek() != ELLIPSIS) return a;
    shift();
    ALGEB b = sum<D>(nullptr);
    reduce(3);
    return New3(RANGE, a, b);
}

// cat -> cat DOTSY rng | rng (and the declaration form)
template <bool D> ALGEB cat(ALGEB first) {
    ALGEB a = rng<D>(first);
    while (peek() == DOTSY) {
        shift();
        ALGEB b = rng<D>(nullptr);
        reduce(3);
        a = New3(CATENATE, a, b);
    }
    return a;
}

// rel -> cat (RELOP | LESSTSY | GREATSY | EQSY) cat | cat (and the
// declaration form): at most one relation
template <bool D> ALGEB rel(ALGEB first) {
    ALGEB a = cat<D>(first);
    int t = peek();
    if (t != RELOP && t != LESSTSY && t != GREATSY && t != EQSY) return a;
    ALGEB kind = shift();
    ALGEB b = cat<D>(nullptr);
    reduce(3);
    switch (t) {
    case RELOP:
        if (I(kind) == RELOP_GE) return New3(LESSEQ, b, a);
        return New3(U(kind), a, b);
    case LESSTSY:
        return New3(LESSTHAN, a, b);
    case GREATSY:
        return New3(LESSTHAN, b, a);
    default:
        return New3(EQUATION, a, b);
    }
}

// neg -> NOTSY neg | rel (and the declaration form)
template <bool D> ALGEB neg(ALGEB first) {
    if (first || peek() != NOTSY) return rel<D>(first);
    check_stack();
    shift();
    ALGEB a = neg<D>(nullptr);
    reduce(2);
    return New2(NOT, a);
}

// conj -> conj ANDSY neg | neg; disj -> disj ORSY conj | conj (and the
// declaration forms)
template <bool D> ALGEB conj(ALGEB first) {
    ALGEB a = neg<D>(first);
    while (peek() == ANDSY) {
        shift();
        ALGEB b = neg<D>(nullptr);
        reduce(3);
        a = New3(AND, a, b);
    }
    return a;
}

template <bool D> ALGEB disj(ALGEB first) {
    ALGEB a = conj<D>(first);
    while (peek() == ORSY) {
        shift();
        ALGEB b = conj<D>(nullptr);
        reduce(3);
        a = New3(OR, a, b);
    }
    return a;
}

// decl -> ddisj COLONSY ddisj | ddisj
ALGEB decl() {
    ALGEB a = disj<true>(nullptr);
    if (peek() != COLONSY) return a;
    shift();
    ALGEB b = disj<true>(nullptr);
    reduce(3);
    return New3(COLON, a, b);
}

// The arrow procedure (elem -> arrowparams OPERSY arrowbody), the OPERSY being the
// look-ahead.
ALGEB arrow(ALGEB params) {
    shift();
    ALGEB body = peek() == IFSY ? ifstat() : elem();
    reduce(3);
    if (!is(params, EXPSEQ)) params = New2(EXPSEQ, params);
    return New7(PROC, params, New3(EXPSEQ, New1(EXPSEQ), null),
                New3(EXPSEQ, ininame[ININoperator], ininame[ININarrow]), null, null, body);
}

// elem -> arrowparams OPERSY arrowbody | disj, where arrowparams is a name
// or a parenthesized name sequence and arrowbody an element or an if
// statement
ALGEB elem() {
    int t = peek();
    ALGEB p;
    if (t == LPARSY) {
        shift();
        if (peek() == RPARSY) {  // () -> body
            shift();
            reduce(2);
            if (peek() != OPERSY) syntax_error();
            return arrow(null);
        }
        p = exprseq();
        expect(RPARSY);
        reduce(3);
        p = selections(p, false);
    } else if (in(PRIMARY_START, t)) {
        p = primary_full<false>();
    } else {
        return disj<false>(nullptr);
    }
    if (peek() == OPERSY) return arrow(p);
    return disj<false>(p);
}

// exprseq -> exprseq COMMASY elem | elem: the elements go
// onto the scratch stack, the first one spliced when it is a sequence.
size_t exprseq_items(int *count) {
    size_t base = mark();
    push_spliced(elem(), EXPSEQ);
    int n = 1;
    while (peek() == COMMASY) {
        shift();
        scratch.push_back(elem());
        reduce(3);
        n++;
    }
    *count = n;
    return base;
}

// The value of an expression sequence: its element when there is one,
// else an EXPSEQ.
ALGEB exprseq() {
    size_t base = mark();
    ALGEB e = elem();
    if (peek() != COMMASY) return e;
    push_spliced(e, EXPSEQ);
    while (peek() == COMMASY) {
        shift();
        scratch.push_back(elem());
        reduce(3);
    }
    return build(EXPSEQ, base);
}

// ---------------------------------------------------------------------------
// Statements

// statitem -> statement | QUIT
ALGEB statitem() {
    if (peek() == QUIT) {
        shift();
        return New1(STOP);
    }
    return statement(SEQ_END);
}

// statseq -> statseq term statitem | statitem
ALGEB statseq() {
    ALGEB a = statitem();
    size_t base = mark();
    bool building = false;
    for (;;) {
        int t = peek();
        if (t != SEMICSY && t != COLONSY) break;
        term();
        ALGEB s = statitem();
        reduce(3);
        if (ISNULL(s)) continue;
        if (!building) {
            push_spliced(a, STATSEQ);
            building = true;
        }
        scratch.push_back(s);
    }
    return building ? build(STATSEQ, base) : a;
}

// ifstat -> ifhead FI | ifhead ELSE statseq FI, where ifhead is IFSY
// exprseq THEN statseq followed by any ELIF exprseq THEN statseq parts
ALGEB ifstat() {
    size_t base = mark();
    shift();
    scratch.push_back(exprseq());
    expect(THEN);
    scratch.push_back(statseq());
    reduce(4);
    for (;;) {
        int t = peek();
        if (t == ELIF) {
            shift();
            scratch.push_back(exprseq());
            expect(THEN);
            scratch.push_back(statseq());
            reduce(5);
        } else if (t == ELSE) {
            shift();
            scratch.push_back(statseq());
            expect(FI);
            reduce(4);
            break;
        } else if (t == FI) {
            shift();
            reduce(2);
            break;
        } else {
            syntax_error();
        }
    }
    return build(IF, base);
}

// The loops: forhead INSY exprseq [WHILE exprseq] DO statseq OD, or
// forhead followed by FROM, BY, TO and WHILE clauses (each with an
// exprseq, in any order, each at most once) and DO statseq OD; forhead is
// FORSY selection or empty.
ALGEB loop() {
    ALGEB var = null;
    if (peek() == FORSY) {
        shift();
        // The loop variable is a selection: a name, a call or an indexing.
        bool sel;
        var = primary_full<false>(&sel);
        if (!sel || !in(LA_CLAUSE | bit(INSY), peek())) syntax_error();
        reduce(2);
    } else {
        push();
    }
    if (peek() == INSY) {
        shift();
        ALGEB seq = exprseq();
        ALGEB cond = ininame[ININtrue];
        if (peek() == WHILE) {
            shift();
            cond = exprseq();
            reduce(2);
        } else if (peek() == DO) {
            push();
        } else {
            syntax_error();
        }
        expect(DO);
        ALGEB body = statseq();
        expect(OD);
        reduce(7);
        return New5(FOR, var, seq, cond, body);
    }
    static const char *const repeated[4] = {"repeated from part", "repeated by part",
                                            "repeated to part", "repeated while part"};
    ALGEB part[4] = {nullptr, nullptr, nullptr, nullptr};  // from, by, to, while
    push();
    for (;;) {
        int t = peek();
        int k = t == FROM ? 0 : t == BY ? 1 : t == TO ? 2 : t == WHILE ? 3 : -1;
        if (k < 0) break;
        shift();
        ALGEB v = exprseq();
        if (!in(LA_CLAUSE, peek())) syntax_error();
        reduce(3);
        if (part[k] != nullptr) semantic_error(repeated[k]);
        part[k] = v;
    }
    expect(DO);
    ALGEB body = statseq();
    expect(OD);
    reduce(5);
    return New7(FOR, var, part[0] ? part[0] : cons1, part[1] ? part[1] : cons1,
                part[2] ? part[2] : null, part[3] ? part[3] : ininame[ININtrue], body);
}

// statement: an expression sequence, an assignment, an if statement, a
// loop or nothing; `follow` are the tokens after which a statement
// may be empty.
ALGEB statement(UINT follow) {
    check_stack();
    int t = peek();
    switch (t) {
    case FORSY:
    case DO:
    case FROM:
    case BY:
    case TO:
    case WHILE:
    case INSY:
        return loop();
    case IFSY:
        return ifstat();
    default:
        break;
    }
    if (!in(ELEM_START, t)) {
        if (!in(follow, t)) syntax_error();
        push();
        return null;
    }
    ALGEB a = exprseq();
    if (peek() != ASSIGNSY) return a;
    size_t base = mark();
    scratch.push_back(a);
    while (peek() == ASSIGNSY) {
        shift();
        scratch.push_back(exprseq());
        reduce(3);
    }
    return build(ASSIGN, base);
}

// ---------------------------------------------------------------------------
// Procedures and modules: PROCSY (params) [OPERSY rettype] body END, the
// body's declarations (local, global, options, description, external)
// before its statements; MODULESY likewise.

// namelist -> namelist COMMASY SYMBOL | SYMBOL
ALGEB namelist() {
    size_t base = mark();
    scratch.push_back(expect(SYMBOL));
    while (peek() == COMMASY) {
        shift();
        scratch.push_back(expect(SYMBOL));
        reduce(3);
    }
    return build(EXPSEQ, base);
}

// localdecl, globaldecl, optionsdecl: keyword namelist term
ALGEB declaration() {
    shift();
    ALGEB names = namelist();
    term();
    reduce(3);
    return names;
}

// decls: EXPSEQ(locals, globals)
ALGEB decls() {
    int t = peek();
    ALGEB locals = nullptr, globals = null;
    if (t == LOCALSY) {
        locals = declaration();
        t = peek();
        if (t == GLOBALSY || t == EXTERNALSY) {
            globals = declaration();
            reduce(2);
        }
    } else if (t == GLOBALSY || t == EXTERNALSY) {
        globals = declaration();
        if (peek() == LOCALSY) {
            locals = declaration();
            reduce(2);
        }
    } else {
        push();
    }
    return New3(EXPSEQ, locals ? locals : New1(EXPSEQ), globals);
}

// The options, the description, the body and END of a procedure or module.
struct ProcTail {
    ALGEB options, descr, body;
};
ProcTail proctail() {
    ProcTail r;
    r.options = null;
    if (peek() == OPTIONSY)
        r.options = declaration();
    else
        push();
    r.descr = null;
    if (peek() == DESCRSY) {
        shift();
        int t = peek();
        if (t != SYMBOL && t != TEXTSY) syntax_error();
        r.descr = shift();
        term();
        reduce(3);
    } else {
        push();
    }
    r.body = statseq();
    expect(END);
    return r;
}

// A parameter must be a name or name:type.
void check_param(ALGEB d) {
    if (!in(LA_PARAM, peek())) syntax_error();
    if (is(d, NAME)) return;
    if (is(d, COLON) && is(A(d[1]), NAME)) return;
    semantic_error("parameter is not a symbol or symbol:type");
}

// optparams -> declseq | empty, as an EXPSEQ (or null)
ALGEB optparams() {
    if (peek() == RPARSY) {
        push();
        return null;
    }
    ALGEB d = declseq();
    return is(d, EXPSEQ) ? d : New2(EXPSEQ, d);
}

ALGEB proc() {
    shift();
    expect(LPARSY);
    // params -> declseq | declseq SEMICSY declseq | empty; `opt` set when
    // there is a ";" part.
    ALGEB params = null, opt = nullptr;
    int t = peek();
    if (t == RPARSY) {
        push();
    } else if (t == SEMICSY) {
        shift();
        opt = optparams();
        reduce(2);
    } else {
        size_t base = mark();
        ALGEB d = decl();
        check_param(d);
        scratch.push_back(d);
        while (peek() == COMMASY) {
            shift();
            d = decl();
            check_param(d);
            scratch.push_back(d);
            reduce(3);
        }
        params = build(EXPSEQ, base);
        if (peek() == SEMICSY) {
            shift();
            opt = optparams();
            reduce(3);
        }
    }
    expect(RPARSY);
    // rettype -> OPERSY disj | empty
    ALGEB rettype = null;
    if (peek() == OPERSY) {
        shift();
        rettype = disj<false>(nullptr);
        term();
        reduce(3);
    } else {
        push();
    }
    ALGEB d = decls();
    ProcTail tail = proctail();
    reduce(10);
    if (opt) return New8(PROC, params, d, tail.options, tail.descr, rettype, tail.body, opt);
    return New7(PROC, params, d, tail.options, tail.descr, rettype, tail.body);
}

ALGEB module() {
    shift();
    ALGEB d = decls();
    ProcTail tail = proctail();
    reduce(6);
    return New7(PROC, ModuleNull, d, tail.options, tail.descr, null, tail.body);
}

}  // namespace

// ---------------------------------------------------------------------------
// One statement: statement term, QUIT, the end of the input, or an error
// recovered up to the next terminator.
int yyparse() {
    tok = YYEMPTY;
    yyerrflag = 0;
    scratch.clear();
    entries = 1;  // the initial state
    try {
        push();  // prefix -> empty
        for (;;) {
            bool failed = false;
            try {
                int t = peek();
                if (t == EOFSY) {  // the end of the input
                    shift();
                    parsestat = New2(CONTROL, cons1);
                    return 0;
                }
                if (t == QUIT) {  // quit: no terminator is read
                    shift();
                    parsestat = New1(STOP);
                    return 0;
                }
                ALGEB s = statement(TERMS);
                term();
                parsestat = s;  // statement term
                return 0;
            } catch (const VorlanJump &j) {
                if (j.code != SyntaxErrorJump) throw;
                failed = true;
            }
            if (!failed) continue;
            // Recovery (prefix -> prefix error term): back to the statement prefix, shift the
            // error token, discard tokens up to a terminator or the end.
            scratch.clear();
            entries = 2;
            push();
            yyerrflag = 3;
            for (;;) {
                int t = peek();
                if (t == SEMICSY || t == COLONSY) {
                    term();
                    reduce(3);
                    yyerrflag = 0;  // recovery complete: errors are reported again
                    break;
                }
                if (t == EOFSY) {
                    shift();
                    parsestat = New2(CONTROL, cons1);
                    return 0;
                }
                if (t == 0) return 1;  // the end of the token stream
                tok = YYEMPTY;
            }
        }
    } catch (const VorlanJump &j) {
        if (j.code != OverflowJump) throw;
        tok = YYEMPTY;
        scratch.clear();
        return 1;
    }
}
