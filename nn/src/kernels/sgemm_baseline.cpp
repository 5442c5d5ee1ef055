// Built with the compile flags of this instruction set (kernels.cmake).
#define SGEMM_FUNCTION sgemm_baseline
#define SGEMM_EIGEN EigenBaseline
#include "sgemm_eigen.inc"
