// loadcheck.h: what a load checks before it trusts an existing entry map or
// Pat index file (loadcheck.cpp).
#pragma once
#include <cstdint>
#include <memory>

#include "seqdb/seqdb.h"

// The facts of a database text that its companion files must agree with,
// found the first time a check needs them by one walk of the text, whose
// sequence characters are then read by up to `parts` threads at once; the
// index is read the same way.  The threads only read the text and the
// index: no language object, no user error, no interrupt.
class CompanionCheck {
public:
    explicit CompanionCheck(unsigned parts);
    ~CompanionCheck();
    CompanionCheck(const CompanionCheck &) = delete;
    CompanionCheck &operator=(const CompanionCheck &) = delete;

    // The threads a check of `work` elements is worth: one per processor
    // this process may run on, but none for less than about a million
    // elements each.
    static unsigned PartsFor(UINT work);

    // Whether the map read into d says what a scan of d's text would find:
    // the same entry starts (no offset missing, none added), the same
    // count of sequence characters and the same residue type.
    bool MapAgrees(const database *d);
    // Whether d's index (mapped, of TotAA elements) is a permutation of the
    // text's sequence positions in ascending order of their first
    // characters, every element inside the text.  The permutation and the
    // order are compared through checksums keyed afresh for every check, so
    // that an index that is no such permutation passes with a chance of
    // about one in 2^64; that every element lies inside the text is
    // checked element by element.
    bool IndexAgrees(const database *d);
    // The text is read afresh (scanned instead of mapped): its facts are
    // found again on the next check.
    void Forget();

    struct Facts;

private:
    std::unique_ptr<Facts> facts_;
    unsigned parts_;
};

// Test hook for the benchmark: false makes loads check only what they
// checked before the checks above (a map's offsets name entry tags; every
// index element lies inside the text).
extern bool DbFullCompanionChecks;
