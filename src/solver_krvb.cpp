#include "kirvo/solver.h"

#include "kirvo/backwardproblem.h"

namespace kirvo {

// Kept apart from solver.cpp: the only place that needs the backward
// problem's layout.
void Solver::setupKRVB(BackwardProblem *bwd, Model *model) {
    setupBackwardProblem(bwd->t, bwd->dJydx, &bwd->xB, &bwd->dxB, &bwd->xQB,
                         &bwd->which, model);
}

} // namespace kirvo
