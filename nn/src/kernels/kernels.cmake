# Compute kernels, compiled into the runtime library (nn/CMakeLists.txt includes this file).
# Matrix products go to OpenBLAS, called single-threaded inside our own OpenMP split.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NN_OPENBLAS REQUIRED IMPORTED_TARGET openblas)
find_package(OpenMP REQUIRED)

list(APPEND NN_KERNEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/activate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blas_gemm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gemm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/convolution.cpp
  ${CMAKE_CURRENT_LIST_DIR}/convolution_depthwise.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deconvolution.cpp
)
list(APPEND NN_KERNEL_LIBS PkgConfig::NN_OPENBLAS OpenMP::OpenMP_CXX)
