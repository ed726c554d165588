// Macros.h: compensated sums and the in-place Shell sort.
#pragma once
#include <cmath>

// Compensated summation: a is the running sum, c the running correction.
#define ADD_ERR(a, b, c)                                        \
    do {                                                        \
        double add_err_b_ = (b);                                \
        double add_err_s_ = (a) + add_err_b_;                   \
        if (std::fabs(a) > std::fabs(add_err_b_))               \
            (c) += add_err_b_ - (add_err_s_ - (a));             \
        else                                                    \
            (c) += (a) - (add_err_s_ - add_err_b_);             \
        (a) = add_err_s_;                                       \
    } while (0)

// Shell sort of r[lo..up] in place by key(r[i]); gap (5g-1)/11, 1 below 5.
// Not stable.
#define SORT(r, lo, up, type, key) \
    SHELL_PASSES_(r, lo, up, sort_up_ - sort_lo_ + 1, type, SORT_BY_KEY_, key)

// SORT with an order instead of a key: ordfun(a, b) is true when a belongs
// before b.
#define SORTF(r, lo, up, type, ordfun) \
    SHELL_PASSES_(r, lo, up, sort_up_ - sort_lo_ + 1, type, SORT_BY_ORDER_, ordfun)

// SORT for an array that is nearly in order: three rounds of a forward and
// a backward exchange pass narrow the unsorted stretch [Slo, Sup] (each pass
// ends it at its last exchange), then the Shell sort runs over the whole
// range with gaps starting from the stretch's width (no pass at all when
// the exchange passes left nothing unsorted).
#define SORTS(r, lo, up, type, key)                                          \
    do {                                                                     \
        INT sorts_lo_ = (lo), sorts_up_ = (up);                              \
        for (int sorts_round_ = 0; sorts_round_ < 3; sorts_round_++) {       \
            INT sorts_last_ = sorts_lo_;                                     \
            for (INT sorts_i_ = sorts_lo_; sorts_i_ < sorts_up_; sorts_i_++) \
                if (key(r[sorts_i_]) > key(r[sorts_i_ + 1])) {               \
                    type sorts_t_ = r[sorts_i_];                             \
                    r[sorts_i_] = r[sorts_i_ + 1];                           \
                    r[sorts_i_ + 1] = sorts_t_;                              \
                    sorts_last_ = sorts_i_;                                  \
                }                                                            \
            sorts_up_ = sorts_last_;                                         \
            sorts_last_ = sorts_up_;                                         \
            for (INT sorts_i_ = sorts_up_; sorts_i_ > sorts_lo_; sorts_i_--) \
                if (key(r[sorts_i_ - 1]) > key(r[sorts_i_])) {               \
                    type sorts_t_ = r[sorts_i_];                             \
                    r[sorts_i_] = r[sorts_i_ - 1];                           \
                    r[sorts_i_ - 1] = sorts_t_;                              \
                    sorts_last_ = sorts_i_;                                  \
                }                                                            \
            sorts_lo_ = sorts_last_;                                         \
        }                                                                    \
        SHELL_PASSES_(r, lo, up, sorts_up_ - sorts_lo_ + 1, type, SORT_BY_KEY_, key); \
    } while (0)

// The passes of the sorts above over r[lo..up], the first gap derived from
// d0 (an expression that may use the bounds sort_lo_ and sort_up_): each
// moves element i (held in t) right past the elements at i + d,
// i + 2d, ... for which moves(arg, t, element) holds.
#define SORT_BY_KEY_(key, t, x) (key(t) > key(x))
#define SORT_BY_ORDER_(ordfun, t, x) (ordfun(x, t))
#define SHELL_PASSES_(r, lo, up, d0, type, moves, arg)                       \
    do {                                                                     \
        INT sort_lo_ = (lo), sort_up_ = (up);                                \
        for (INT sort_d_ = (d0); sort_d_ > 1;) {                             \
            sort_d_ = sort_d_ < 5 ? 1 : (5 * sort_d_ - 1) / 11;              \
            for (INT sort_i_ = sort_up_ - sort_d_; sort_i_ >= sort_lo_;      \
                 sort_i_--) {                                                \
                type sort_t_ = r[sort_i_];                                   \
                INT sort_j_;                                                 \
                for (sort_j_ = sort_i_ + sort_d_;                            \
                     sort_j_ <= sort_up_ && moves(arg, sort_t_, r[sort_j_]); \
                     sort_j_ += sort_d_)                                     \
                    r[sort_j_ - sort_d_] = r[sort_j_];                       \
                r[sort_j_ - sort_d_] = sort_t_;                              \
            }                                                                \
        }                                                                    \
    } while (0)
