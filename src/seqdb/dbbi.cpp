// dbbi.cpp: the built-in entries of the database operations, and the
// services the printer uses to print a text of the current database as a
// reference to its entry.
#include <cstring>

#include "seqdb/seqdb.h"
#include "eval/dispatch.h"
#include "seqdb/dbbi.h"
#include "text/printer.h"

namespace {

ALGEB PrinterSearchTag(ALGEB tag, const char *text, INT n) { return SearchTag(tag, text, n); }

struct RegisterPrinterServices {
    RegisterPrinterServices() {
        PrinterHookGetEntryNumber = GetEntryNumber;
        PrinterHookSearchTag = PrinterSearchTag;
    }
} registerPrinterServices;

}  // namespace

ALGEB BiReadDb(ALGEB t, ALGEB) {
    return RunWithMemoryCheck([&] { return ReadDb(A(t[1])); });
}

ALGEB BiCaseSearchString(ALGEB t, ALGEB) {
    INT m, n;
    const char *p = TextChars(A(t[1]), &m);
    const char *s = TextChars(A(t[2]), &n);
    return Newint(CaseSearchString(p, m, s, n));
}

ALGEB BiSearchString(ALGEB t, ALGEB) {
    INT m, n;
    const char *p = TextChars(A(t[1]), &m);
    const char *s = TextChars(A(t[2]), &n);
    return Newint(SearchString(p, m, s, n));
}

ALGEB BiSearchSeqDb(ALGEB t, ALGEB) { return SearchSeqDb(A(t[1])); }

ALGEB BiSearchTag(ALGEB t, ALGEB) {
    INT n;
    const char *s = TextChars(A(t[2]), &n);
    return SearchTag(A(t[1]), s, n);
}

ALGEB BiGetEntryNumber(ALGEB t, ALGEB functname) {
    INT n = nargs(t);
    if (n < 1 || n > 2) CountError(functname, n);
    return GetEntryNumber(A(t[1]), n == 2 ? A(t[2]) : A(ininame[ININDB][1]));
}
