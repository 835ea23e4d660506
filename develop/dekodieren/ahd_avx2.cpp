// The AHD demosaicing's rows built for AVX2 (see ahd_zeilen.h).

#include "develop/dekodieren/ahd_zeilen.h"

namespace quorvel {

void _ahd_anteil_avx2(const AhdAuftrag& auftrag, char* speicher, int a, int e) {
  ahd_zeilen::anteil_rechnen(auftrag, speicher, a, e);
}

}  // namespace quorvel
