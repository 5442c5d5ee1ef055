// Built with the compile flags of this instruction set (kernels.cmake).
#define POINTWISE_LANES 16
#define POINTWISE_MR 8
#define POINTWISE_NV 3
#define POINTWISE_ROWS pointwise_rows_avx512
#define POINTWISE_TILE_COLUMNS pointwise_tile_columns_avx512
#define POINTWISE_PACK pointwise_pack_avx512
#define POINTWISE_PRODUCT pointwise_product_avx512
#define POINTWISE_DEPTH pointwise_depth_avx512
#define POINTWISE_NARROW pointwise_narrow_avx512
#define POINTWISE_NARROW_SUITS pointwise_narrow_suits_avx512
#include "pointwise.inc"
