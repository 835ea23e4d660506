// The tone mapping's blocks built for AVX2 (see tonemap_block.h).

#include "develop/farbe/tonemap_block.h"

namespace quorvel {

void _tonemap_block_avx2(float* pb, std::ptrdiff_t m, float gain, float w2, float s) {
  tonemap_block::block_abbilden(pb, m, gain, w2, s);
}

}  // namespace quorvel
