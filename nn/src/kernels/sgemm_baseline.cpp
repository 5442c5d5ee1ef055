// Built with the compile flags of this instruction set (kernels.cmake).
#define SGEMM_FUNCTION sgemm_baseline
#define SGEMM_PACK_BT sgemm_pack_bt_baseline
#define SGEMM_PACKED_BT sgemm_packed_bt_baseline
#define SGEMM_EIGEN EigenBaseline
#include "sgemm_eigen.inc"
