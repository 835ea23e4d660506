// The lens correction's row resampling built for AVX2 (see objektiv_abtasten.h).

#include "develop/objektiv/objektiv_abtasten.h"

namespace quorvel {

void _zeile_abtasten_avx2(const float* knoten, const Ebenen& ebenen, float* z) {
  abtasten::zeile(knoten, ebenen, z);
}

}  // namespace quorvel
