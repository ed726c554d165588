// dmsel.cpp: the fields of a Dayhoff matrix seen from the language.
// DM[FixedDel], DM[Sim], DM[Sim, 'A', 'R'] read; the gap costs, the stop
// score, the Mapping procedure, the type and single scores are assigned,
// every number rounded to the matrix's exact grid.  Assigning a DelCost
// procedure tabulates its costs for gaps of 1 to 1000 positions.
#include "core/All.h"
#include "align/matrices/daymatrix.h"
#include <cfloat>
#include <initializer_list>
#include <cstring>

static inline bool isempty(ALGEB x) { return x == 0 || ISNULL(x); }

// A procedure, or a name whose value is one (the ditto names read the
// current frame).
static bool isprocvalue(ALGEB v) {
    if (isobj(v, NAME)) v = valuenv(v);
    return isobj(v, PROC);
}

// The 20 x 20 amino-acid part of a matrix built from 20 x 20 data is what
// the language sees when no Mapping is set.
static bool hidesX(const DayMatrix *dm) { return dm->dim == 21 && dm->Mapping == 0; }

// An index of the form Sim, i, j: 1-based integers, or characters.
static INT scoreindex(ALGEB d, ALGEB x) {
    INT k;
    if (IMMINT(x)) {
        k = IMMVAL(x) - 1;
    } else if (isobj(x, NAME)) {
        k = MapSymbol(*(const char *)(x + 2), d);
    } else if (isobj(x, TEXT)) {
        k = MapSymbol(STR(x)->length > 0 ? STR(x)->t[0] : 0, d);
    } else {
        userror2(x, "is an invalid index for a Dayhoff matrix");
    }
    if (k < 0 || k >= DMP(d)->dim) userror2(x, "is out of range for indexing a Dayhoff matrix");
    return k;
}

// Tabulates the costs of gaps of 1 .. 1000 positions under the procedure p
// and makes it the matrix's gap cost.  Nothing changes when a cost fails
// its checks.
static void AssignDelCost(ALGEB d, ALGEB p) {
    // The procedure runs statements, and collections with them.
    updategen(d);
    updategen(p);
    ALGEB D = Newl1(DMDELCOSTS + 1, LISTNUM);
    ALGEB pam = NewNumber(DMP(d)->PamNumber);
    for (INT k = 1; k <= DMDELCOSTS; k++) {
        double *c = LISTNUMD(D);
        ALGEB r = eval(New4(FUNCTION, p, IMM(k), pam));
        if (!numeric(r)) userror2(r, "procedure DelCost did not return a numerical indel penalty");
        double v = DBL(r);
        if (!(v < 0)) userror2(r, "procedure DelCost did not return a negative indel penalty");
        if (k >= 2 && v > c[k - 2]) userror2(r, "DelCost produces non monotonic decreasing values");
        if (k >= 3 && c[k - 3] - 2 * c[k - 2] + v < 0)
            userror2(r, "DelCost has a negataive second derivative");
        c[k - 1] = RoundDM(v, DMP(d));
    }
    DayMatrix *dm = DMP(d);
    dm->DelCostArray = D;
    dm->IncDel = dm->FixedDel = 0;
    dm->DelCost = p;
}

// Assigns the field named f; false when f is no assignable field.
static bool assignfield(ALGEB d, ALGEB f, ALGEB val) {
    DayMatrix *dm = DMP(d);
    if (TextIs(f, "FixedDel")) {
        if (!isempty(dm->DelCost)) userror2(val, "FixedDel cannot be set when a DelCost function is used");
        double v = DBL(val);
        if (v >= 0) userror2(val, "FixedDel must be negative for DP to work properly");
        dm->FixedDel = RoundDM(v, dm);
    } else if (TextIs(f, "IncDel")) {
        if (!isempty(dm->DelCost)) userror2(val, "IncDel cannot be set when a DelCost function is used");
        double v = DBL(val);
        if (v >= 0) userror2(val, "IncDel must be negative for DP to work properly");
        dm->IncDel = RoundDM(v, dm);
    } else if (TextIs(f, "DelCost")) {
        if (!isprocvalue(val))
            userror2(val, "DelCost must be assigned a procedure that evaluates the indel costs");
        AssignDelCost(d, val);
    } else if (TextIs(f, "StopSimil")) {
        dm->StopSimil = RoundDM(DBL(val), dm);
    } else if (TextIs(f, "Mapping")) {
        if (!isprocvalue(val)) userror2(val, "is not a valid procedure to assign as a Mapping");
        for (int b = 0; b < 256; b++) dm->charmap[b] = -1;
        dm->Mapping = val;
    } else if (TextIs(f, "type")) {
        if (!isobj(val, NAME) && !isobj(val, TEXT)) userror2(val, "DayMatrix type must be a name or string");
        dm->type = val;
    } else {
        return false;
    }
    return true;
}

// The value of the field named f; 0 when f names no field.
static ALGEB readfield(ALGEB d, ALGEB f) {
    DayMatrix *dm = DMP(d);
    INT n = dm->dim;
    if (TextIs(f, "FixedDel")) return NewNumber(dm->FixedDel);
    if (TextIs(f, "IncDel")) return NewNumber(dm->IncDel);
    if (TextIs(f, "DelCost")) return dm->DelCost;
    if (TextIs(f, "StopSimil")) return NewNumber(dm->StopSimil);
    if (TextIs(f, "Mapping")) return dm->Mapping != 0 ? dm->Mapping : naminstall("AToInt");
    if (TextIs(f, "type")) return dm->type;
    if (TextIs(f, "MaxSim")) return NewNumber(dm->MaxSim);
    if (TextIs(f, "logPAM1")) return dm->logPAM1;
    if (TextIs(f, "Dimension")) return Newint(hidesX(dm) ? 20 : n);
    if (TextIs(f, "MinSim")) {
        double m = DBL_MAX;
        for (INT i = 0; i < n * n; i++)
            if (dm->Simi[i] < m) m = dm->Simi[i];
        return NewNumber(m);
    }
    if (TextIs(f, "MaxOffDiag")) {
        double m = -DBL_MAX;
        for (INT i = 0; i < n; i++)
            for (INT j = 0; j < n; j++)
                if (i != j && dm->Simi[i * n + j] > m) m = dm->Simi[i * n + j];
        return NewNumber(m);
    }
    if (TextIs(f, "PamNumber") || TextIs(f, "PamDistance")) return NewNumber(dm->PamNumber);
    if (TextIs(f, "Sim")) {
        if (!hidesX(dm)) return NewMatrix(dm->Simi, n, n);
        double s[20 * 20];
        for (INT i = 0; i < 20; i++) std::memcpy(s + i * 20, dm->Simi + i * n, 20 * sizeof(double));
        return NewMatrix(s, 20, 20);
    }
    return 0;
}

ALGEB DayMatrixSel(ALGEB d, ALGEB t, INT i, ALGEB val) {
    bool reading = val == 0 || ISNULL(val);
    INT remaining = LENGTH2(t) - i;
    ALGEB idx = A(t[i]);

    if (remaining == 1 && textual(idx)) {
        if (!reading) {
            if (assignfield(d, idx, val)) return val;
            for (const char *f : {"MaxSim", "logPAM1", "Dimension", "MinSim", "MaxOffDiag",
                                  "PamNumber", "PamDistance", "Sim"})
                if (TextIs(idx, f)) userror("cannot assign to component of DayMatrix");
        } else {
            ALGEB r = readfield(d, idx);
            if (r != 0) return r;
        }
    } else if (remaining == 3 && TextIs(idx, "Sim")) {
        INT a = scoreindex(d, A(t[i + 1]));
        INT b = scoreindex(d, A(t[i + 2]));
        DayMatrix *dm = DMP(d);
        INT n = dm->dim;
        if (reading) return NewNumber(dm->Simi[a * n + b]);
        double v = RoundDM(DBL(val), dm);
        dm->Simi[a * n + b] = dm->Simi[b * n + a] = v;
        return val;
    }
    userror2(idx, "is an invalid selector for a Dayhoff matrix");
}
