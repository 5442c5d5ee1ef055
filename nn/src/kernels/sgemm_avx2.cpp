// Built with the compile flags of this instruction set (kernels.cmake).
#define SGEMM_FUNCTION sgemm_avx2
#define SGEMM_PACK_BT sgemm_pack_bt_avx2
#define SGEMM_PACKED_BT sgemm_packed_bt_avx2
#define SGEMM_EIGEN EigenAvx2
#include "sgemm_eigen.inc"
