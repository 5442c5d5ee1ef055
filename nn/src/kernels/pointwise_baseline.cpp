// Built with the compile flags of this instruction set (kernels.cmake).
#define POINTWISE_LANES 4
#define POINTWISE_MR 4
#define POINTWISE_NV 2
#define POINTWISE_ROWS pointwise_rows_baseline
#define POINTWISE_TILE_COLUMNS pointwise_tile_columns_baseline
#define POINTWISE_PACK pointwise_pack_baseline
#define POINTWISE_PRODUCT pointwise_product_baseline
#define POINTWISE_DEPTH pointwise_depth_baseline
#define POINTWISE_NARROW pointwise_narrow_baseline
#define POINTWISE_NARROW_SUITS pointwise_narrow_suits_baseline
#include "pointwise.inc"
