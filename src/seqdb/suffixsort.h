// suffixsort.h: suffix arrays of byte texts by induced sorting.
#pragma once
#include <cstdint>

// Fills sa[0..n) with every offset of text[0..n), ordered by the suffix that
// starts there and runs to the end of the text.  Bytes compare unsigned and
// the end of the text sorts below every byte (a NUL byte included), so a
// suffix that is a prefix of another sorts first.
//
// Linear time in the worst case, whatever the repeats of the text.  Memory
// besides sa: a few kilobytes, except where a deeper level of the sort has
// more distinct names than sa has free room for; that level then allocates
// its two bucket arrays (at most n / 2 elements each, in practice far less).
// Polls for interrupts (PollLongSearch) every million steps or so.  User
// errors: "interrupted", "not enough memory"; sa is then undefined.
void SuffixSort(const unsigned char *text, int32_t *sa, int32_t n);
void SuffixSort(const unsigned char *text, int64_t *sa, int64_t n);
