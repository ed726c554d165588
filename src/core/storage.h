// storage.h: the object heap, working storage, raw blocks and text heads.
#pragma once

#include <cstdlib>

// A block of exactly nwords words, header not written.  In line: the
// allocation count (which paces the collector), the protection of the
// current generation and a pop from the exact list serve nearly every
// request; the rest (splitting larger blocks, new memory) is out of line.
ALGEB get_space_slow(INT nwords);
// The bookkeeping of an allocation of n words without the block: the count
// that paces the collector and the protection of the current generation.
// Also for a text that grows in place where a new one used to be made (see
// eval/textappend.h), so that the collector runs as often as it did.
inline void count_space(INT n) {
    cused += double(n);
    if (genc[gcgen] > ENVevlstlev) genc[gcgen] = ENVevlstlev;
}
inline ALGEB get_space(INT n) {
    count_space(n);
    if (U(n - 1) < U(NINDIVLISTS - 1)) {
        ALGEB r = freelist[n];
        if (r != nullptr) {
            freelist[n] = A(r[0]);
            return r;
        }
    }
    return get_space_slow(n);
}
ALGEB get_double_space(INT nwords);
void release(ALGEB ptr, INT len);
// release for a length that has an exact list (0 < len < NINDIVLISTS): the
// block goes on the front of that list.  In line for the call path, which
// gives back a block of locals on every return.
inline void releaseExact(ALGEB ptr, INT len) {
    ptr[0] = I(freelist[len]);
    freelist[len] = ptr;
}
ALGEB breakup(ALGEB chunk, INT n);
int storgrp(INT l);
// For code that sets the size-class lists directly instead of through
// release (a test that puts saved lists back): notes again which classes
// hold blocks, which the search for a block relies on.
void RecountSizeClasses();

void *WSAlloc(UINT n, const char *file, INT line);
// Releases what the running built-in took: the blocks above WSFloor.
void WSReturn();

// Working storage belongs to the call that took it.  A built-in may call
// into the language while it holds some (a Mapping or DelCost procedure, a
// print method); what runs there may take and release blocks of its own,
// run other built-ins and trap errors, but never free the caller's.  The
// blocks form a stack (each links to the one taken before it), so a count
// of blocks held is a mark: the blocks above it were taken after it.
//  - WSReturn releases down to WSFloor, the count when the running built-in
//    began (the dispatcher sets it, WSBuiltinCall).  At the top level, and
//    for code called outside the dispatcher, the floor is 0: all goes.
//  - A user error releases down to the mark of the trap it goes to
//    (core/errors.h): what was taken since the trap began.
extern INT WSHeld;   // blocks in the chain from WSHead
extern INT WSFloor;  // blocks held when the running built-in began
// Verifies and frees the newest blocks until only mark are held; nothing
// when no more are held (an error already released them).
void WSReleaseTo(INT mark);
// The working storage of one built-in call: its WSReturn stops at what was
// held when it began, and whatever it leaves is released when the call
// ends, by a return or by a jump through it.
struct WSBuiltinCall {
    INT outerFloor;
    WSBuiltinCall() : outerFloor(WSFloor) { WSFloor = WSHeld; }
    ~WSBuiltinCall() {
        WSReleaseTo(WSFloor);
        WSFloor = outerFloor;
    }
    WSBuiltinCall(const WSBuiltinCall &) = delete;
    WSBuiltinCall &operator=(const WSBuiltinCall &) = delete;
};
// The bytes working storage can still hold (the arena's room below the
// heap limit): a built-in that needs a great deal checks it first.
UINT WSRoom();
void WSCheck(const char *file, INT line, ALGEB relevant);
#define NrALGEBs(n, type) ((I(n) * I(sizeof(type)) + 7) / 8)
#define WorkingStorage(n, type, t) \
    ((t) = (type *)WSAlloc(U(n) * sizeof(type), __FILE__, __LINE__))

// Guard words of working-storage blocks (word 5, the last word, and the
// constant added into the check word 4).
constexpr UINT WSHASH1 = 0x5a17c0de9e3779b9ULL;
constexpr UINT WSHASH2 = 0xc2b2ae3d27d4eb4fULL;
constexpr UINT WSHASH3 = 0x165667b1d3a2646cULL;

void *MALLOC(UINT n);
void *REALLOC(void *p, UINT n);
void FREE(void *p);

// The text that holds the character at p (its end position included): an
// inline TEXT, a mapped file's view or a one-character string; nullptr for
// an address that no text holds, wherever it lies.  FindTextHeadAt takes the
// address as an integer, so that a caller that computes it from an offset
// need not form a pointer before the address is known to lie in a text.
ALGEB FindTextHead(const char *p);
ALGEB FindTextHeadAt(UINT a);
// The text that holds the character at offset off of the text of d (a
// match's offset, which may lie anywhere: set by hand, or read against
// another database than the one it was made for).
ALGEB TextHeadAtOffset(const database *d, INT off);

// Reserve the heap arena and read the heap limit; called once at start-up
// (and by tests).
void InitStorage();

// The heap limit in bytes of the arena (see storage.cpp): a request past it
// is the user error "not enough memory".  Set from VORLAN_HEAP_LIMIT at
// start-up; SetHeapLimitBytes is for tests and harnesses.
UINT HeapLimitBytes();
void SetHeapLimitBytes(UINT bytes);
// Buffers outside the arena whose size follows a statement's input or
// output (a file or pipe read to its end, a printed form or a formatted
// piece being built, a quoted string being read) count against the heap
// limit as the arena does: a growth that would pass it is the user error
// "not enough memory", and the session goes on once the buffer is gone.
// A CountedBytes holds the count of one buffer: resize it to the buffer's
// new size before the buffer takes the memory; it gives its count back
// when it goes, also when an error unwinds it.
void ChargeBufferBytes(UINT n);
void DischargeBufferBytes(UINT n);
struct CountedBytes {
    UINT n = 0;
    CountedBytes() = default;
    CountedBytes(const CountedBytes &) = delete;
    CountedBytes &operator=(const CountedBytes &) = delete;
    ~CountedBytes() { DischargeBufferBytes(n); }
    void resize(UINT bytes);
};
// A character buffer of one call: inline room for the usual short pieces,
// counted memory beyond (a printed form grows with the value printed, a
// quoted string with the input).  Freed when the call ends, also when an
// error unwinds it.
struct CharBuf {
    char inl[256];
    char *p = inl;
    size_t len = 0, cap = sizeof inl;
    CountedBytes counted;

    CharBuf() = default;
    CharBuf(const CharBuf &) = delete;
    CharBuf &operator=(const CharBuf &) = delete;
    ~CharBuf() {
        if (p != inl) std::free(p);
    }
    void reserve(size_t n);
    void push(char c) {
        if (len == cap) reserve(len + 1);
        p[len++] = c;
    }
    void append(const char *s, size_t n) {
        reserve(len + n);
        std::memcpy(p + len, s, n);
        len += n;
    }
};

// Whether a request was refused and the reserve beyond the limit is still
// granted (until the live objects leave room for it under the limit).
bool HeapLimitWasReached();
// The collector's notice at the end of every collection: the reserve is
// withdrawn when the live objects leave room, and the arena's next mark for an
// early collection is set.
void HeapAfterCollection();
// Right after a collection: the words that can still be handed out, from
// the free blocks and from the arena below the limit (with the reserve
// while it is granted).
double HeapRoomWords();
// At the top level after a refusal and its collections: the next statement
// gets room to start in even when live objects fill the reserve.
void HeapRoomForNextStatement();

// Big areas: raw memory beyond the object length field, taken from the top
// of the heap arena.
extern char *BigArea[MAXBIGAREAS];
extern INT BigAreaLen[MAXBIGAREAS];  // in words
extern int BigAreas;

// WSCheck shows the object it was given through this hook once the printer
// registers it; until then only the word is shown.
extern void (*WSCheckHookPrint)(ALGEB);
