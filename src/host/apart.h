// apart.h: work that cannot poll, run in a child process that the session
// can abandon.
//
// A platform library's call that runs for seconds (the regular-expression
// engine's search of a long text) gives no way to stop it from outside.
// Run in a forked child, it reads the session's memory as it was at the
// fork (copied only where either side writes), while the session waits for
// its answer and answers the interrupt key: the second interrupt kills the
// child and ends the call with the user error "interrupted", as
// PollLongSearch does; a pending exit is carried out the same way, the
// child killed first.  The child hands back plain bytes through a pipe:
// the work must fill the spans given, raise no error (it reports failures
// in what it hands back), and keep to the memory the caller has counted
// against the heap limit beforehand.  The child ends with _exit: none of
// the session's exit handlers run and nothing it buffers is written twice.
// A fork costs the copy of the session's page tables (about a millisecond
// for a heap of a gigabyte in large pages), and in a busy virtual machine
// the waits to be scheduled and the page faults of both sides add tens of
// milliseconds: worth it only for work that runs for far longer.
#pragma once

#include <cstddef>
#include <initializer_list>

struct ApartSpan {
    void *p;
    size_t bytes;
};

// Runs work(ctx) in a child, which fills the spans and sends them back:
// true when they came back whole.  False when no child could give them (no
// process or pipe to be had, or the child ended some other way, as on a
// fault in a mapped file that another process shortened): the caller then
// does the work itself, where such a fault is handled as always.  An
// interrupt or a pending exit while it waits does not return (see above).
bool RunApartRaw(void (*work)(void *), void *ctx, std::initializer_list<ApartSpan> spans);

template <class Work>
bool RunApart(Work &work, std::initializer_list<ApartSpan> spans) {
    return RunApartRaw([](void *w) { (*static_cast<Work *>(w))(); }, &work, spans);
}
