// bench_matrix.h: the random 20 x 20 peptide scoring matrix that the
// alignment benchmarks align under (include after core/All.h).
#pragma once

// Fills the scores and gap costs of d: diagonal 4 + (0..7), off-diagonal
// -4 + (0..offspan-1) / offdiv, drawn from next() in row order, so a
// benchmark's sequences drawn afterwards stay the same.
template <class Next>
void FillBenchPeptideMatrix(DayMatrix *d, Next &next, unsigned offspan, double offdiv) {
    d->dim = 20;
    for (int b = 0; b < 256; b++) d->charmap[b] = -1;
    d->PamNumber = 250;
    d->FixedDel = -20;
    d->IncDel = -1.5;
    d->StopSimil = -25;
    for (int i = 0; i < 20; i++)
        for (int j = 0; j <= i; j++)
            d->Simi[i * 20 + j] = d->Simi[j * 20 + i] =
                i == j ? 4 + double(next() % 8) : -4 + double(next() % offspan) / offdiv;
}
