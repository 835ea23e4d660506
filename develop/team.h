#pragma once
// The size of an OpenMP team for work that only some of the threads may have a share of.

#include <omp.h>

namespace quorvel {

// The thread's whole team where the work has more than one share, or the thread alone: a team
// smaller than the one the thread had before leaves MinGW's OpenMP unable to end the process
// under Windows (its threads outside the team wait for ever at exit). Threads of the team
// without a share take none.
inline int openmp_team(int anteile) noexcept { return anteile > 1 ? omp_get_max_threads() : 1; }

}  // namespace quorvel
