// scratch.h: large scratch arrays of the database operations.
#pragma once
#include <cstddef>
#include <sys/mman.h>

#include "core/All.h"
#include "seqdb/seqdb.h"

// Zero-filled memory in a mapping of its own, given back to the system when
// the object ends (a heap block of that size could stay with the process).
// Being a mapping of its own, it is refused for certain when the address
// space or memory is short: the user error "not enough memory", once the
// databases that nothing refers to have given theirs back (the sort of a
// load, which holds no working storage, is its only user).
class ScratchArray {
public:
    explicit ScratchArray(size_t bytes) : len(bytes == 0 ? 1 : bytes) {
        void *m = AfterCollectingOnRefusal(
            [this] { return mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); },
            MAP_FAILED);
        if (m == MAP_FAILED) NotEnoughMemory();
        base = m;
    }
    ~ScratchArray() { Release(); }
    ScratchArray(const ScratchArray &) = delete;
    ScratchArray &operator=(const ScratchArray &) = delete;

    template <class T> T *As() const { return static_cast<T *>(base); }
    void Release() {
        if (base != nullptr) munmap(base, len);
        base = nullptr;
    }

private:
    size_t len;
    void *base = nullptr;
};
