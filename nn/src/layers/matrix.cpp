// Matrix layers: InnerProduct (15, through kernels::inner_product), Gemm (74) and MatMul (87) (through
// kernels::gemm).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "log.h"
#include "common.h"
#include "layers.h"

namespace ncnn {

namespace {

// Rows of a 2-D Mat, or of a 3-D Mat with h == 1 (one row per channel): pointer and leading dimension.
bool as_matrix(const Mat& m, const float*& data, int& rows, int& cols, int& ld)
{
    // Only 1-D, 2-D and 3-D with h == 1 are accepted; any other shape, including 4-D, returns
    // false, and the callers turn that into -100.
    data = (const float*)m.data;
    if (m.dims == 1) {
        rows = 1;
        cols = m.w;
        ld = m.w;
        return true;
    }
    if (m.dims == 2) {
        rows = m.h;
        cols = m.w;
        ld = m.w;
        return true;
    }
    // Rows here are channels, so the leading dimension is cstep, the distance between channels,
    // not w.
    if (m.dims == 3 && m.h == 1) {
        rows = m.c;
        cols = m.w;
        ld = (int)m.cstep;
        return true;
    }
    return false;
}

// Fully connected layer: load_param derives num_input from the weight size, load_model packs the
// weights once, and forward multiplies either each row of a 2-D input or the whole input flattened
// into one vector. load_param must run first because load_model reads its sizes.
class InnerProduct : public Layer {
public:
    InnerProduct() { one_blob_only = true; }

    int load_param(const ParamDict& pd) override
    {
        num_output_ = pd.get(0, 0);
        bias_term_ = pd.get(1, 0);
        weight_data_size_ = pd.get(2, 0);
        // Parameter 8 nonzero marks int8 weights, which are rejected here.
        if (pd.get(8, 0) != 0) {
            NN_LOGE("int8 InnerProduct is not supported\n");
            return -1;
        }
        if (act_.load(pd) != 0)
            return -1;
        // Checking num_output before the modulo also keeps the division below away from zero.
        if (!in_range("InnerProduct", "num_output", num_output_, 1, kMaxExtent))
            return -1;
        if (weight_data_size_ <= 0 || weight_data_size_ % num_output_ != 0) {
            NN_LOGE("InnerProduct weight_data_size %d does not fit num_output %d\n", weight_data_size_,
                         num_output_);
            return -1;
        }
        // Example: weight_data_size 2048 and num_output 16 give num_input 128; 2050 would have
        // failed the modulo check.
        num_input_ = weight_data_size_ / num_output_;
        return 0;
    }

    int load_model(ModelBin& mb) override
    {
        Mat weight;
        if (load_weight_bias(mb, weight_data_size_, bias_term_, num_output_, weight, bias_) != 0)
            return -1;
        // Packed for the product once here, not on every call; only the packed copy is kept.
        Mat packed(weight_data_size_);
        // An empty packed Mat means the allocation failed.
        if (packed.empty())
            return -1;
        kernels::pack_inner_product_weights((const float*)weight.data, num_output_, num_input_, (float*)packed.data);
        // Only the packed copy survives; the loaded weight Mat is released when this method
        // returns.
        packed_ = packed;
        return 0;
    }

    int forward(const Mat& bottom, Mat& top, const Option& opt) const override
    {
        // Calling forward before a successful load_model returns -100.
        if (packed_.empty())
            return -100;
        Mat in;
        int rows = 1;
        // A 2-D input of width num_input is a batch: 8 rows of 128 give an output of width
        // num_output and height 8. Any other shape must hold exactly num_input values in total,
        // e.g. 4×4×8 for num_input 128, and yields a 1-D output of num_output values.
        if (bottom.dims == 2 && bottom.w == num_input_) {
            in = bottom;
            rows = bottom.h;
            top.create(num_output_, rows);
        } else {
            if (Shape::of(bottom).count() != (size_t)num_input_) {
                NN_LOGE("InnerProduct input of %zu values, expected %d\n", Shape::of(bottom).count(),
                             num_input_);
                return -100;
            }
            in = bottom.dims == 1 ? bottom : bottom.reshape(num_input_);
            top.create(num_output_);
        }
        if (in.empty() || top.empty())
            return -100;
        // Input rows are num_input apart and output rows num_output apart; bias is passed as null
        // when none was loaded.
        kernels::inner_product((const float*)in.data, rows, num_input_, num_input_, (const float*)packed_.data,
                               num_output_, bias_.empty() ? nullptr : (const float*)bias_.data, act_.get(),
                               (float*)top.data, num_output_, opt.num_threads);
        return 0;
    }

private:
    int num_output_ = 0, bias_term_ = 0, weight_data_size_ = 0, num_input_ = 0;
    FusedActivation act_;
    // The weights as kernels::inner_product reads them.
    Mat packed_, bias_;
};

// Computes alpha * (beta * C + op(A)·op(B)), where op transposes an operand when its trans flag is
// set. A and B come from the bottoms in that order unless they were loaded as constants, and an
// optional C comes from the next bottom or from the model.
class Gemm : public Layer {
public:
    int load_param(const ParamDict& pd) override
    {
        alpha_ = pd.get(0, 1.f);
        beta_ = pd.get(1, 1.f);
        transA_ = pd.get(2, 0);
        transB_ = pd.get(3, 0);
        constantA_ = pd.get(4, 0);
        constantB_ = pd.get(5, 0);
        constantC_ = pd.get(6, 0);
        M_ = pd.get(7, 0);
        N_ = pd.get(8, 0);
        K_ = pd.get(9, 0);
        broadcast_C_ = pd.get(10, 0);
        output_N1M_ = pd.get(11, 0);
        output_transpose_ = pd.get(14, 0);
        if (pd.get(18, 0) != 0) {
            NN_LOGE("quantized Gemm is not supported\n");
            return -1;
        }
        if (!in_range("Gemm", "M", M_, 0, kMaxExtent) || !in_range("Gemm", "N", N_, 0, kMaxExtent)
            || !in_range("Gemm", "K", K_, 0, kMaxExtent))
            return -1;
        // Constant operands are read with fixed shapes in load_model, so their sizes must be known
        // here; a constant C with broadcast_C -1 carries no data and is skipped.
        if ((constantA_ && (M_ <= 0 || K_ <= 0)) || (constantB_ && (N_ <= 0 || K_ <= 0))
            || (constantC_ && broadcast_C_ != -1 && (broadcast_C_ < 0 || broadcast_C_ > 4 || M_ <= 0 || N_ <= 0))) {
            NN_LOGE("Gemm constant operand sizes missing\n");
            return -1;
        }
        // Example: constant A, runtime B and no constant C give inputs 1, so one bottom (B) or two
        // (B then C) are accepted.
        const int inputs = (constantA_ ? 0 : 1) + (constantB_ ? 0 : 1);
        if (top_count != 1 || bottom_count < inputs || bottom_count > inputs + (constantC_ ? 0 : 1))
            return -1;
        return 0;
    }

    int load_model(ModelBin& mb) override
    {
        if (constantA_) {
            // The stored shape follows transA so that forward, after as_matrix, reads M and K back
            // in the roles it expects.
            A_ = transA_ ? mb.load(M_, K_, 0) : mb.load(K_, M_, 0);
            if (A_.empty())
                return -1;
        }
        if (constantB_) {
            B_ = transB_ ? mb.load(K_, N_, 0) : mb.load(N_, K_, 0);
            if (B_.empty())
                return -1;
        }
        if (constantC_ && broadcast_C_ != -1) {
            // C's shape by broadcast_C: 0 is one value, 1 and 2 are M values, 3 is an N×M grid, 4
            // is N values; with M 3 and N 5 that is 1, 3, 3, 15 and 5 floats.
            const int w = broadcast_C_ == 0 ? 1 : broadcast_C_ == 1 ? M_ : broadcast_C_ == 2 ? 1 : N_;
            const int h = broadcast_C_ == 2 ? M_ : broadcast_C_ == 3 ? M_ : 1;
            const int64_t count = (int64_t)w * h;
            // A count beyond INT32_MAX is passed as 0 rather than truncated.
            C_ = mb.load(count > INT32_MAX ? 0 : (int)count, 0);
            if (C_.empty())
                return -1;
        }
        return 0;
    }

    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override
    {
        size_t next = 0;
        // next counts the bottoms already taken, so a runtime C is whatever bottom follows A and
        // B.
        const Mat A = constantA_ ? A_ : bottoms[next++];
        const Mat B = constantB_ ? B_ : bottoms[next++];
        Mat C;
        int ctype = -1;
        if (constantC_) {
            C = C_;
            // A constant C with no data leaves ctype -1, and the C term is then 0.
            ctype = C_.empty() ? -1 : broadcast_C_;
        } else if (next < bottoms.size()) {
            C = bottoms[next];
        }
        const float *pa, *pb;
        int ar, ac, lda, br, bc, ldb;
        if (A.empty() || B.empty() || !as_matrix(A, pa, ar, ac, lda) || !as_matrix(B, pb, br, bc, ldb))
            return -100;
        // Example: A with w 4 and h 3 gives M 3, K 4, or M 4, K 3 when transA is set.
        const int M = transA_ ? ac : ar, K = transA_ ? ar : ac;
        const int N = transB_ ? br : bc, KB = transB_ ? bc : br;
        if (K != KB) {
            NN_LOGE("Gemm inner sizes differ: %d and %d\n", K, KB);
            return -100;
        }
        if (!constantC_ && !C.empty()) {
            // A runtime C is classified by shape in this order: a single value is a scalar even
            // when N is 1, and a 1-D C matching both N and M counts as per column (type 4).
            if (C.dims == 1 && C.w == 1)
                ctype = 0;
            else if (C.dims == 1 && C.w == N)
                ctype = 4;
            else if (C.dims == 1 && C.w == M)
                ctype = 1;
            else if (C.dims == 2 && C.w == 1 && C.h == M)
                ctype = 2;
            else if (C.dims == 2 && C.w == N && C.h == M)
                ctype = 3;
            else if (C.dims == 2 && C.w == N && C.h == 1)
                ctype = 4;
            else
                return -100;
        }
        // A constant C's length was fixed at load time from M_ and N_, so the runtime sizes must
        // agree before it is indexed.
        if (constantC_ && ctype >= 0 && (ctype == 1 || ctype == 2 || ctype == 3) && M != M_)
            return -100;
        if (constantC_ && ctype >= 3 && N != N_)
            return -100;

        // The output first: its size bound then also covers the product buffer.
        Mat top;
        // With output_N1M the rows go into channels (w ow, h 1, c oh), so consecutive rows are
        // cstep apart instead of ow.
        const int ow = output_transpose_ ? M : N, oh = output_transpose_ ? N : M;
        if (output_N1M_)
            top.create(ow, 1, oh);
        else
            top.create(ow, oh);
        if (top.empty())
            return -100;
        // The product goes to its own M×N buffer with leading dimension N; the loop below then
        // scales it into top.
        std::vector<float> product((size_t)M * N);
        kernels::gemm(M, N, K, pa, lda, transA_ != 0, pb, ldb, transB_ != 0, product.data(), N, opt.num_threads);
        const float* pc = C.empty() ? nullptr : (const float*)C.data;
        const size_t row_step = output_N1M_ ? top.cstep : (size_t)ow;
        const float alpha = alpha_, beta = beta_;
#pragma omp parallel for num_threads(opt.num_threads)
        for (int i = 0; i < M; i++) {
            for (int j = 0; j < N; j++) {
                float c = 0.f;
                switch (ctype) {
                case 0: c = pc[0]; break;
                case 1:
                case 2: c = pc[i]; break;
                case 3: c = pc[(size_t)i * N + j]; break;
                case 4: c = pc[j]; break;
                default: break;
                }
                // alpha scales the C term too: alpha 2, beta 0.5, c 4 and a product of 3 give 2 *
                // (2 + 3) = 10.
                const float v = alpha * (beta * c + product[(size_t)i * N + j]);
                if (output_transpose_)
                    ((float*)top.data)[(size_t)j * row_step + i] = v;
                else
                    ((float*)top.data)[(size_t)i * row_step + j] = v;
            }
        }
        // tops[0] is set only on success; every earlier return leaves it untouched.
        tops[0] = top;
        return 0;
    }

private:
    float alpha_ = 1.f, beta_ = 1.f;
    int transA_ = 0, transB_ = 0, constantA_ = 0, constantB_ = 0, constantC_ = 0;
    int M_ = 0, N_ = 0, K_ = 0, broadcast_C_ = 0, output_N1M_ = 0, output_transpose_ = 0;
    Mat A_, B_, C_;
};

// Matrix product of two runtime inputs with an optionally transposed B: 1-D and 2-D operands are
// handled inline, and anything with a 3-D or 4-D operand goes to batched.
class MatMul : public Layer {
public:
    int load_param(const ParamDict& pd) override
    {
        transB_ = pd.get(0, 0);
        // Exactly two inputs and one output are accepted.
        return bottom_count == 2 && top_count == 1 ? 0 : -1;
    }

    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override
    {
        const Mat& A = bottoms[0];
        const Mat& B = bottoms[1];
        // The 4-D test comes first, so a 4-D operand paired with a 3-D one uses rank 4.
        if (A.dims == 4 || B.dims == 4) {
            // Up to two batch axes: view each operand as (w, h, d, c).
            return batched(A, B, tops[0], opt, 4);
        }
        if (A.dims == 3 || B.dims == 3)
            return batched(A, B, tops[0], opt, 3);

        // 1-D and 2-D operands.
        const int M = A.dims == 1 ? 1 : A.h, K = A.w;
        // transB applies only to a 2-D B; a 1-D B is always a column.
        const bool tb = transB_ && B.dims == 2;
        const int N = B.dims == 1 ? 1 : (tb ? B.h : B.w);
        const int KB = B.dims == 1 ? B.w : (tb ? B.w : B.h);
        if (K != KB)
            return -100;
        Mat top;
        // Example: A of 3 rows by 4 and a 1-D B of 4 values give a 1-D output of 3.
        if (A.dims == 1 && B.dims == 1)
            top.create(1);
        else if (A.dims == 1)
            top.create(N);
        else if (B.dims == 1)
            top.create(M);
        else
            top.create(N, M);
        if (top.empty())
            return -100;
        // A 1-D B is a column vector of K values.
        kernels::gemm(M, N, K, (const float*)A.data, K, false, (const float*)B.data, B.dims == 1 ? 1 : B.w, tb,
                      (float*)top.data, N, opt.num_threads);
        tops[0] = top;
        return 0;
    }

private:
    // Batched product; 1-D operands become a single row (A) or column (B) and their axis is dropped.
    int batched(const Mat& A, const Mat& B, Mat& top, const Option& opt, int rank) const
    {
        // Holds one operand's matrix shape plus, for each of the two batch axes, its count and the
        // float step between its matrices.
        struct Operand {
            const float* data;
            int rows, cols;
            int batch[2]; // inner batch (d), outer batch (c)
            size_t stride[2];
        };
        auto view = [&](const Mat& m, bool is_b) {
            // The default is a 1-D A: one row of w values with no batch axes.
            Operand o{(const float*)m.data, 1, m.w, {1, 1}, {0, 0}};
            if (m.dims == 1) {
                if (is_b) {
                    o.rows = m.w;
                    o.cols = 1;
                }
            } else {
                o.rows = m.h;
                o.cols = m.w;
            }
            const size_t plane = (size_t)m.w * m.h;
            if (m.dims == 3) {
                // In the 4-D case a 3-D operand aligns with the inner batch axis.
                const int slot = rank == 4 ? 0 : 1;
                // For rank 3 the channel count goes to the outer slot, the only one in use.
                o.batch[slot] = m.c;
                o.stride[slot] = m.cstep;
            } else if (m.dims == 4) {
                o.batch[0] = m.d;
                // Depth slices of a 4-D Mat are w*h floats apart, and channels are cstep apart.
                o.stride[0] = plane;
                o.batch[1] = m.c;
                o.stride[1] = m.cstep;
            }
            return o;
        };
        const Operand a = view(A, false), b = view(B, true);
        const bool tb = transB_ && B.dims >= 2;
        const int M = a.rows, K = a.cols;
        const int N = B.dims == 1 ? 1 : (tb ? b.rows : b.cols);
        const int KB = B.dims == 1 ? b.rows : (tb ? b.cols : b.rows);
        if (K != KB)
            return -100;
        int batch[2];
        for (int i = 0; i < 2; i++) {
            // Batch counts broadcast when equal or when one of them is 1: {1, 8} against {1, 1}
            // gives {1, 8}, while 4 against 8 fails with -100.
            if (a.batch[i] != b.batch[i] && a.batch[i] != 1 && b.batch[i] != 1)
                return -100;
            batch[i] = a.batch[i] > b.batch[i] ? a.batch[i] : b.batch[i];
        }
        // Output (N, M, batch...); a 1-D operand's axis is dropped.
        const bool drop_m = A.dims == 1, drop_n = B.dims == 1;
        const int ow = drop_n ? M : N;
        // Example, rank 3: A with w 4, h 3, c 8 against a 1-D B of 4 gives M 3 and N 1. The N axis
        // is dropped, so the output is 2-D with w 3 and h 8, one row per batch.
        const int oh = drop_n || drop_m ? (rank == 4 ? batch[0] : batch[1]) : M;
        if (drop_m && drop_n)
            return -100;
        if (rank == 4) {
            if (drop_m || drop_n)
                top.create(ow, oh, batch[1]);
            else
                top.create(ow, oh, batch[0], batch[1]);
        } else {
            if (drop_m || drop_n)
                top.create(ow, oh);
            else
                top.create(ow, oh, batch[1]);
        }
        if (top.empty())
            return -100;
        const int lda = A.dims == 1 ? K : A.w;
        const int ldb = B.dims == 1 ? 1 : B.w;
        const size_t out_plane = (size_t)M * N;
        // Attention multiplies many small matrices: whole products go to the threads when there
        // are enough of them, rather than a team started for each.
        const int products = batch[0] * batch[1];
        const double flops = 2.0 * M * N * K * products;
        const bool across = products >= opt.num_threads && opt.num_threads > 1;
        // Whole products are spread over the threads only when there are at least as many as
        // threads and at least 2e5 flops. For example, 8 products of 64×64×64 on 4 threads give
        // about 4.2e6 flops, so each thread runs whole products with a single-threaded gemm. With
        // fewer products than threads, each gemm gets all threads instead.
        const int threads = across && flops >= 2e5 ? opt.num_threads : 1;
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int i = 0; i < products; i++) {
            // z, the inner batch index, varies fastest.
            const int q = i / batch[0], z = i % batch[0];
            // An operand with a batch count of 1 reuses offset 0 for every product, which is how
            // it broadcasts.
            const float* pa = a.data + (a.batch[1] == 1 ? 0 : q * a.stride[1]) + (a.batch[0] == 1 ? 0 : z * a.stride[0]);
            const float* pb = b.data + (b.batch[1] == 1 ? 0 : q * b.stride[1]) + (b.batch[0] == 1 ? 0 : z * b.stride[0]);
            float* po;
            // For rank 4 the inner batch picks the row and the outer batch the channel; for rank 3
            // the outer batch is the row.
            if (drop_m || drop_n) {
                // Each batch gives one row of M or N values.
                const int row = rank == 4 ? z : q;
                const size_t chan = rank == 4 ? (size_t)q * top.cstep : 0;
                po = (float*)top.data + chan + (size_t)row * ow;
            } else {
                // For rank 4 each inner batch fills its own M×N plane inside channel q.
                po = (float*)top.data + (size_t)q * top.cstep + (rank == 4 ? z * out_plane : 0);
            }
            kernels::gemm(M, N, K, pa, lda, false, pb, ldb, tb, po, N, across ? 1 : opt.num_threads);
        }
        return 0;
    }

    int transB_ = 0;
};

} // namespace

// Each factory gives a layer with default fields; load_param must run before load_model and
// forward, since both read the sizes it sets.
std::unique_ptr<Layer> create_innerproduct()
{
    return std::make_unique<InnerProduct>();
}
std::unique_ptr<Layer> create_gemm()
{
    return std::make_unique<Gemm>();
}
std::unique_ptr<Layer> create_matmul()
{
    return std::make_unique<MatMul>();
}

} // namespace ncnn
