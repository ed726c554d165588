// matrix.h: dense matrices and arrays.
//
// A matrix of the language is a LIST of rows, each row a LISTNUM or a LIST
// of numbers, all of one length; inside, the numeric routines work on
// row-major arrays of doubles (element (i, j) of an m x n array at i*n + j).
//
// matrix.cpp  conversions, the array constructor, transpose, Cholesky and
//             the product with compensated sums
// mexp.cpp    exponential (dense and sparse) and logarithm of a matrix
// linalg.cpp  linear systems (gausselimi) and the inverse (inversei)
// eigen.cpp   eigenvalues and eigenvectors of a symmetric matrix
// arrays.cpp  the sums and products of arrays of the numeric evaluator
//
// Scratch arrays come from working storage; the built-ins release it before
// they return, and every user error releases it too.  The routines on
// arrays (mmul, mexp, gausselimi, ...) never release it: their callers may
// hold some of their own.
#pragma once

// "unable to represent result": raised whenever a computed entry is not
// finite.
extern const char UnableToRepresent[];

// ---------------------------------------------------------------------------
// Conversions

// A new matrix: a LIST of m LISTNUM rows of n entries copied from the
// row-major array x.
ALGEB NewMatrix(const double *x, INT m, INT n);
// Copies the m x n matrix x (a LIST of exactly m rows, each a LISTNUM of
// exactly n entries or a LIST of exactly n numbers) into the array xm;
// "unable to convert to an array" otherwise.
void ListToArray(ALGEB x, double *xm, INT m, INT n);
// A list of numbers as a new LISTNUM; a list of lists row by row; a LISTNUM
// or any other list unchanged.  a must be a LIST or a LISTNUM.
ALGEB LISTtoLISTNUM(ALGEB a);
// The number of columns of a matrix (0 unless a is a non-empty LIST whose
// first row is a LIST or LISTNUM).
INT LISTcolumns(ALGEB a);

// ---------------------------------------------------------------------------
// Dense matrices

// The array constructor: the arguments of t from position i on are ranges
// 1..k, optionally followed by the initial value.
ALGEB CreateArray(ALGEB t, INT i);
ALGEB transpose(ALGEB a);
// The lower-triangular Cholesky factor of a symmetric positive definite
// matrix.
ALGEB Cholesky(ALGEB a);
// R (n x n) with R * R^T = A; only the upper triangle of AA is read, and it
// is overwritten.  0 when A is not positive definite, else 1.
int Choleskyi(double *AA, INT n, double *R);

// CC = AA * BB for n x n arrays, every entry a compensated sum; CC must not
// overlap AA or BB.  mmul_inorder is the variant for orders above 30 (terms
// summed from the last to the first).
// Both poll for an interrupt once per row.
void mmul(const double *AA, const double *BB, double *CC, INT n);
void mmul_inorder(const double *AA, const double *BB, double *CC, INT n);

// r = exp(x) for the n x n array x; x, t and c are scratch arrays of n*n
// doubles each (x is overwritten).  Sparse input of order above 30 goes to
// mexp_sparse, which takes working storage for its entries.
void mexp(double *x, double *t, double *c, double *r, INT n);
void mexp_sparse(double *x, double *t, double *c, double *r, INT n, INT nonz, double norm);
// The exponential and logarithm of a square matrix (a list of rows).
ALGEB maexp(ALGEB x);
ALGEB mlog(ALGEB x);

// ---------------------------------------------------------------------------
// Linear systems and eigenvalues

// Orders up to INSTACK use fixed local arrays; larger ones, up to INDSIZE
// (MAXDIM for the eigenvalues), use working storage.
constexpr INT INSTACK = 70;
constexpr INT INDSIZE = 2000;
constexpr INT MAXDIM = 2000;

// Solves a * x = b (a n x n, row-major) by Gaussian elimination with
// partial pivoting; a and b are overwritten.
void gausselimi(double *a, double *b, double *x, INT n);
ALGEB GaussElim(ALGEB A, ALGEB b);
// The inverse of the n x n array a (overwritten) into inv.
void inversei(double *a, double *inv, INT n);
ALGEB matrix_inverse(ALGEB A);
// t = (A [, name]): the eigenvalues of the symmetric matrix A in ascending
// order; the name, when given, is assigned the matrix of eigenvectors (one
// column per eigenvalue).  Eigenvalues beyond the doubles (of a matrix near
// the largest numbers) are "unable to represent result".
ALGEB Eigenvalues(ALGEB t);

// The steps behind Eigenvalues, on row-major n x n arrays with 1-based
// index arithmetic (vectors used from index 1).  tred2 and tql2 poll for
// interrupts once per row (PollLongSearch), so a caller must not hold
// anything half-written to language names while they run.
// Permutes and scales A; low and hi bound the part that is not isolated,
// d receives the permutation indices and scale factors.
void evalf_EigensR_balance(INT n, double *A, INT *low, INT *hi, double *d);
// Householder reduction of the symmetric A (lower triangle read) to
// tridiagonal form: diagonal d, sub-diagonal e, transformation in Z.
void evalf_EigensR_tred2(INT n, const double *A, double *d, double *e, double *Z);
// Implicit QL: eigenvalues in d (ascending), eigenvectors as columns of Z.
void evalf_EigensR_tql2(INT n, double *d, double *e, double *Z);
// Undoes the balancing on the eigenvectors in Z.
void evalf_EigensR_balback(INT n, INT low, INT hi, const double *d, double *Z);

// ---------------------------------------------------------------------------
// Array sums and products (the numeric evaluator's arrays)

// The sum of two arrays (or two numbers, or anything with a plus method).
ALGEB AddArrays(ALGEB r, ALGEB s);
// The array b scaled by a (a number, or an object boxed by the numeric
// evaluator).
ALGEB mamul_sv(double a, ALGEB b);
// The product of the arrays a and b (inner, matrix-vector, vector-matrix
// or matrix product by their shapes).
ALGEB mamul_vv(ALGEB a, ALGEB b);

// ---------------------------------------------------------------------------
// Built-in entries (t the argument sequence).
ALGEB BiCreateArray(ALGEB t, ALGEB functname);   // new array
ALGEB BiExp(ALGEB t, ALGEB functname);  // exponential of a number or a matrix
ALGEB BiLn(ALGEB t, ALGEB functname);  // logarithm of a number or a matrix
ALGEB BiGaussElim(ALGEB t, ALGEB functname);  // linear system
ALGEB BiMatrixInverse(ALGEB t, ALGEB functname);  // matrix inverse
ALGEB BiTranspose(ALGEB t, ALGEB functname);  // transpose
ALGEB BiCholesky(ALGEB t, ALGEB functname);  // Cholesky factor
ALGEB BiEigenvalues(ALGEB t, ALGEB functname);  // eigenvalues
