# Compute kernels, compiled into the runtime library (nn/CMakeLists.txt includes this file).
# General matrix products use Eigen, the ungrouped convolutions' product is our own; both are
# built once per instruction set, picked at run time and called single-threaded inside our own
# OpenMP split.
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(OpenMP REQUIRED)

set(_nn_kernel_dir ${CMAKE_CURRENT_LIST_DIR})
# Sources whose loops are cloned per instruction set (NN_KERNEL_CLONES); the tests also build
# each clone on its own.
set(NN_KERNEL_CLONED_SOURCES
  ${_nn_kernel_dir}/activate.cpp
  ${_nn_kernel_dir}/gemm.cpp
  ${_nn_kernel_dir}/inner_product.cpp
  ${_nn_kernel_dir}/convolution.cpp
  ${_nn_kernel_dir}/convolution_depthwise.cpp
  ${_nn_kernel_dir}/winograd.cpp
  ${_nn_kernel_dir}/deconvolution.cpp
  ${_nn_kernel_dir}/pooling.cpp
  ${_nn_kernel_dir}/normalize.cpp
)
# The matrix product, one file per instruction set behind a run-time pick.
set(NN_KERNEL_SGEMM_SOURCES
  ${_nn_kernel_dir}/sgemm.cpp
  ${_nn_kernel_dir}/sgemm_avx512.cpp
  ${_nn_kernel_dir}/sgemm_avx2.cpp
  ${_nn_kernel_dir}/sgemm_baseline.cpp
)
# The pointwise product, likewise one file per instruction set behind a run-time pick.
set(NN_KERNEL_POINTWISE_SOURCES
  ${_nn_kernel_dir}/pointwise.cpp
  ${_nn_kernel_dir}/pointwise_avx512.cpp
  ${_nn_kernel_dir}/pointwise_avx2.cpp
  ${_nn_kernel_dir}/pointwise_baseline.cpp
)
list(APPEND NN_KERNEL_SGEMM_SOURCES ${NN_KERNEL_POINTWISE_SOURCES})
# Depthwise row blocks that need AVX-512's own shuffles; the cloned depthwise source calls them
# only where its 16-lane build runs.
list(APPEND NN_KERNEL_SGEMM_SOURCES ${_nn_kernel_dir}/depthwise_avx512.cpp)
# Long-lived memory for blobs and kernel scratch, shared by every clone.
set(NN_KERNEL_MEMORY_SOURCES
  ${_nn_kernel_dir}/arena.cpp
  ${_nn_kernel_dir}/workspace.cpp
)
list(APPEND NN_KERNEL_SOURCES ${NN_KERNEL_CLONED_SOURCES} ${NN_KERNEL_SGEMM_SOURCES} ${NN_KERNEL_MEMORY_SOURCES})
list(APPEND NN_KERNEL_LIBS Eigen3::Eigen OpenMP::OpenMP_CXX)
# GCC 12 warns falsely inside its own AVX-512 headers when Eigen uses them.
set_source_files_properties(${_nn_kernel_dir}/sgemm_avx512.cpp PROPERTIES COMPILE_OPTIONS "-march=x86-64-v4;-mtune=generic;$<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>")
set_source_files_properties(${_nn_kernel_dir}/sgemm_avx2.cpp PROPERTIES COMPILE_OPTIONS "-march=x86-64-v3;-mtune=generic")
set_source_files_properties(${_nn_kernel_dir}/pointwise_avx512.cpp PROPERTIES COMPILE_OPTIONS "-march=x86-64-v4;-mtune=generic")
set_source_files_properties(${_nn_kernel_dir}/pointwise_avx2.cpp PROPERTIES COMPILE_OPTIONS "-march=x86-64-v3;-mtune=generic")
set_source_files_properties(${_nn_kernel_dir}/depthwise_avx512.cpp PROPERTIES COMPILE_OPTIONS "-march=x86-64-v4;-mtune=generic")
# No code here reads the floating-point exception flags, so comparisons need not trap: GCC can then
# turn the selects and clamps of elementwise loops into vector blends on every instruction set,
# where otherwise only AVX-512's masked operations vectorise them. Every value stays the same.
set_property(SOURCE ${NN_KERNEL_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -fno-trapping-math)
