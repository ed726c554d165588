// nbody.h: embedding points in a Euclidean space so that their distances
// fit a distance matrix (built-in 310, NBody).
//
// nbody_potential.cpp  the potential, its derivatives, the line search and
//                      the per-point Newton and descent steps
// nbody.cpp            the driver: arguments, squeezing of the extra
//                      dimensions, convergence, normalisation
//
// The routines work on one flat coordinate array x (point i, dimension d at
// x[i*k1 + d]) and on the module state below, which NBody sets before it
// calls any of them.  One call of the built-in at a time: nothing here is
// re-entrant.
#pragma once

namespace nbody {

constexpr int DIM_MAX = 10;  // most dimensions the point records hold

// The module state.
extern int n;         // points
extern int k1;        // current dimensions (lowered to k2 once squeezed)
extern int k2;        // target dimensions
extern double *dist;  // n x n distances (diagonal unread)
extern double *ivar;  // n x n weights: 1/variance, 0 where the variance is 0
extern double rho1;   // short-range repulsion strength
extern double rho2;   // chain strength between consecutive points
extern double alpha;  // penalty on the extra dimensions k2..k1-1
extern double ave_d;  // mean weighted distance: the length scale of steps
extern double max_acc_cut;  // scale of an insignificant gradient component
extern double *x2;    // n*k1 scratch for whole-configuration trials

// Tuning vector (see nbody.cpp for the meaning of each entry); survives the
// calls of the built-in.
extern double OPT[8];
// Work done so far by the routines, over the whole process.
extern double NBody_Cost;

// One point's local expansion: its share of the potential, the gradient of
// that share and the lower triangle of its k1 x k1 Hessian (row stride k1).
struct point {
    double en;
    double acc[DIM_MAX];
    double dacc[DIM_MAX * DIM_MAX];
};

double TotEnergy(const double *x);
double TotEnergyOne(const double *x, int i);
void Gradient(const double *x, int i, point &pt);
void Hessian(const double *x, int i, point &pt);
// The lower triangle of the (n*k1)^2 Hessian and the whole gradient.
void HessianAll(const double *x, double *hess, double *grad);
double BrentOneF(double *x, const double *dx, int i, double h);
// Line search along dx from h0 (i >= 0 moves point i, i = -1 everything);
// 1 when x moved to a strictly lower potential, else 0 with x unchanged.
int BrentOne(double *x, const double *dx, int i, double fx, double h0, int maxiter);
int BrentAll(double *x, const double *dx, double fx, double h0, int maxiter);
int SteepestDescOne(double *x, int i, point &pt);
// Solves a*y = b for the symmetric positive definite m x m matrix given by
// its lower triangle (overwritten by the factor); 0 when it is not
// positive definite.
int CholeskyDecomp(double *a, const double *b, double *y, int m);
int NewtonOne(double *x, int i, point &pt);

// The print level of the running activation.
long PrintLevel();

}  // namespace nbody

// Built-in 310 (t the argument sequence).
ALGEB BiNBody(ALGEB t, ALGEB functname);
