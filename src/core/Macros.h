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
#define SORT(r, lo, up, type, key)                                           \
    do {                                                                     \
        INT sort_lo_ = (lo), sort_up_ = (up);                                \
        for (INT sort_d_ = sort_up_ - sort_lo_ + 1; sort_d_ > 1;) {          \
            sort_d_ = sort_d_ < 5 ? 1 : (5 * sort_d_ - 1) / 11;              \
            for (INT sort_i_ = sort_up_ - sort_d_; sort_i_ >= sort_lo_;      \
                 sort_i_--) {                                                \
                type sort_t_ = r[sort_i_];                                   \
                INT sort_j_;                                                 \
                for (sort_j_ = sort_i_ + sort_d_;                            \
                     sort_j_ <= sort_up_ && key(sort_t_) > key(r[sort_j_]);  \
                     sort_j_ += sort_d_)                                     \
                    r[sort_j_ - sort_d_] = r[sort_j_];                       \
                r[sort_j_ - sort_d_] = sort_t_;                              \
            }                                                                \
        }                                                                    \
    } while (0)
