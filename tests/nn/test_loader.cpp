// The binary param and weight readers on good and bad files.
#include <gtest/gtest.h>
#include <ncnn/net.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "fifo_watch.h"
#include "net_builder.h"

using namespace nntest;

namespace {

// Input -> Convolution 1x1 (2 -> 1 channels, bias) -> ReLU.
NetBuilder small_net()
{
    // Blob 0 from the Input layer, 1 from the convolution, 2 from the ReLU; typed() stores the two
    // convolution weights and raw() the 0.5 bias, which the weight-file cases cut at 8 and 12
    // bytes.
    NetBuilder b;
    b.layer(16, {}, {0});
    b.layer(6, {0}, {1}, {I(0, 1), I(1, 1), I(5, 1), I(6, 2)});
    b.layer(26, {1}, {2});
    b.typed({2.f, -1.f}).raw({0.5f});
    return b;
}

// Keeps the first size bytes; every caller here shrinks the buffer.
Bytes truncated(Bytes bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// Overwrites the 4-byte word at index word in host byte order; word*4+4 must not exceed the buffer
// size.
Bytes with_word(Bytes bytes, size_t word, int32_t value)
{
    std::memcpy(bytes.data() + word * 4, &value, 4);
    return bytes;
}

// Checks the state every failed load must leave: no inputs or outputs, input refused, and
// extraction refused for blob 2 and for blob 0.
void expect_empty_net(const ncnn::Net& net)
{
    EXPECT_TRUE(net.input_indexes().empty());
    EXPECT_TRUE(net.output_indexes().empty());
    ncnn::Extractor ex = net.create_extractor();
    EXPECT_EQ(ex.input(0, ncnn::Mat(2, 2, 2)), -1);
    // A failed extraction leaves a caller's Mat as it was; a fresh one stays empty.
    ncnn::Mat untouched = mat1(1, {7.f});
    EXPECT_EQ(ex.extract(2, untouched), -1);
    EXPECT_EQ(untouched[0], 7.f);
    ncnn::Mat out;
    EXPECT_NE(ex.extract(0, out), 0);
    EXPECT_TRUE(out.empty());
}

} // namespace

TEST(Loader, LoadsAndRunsASmallNet)
{
    ncnn::Net net;
    ASSERT_EQ(small_net().load(net), 0);
    EXPECT_EQ(net.input_indexes(), std::vector<int>{0});
    EXPECT_EQ(net.output_indexes(), std::vector<int>{2});
    ncnn::Extractor ex = net.create_extractor();
    // Channel 0 holds 1,2 and channel 1 holds 3,1, so each output value mixes one value from each
    // channel.
    ASSERT_EQ(ex.input(0, mat3(2, 1, 2, {1, 2, 3, 1})), 0);
    ncnn::Mat out;
    ASSERT_EQ(ex.extract(2, out), 0);
    // 2*1 - 1*3 + 0.5 = -0.5 -> 0; 2*2 - 1*1 + 0.5 = 3.5.
    EXPECT_EQ(shape(out), "3:2,1,1,1");
    EXPECT_EQ(values(out), (std::vector<float>{0.f, 3.5f}));
}

TEST(Loader, MissingFilesReportTheirPath)
{
    ncnn::Net net;
    testing::internal::CaptureStderr();
    EXPECT_EQ(net.load_param_bin("/nonexistent/det.param.bin"), -1);
    EXPECT_EQ(net.load_model("/nonexistent/det.bin"), -1);
    // Each missing file is reported by its exact path, one line per reader.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fopen /nonexistent/det.param.bin failed\nfopen /nonexistent/det.bin failed\n");
    expect_empty_net(net);
}

TEST(Loader, OnlyRegularFilesAreOpened)
{
    const std::string dir = testing::TempDir();
    // Creates a FIFO under the test temp dir; wasOpened later tells whether anything opened it.
    FifoWatch fifo(dir + "/nn-loader-fifo.bin");
    ASSERT_TRUE(fifo.created());
    // A FIFO and a directory must both be refused by both readers, each printing the same line.
    for (const std::string& path : {fifo.path(), dir}) {
        SCOPED_TRACE(path);
        ncnn::Net net;
        testing::internal::CaptureStderr();
        EXPECT_EQ(net.load_param_bin(path.c_str()), -1);
        EXPECT_EQ(net.load_model(path.c_str()), -1);
        const std::string line = "fopen " + path + " failed: not a regular file\n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
        expect_empty_net(net);
    }
    EXPECT_FALSE(fifo.wasOpened()) << "a reader of a FIFO waits for a writer";
}

TEST(Loader, BadParamFilesFailAndLeaveAnEmptyNet)
{
    const Bytes good = small_net().param_bytes();
    NetBuilder unknown;
    unknown.layer(16, {}, {0}).layer(1, {0}, {1});
    NetBuilder bad_blob;
    bad_blob.layer(16, {}, {0}).layer(26, {0}, {5});
    NetBuilder long_string;
    long_string.layer(16, {}, {0});
    // The last word of the one-layer file gives way to two words, -23400 and 300, which the reader
    // must refuse with the string-too-long message.
    Bytes string_param = long_string.param_bytes(1);
    string_param.resize(string_param.size() - 4);
    append_i32(string_param, -23400);
    append_i32(string_param, 300);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // Word 0 is the magic and word 1 the layer count, so 1000 outruns the file and 4 asks for one
    // layer more than the 3 present. Word 2 is the blob count, and 1 << 30 prints as 1073741824.
    const Case cases[] = {
        {"empty", {}, "read magic failed"},
        {"truncated header", truncated(good, 6), "read layer_count failed"},
        {"bad magic", with_word(good, 0, 7767516), "param is too old"},
        {"zero layers", with_word(good, 1, 0), "invalid layer_count or blob_count"},
        {"layer count larger than the file", with_word(good, 1, 1000), "layer_count 1000 larger than the file"},
        {"layer count one more than present", with_word(good, 1, 4), "read typeindex failed"},
        {"record cut in the blob list", with_word(truncated(good, 44), 1, 2), "read bottom_blob_index failed"},
        {"param dict without end marker", truncated(good, good.size() - 4), "ParamDict read id failed"},
        {"unknown layer type", unknown.param_bytes(), "layer 1 not exists or registered"},
        {"blob index out of range", bad_blob.param_bytes(2), "blob index 5 out of range [0, 2)"},
        {"negative blob index", with_word(good, 11, -1), "blob index -1 out of range"},
        {"blob count beyond the blobs used", with_word(good, 2, 1 << 30), "blob_count 1073741824 larger"},
        {"param id out of range", with_word(good, 13, 40), "id < NCNN_MAX_PARAM_COUNT failed (id=40"},
        {"string too long", string_param, "string too long (id=0)"},
        {"refused layer params", with_word(good, 14, 0), "layer load_param 1 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ncnn::Net net;
        // Loading the good net first shows that a failed reload also drops a graph already in
        // place.
        ASSERT_EQ(small_net().load(net), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(net.load_param_bin(write_temp_file("bad.param.bin", c.bytes).c_str()), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        // Each expected message is matched as a substring of the captured text.
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        expect_empty_net(net);
    }
}

TEST(Loader, ShapeParamsOutsideTheirBoundsAreRefused)
{
    // Each case is a sound layer but for one shape value.
    struct Case {
        int type;
        std::vector<Param> params;
        int inputs, outputs;
        const char* message;
    };
    // The messages give each limit: pads up to 256, counts such as num_output up to 16777216,
    // kernel, stride and dilation up to 64, Interp scale up to 1024 with NaN refused.
    const Case cases[] = {
        {6, {I(0, 1), I(1, 3), I(4, 1 << 30), I(6, 9)}, 1, 1, "Convolution pad_left 1073741824 out of range [0, 256]"},
        {6, {I(0, 1 << 25), I(1, 1), I(6, 1 << 25)}, 1, 1,
         "Convolution num_output 33554432 out of range [1, 16777216]"},
        {42, {I(0, 2), I(1, 3), I(11, 65), I(6, 390), I(7, 2)}, 1, 1,
         "ConvolutionDepthWise kernel_h 65 out of range [1, 64]"},
        {42, {I(0, 1 << 25), I(1, 1), I(6, 1 << 25), I(7, 1 << 25)}, 1, 1,
         "ConvolutionDepthWise num_output 33554432 out of range"},
        {8, {I(0, 1), I(1, 2), I(3, 1 << 20), I(6, 4)}, 1, 1, "Deconvolution stride_w 1048576 out of range [1, 64]"},
        {8, {I(0, 1), I(1, 2), I(6, 4), I(20, 1 << 25)}, 1, 1, "Deconvolution output_w 33554432 out of range"},
        {51, {I(0, 2), I(1, 2), I(12, 100), I(6, 8), I(7, 2)}, 1, 1,
         "DeconvolutionDepthWise dilation_h 100 out of range [1, 64]"},
        {21, {I(1, 2), I(15, 300)}, 1, 1, "Pooling pad_bottom 300 out of range [0, 256]"},
        {21, {I(7, 1), I(8, 1 << 25)}, 1, 1, "Pooling out_w 33554432 out of range"},
        {43, {I(2, 1 << 30)}, 1, 1, "Padding left 1073741824 out of range [0, 256]"},
        {7, {I(1, 1 << 30), I(3, -233)}, 1, 1, "Crop hoffset 1073741824 out of range [0, 16777216]"},
        {31, {Is(0, {2, 1 << 30})}, 1, 2, "Slice slice 1073741824 out of range [1, 16777216]"},
        {31, {Is(2, {-(1 << 30)})}, 1, 2, "Slice index -1073741824 out of range"},
        {27, {I(0, 4), I(1, 1 << 25)}, 1, 1, "Reshape h 33554432 out of range"},
        {50, {I(0, 1), I(3, 8), I(4, 1 << 30)}, 1, 1, "Interp output_width 1073741824 out of range"},
        {50, {I(0, 2), F(1, 1e6f)}, 1, 1, "Interp scale 1x1e+06 out of range [0, 1024]"},
        {50, {I(0, 2), F(2, NAN)}, 1, 1, "Interp scale nanx1 out of range"},
        {15, {I(0, 1 << 25), I(2, 1 << 25)}, 1, 1, "InnerProduct num_output 33554432 out of range"},
        {74, {I(4, 1), I(7, 1 << 30), I(9, 2)}, 1, 1, "Gemm M 1073741824 out of range [0, 16777216]"},
        {76, {I(0, 1 << 30)}, 1, 1, "LayerNorm affine_size 1073741824 out of range"},
        {2, {I(0, 1 << 30)}, 1, 1, "BatchNorm channels 1073741824 out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        NetBuilder b;
        std::vector<int> bottoms, tops;
        // One Input layer per bottom blob numbered from 0, then the layer under test with its tops
        // numbered after them; the Slice cases ask for 2 tops.
        for (int i = 0; i < c.inputs; i++) {
            b.layer(16, {}, {i});
            bottoms.push_back(i);
        }
        for (int i = 0; i < c.outputs; i++)
            tops.push_back(c.inputs + i);
        b.layer(c.type, bottoms, tops, c.params);
        ncnn::Net net;
        testing::internal::CaptureStderr();
        EXPECT_EQ(net.load_param_bin(write_temp_file("bounds.param.bin", b.param_bytes()).c_str()), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        expect_empty_net(net);
    }
}

TEST(Loader, BadWeightFilesFailAndLeaveAnEmptyNet)
{
    const Bytes good = small_net().weight_bytes();
    Bytes int8 = good;
    // Replaces the leading flag word with one the reader takes for int8 data.
    std::memcpy(int8.data(), "\x38\x4b\x0d\x00", 4);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // The typed block is a 4-byte flag and two floats, 12 bytes, and the bias adds 4: a cut at 8
    // bytes loses a weight, a cut at 12 loses the bias.
    const Case cases[] = {
        {"empty", {}, "ModelBin read flag_struct failed"},
        {"short typed weights", truncated(good, 8), "ModelBin read weight_data failed"},
        {"missing bias", truncated(good, 12), "layer load_model 1 Convolution failed"},
        {"int8 weights", int8, "int8 weights are not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ncnn::Net net;
        // Each case first loads the good param file, so only the weight file is at fault.
        ASSERT_EQ(net.load_param_bin(write_temp_file("net.param.bin", small_net().param_bytes()).c_str()), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(net.load_model(write_temp_file("bad.bin", c.bytes).c_str()), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        expect_empty_net(net);
    }

    // Weights loaded with no param file must fail with the graph message.
    ncnn::Net no_graph;
    testing::internal::CaptureStderr();
    EXPECT_EQ(no_graph.load_model(write_temp_file("w.bin", good).c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "network graph not ready\n");
}

TEST(Loader, TypedWeightFormats)
{
    // Three weights for a 1x1 depthwise convolution over 3 channels, in each stored format.
    Bytes fp16;
    append_i32(fp16, 0x01306B47);
    // Three halves stored low byte first: 1.0, -2.0 and the smallest subnormal, 2^-24.
    for (uint16_t h : {0x3C00, 0xC000, 0x0001})
        fp16.insert(fp16.end(), {(unsigned char)(h & 0xff), (unsigned char)(h >> 8)});
    // Six bytes of halves are padded with two zero bytes to a 4-byte boundary.
    fp16.insert(fp16.end(), {0, 0});
    Bytes codebook;
    append_i32(codebook, 0x00000100);
    // A 256-entry table holding i*0.5, then one byte per weight: indices 2, 4 and 255 give 1, 2
    // and 127.5, followed by a pad byte.
    for (int i = 0; i < 256; i++)
        append_f32(codebook, i * 0.5f);
    codebook.insert(codebook.end(), {2, 4, 255, 0});
    Bytes scaled;
    append_i32(scaled, 0x0002C056);
    for (float v : {1.f, 2.f, 3.f})
        append_f32(scaled, v);
    struct Case {
        const char* name;
        Bytes weights;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"fp16 with odd-count padding", fp16, {1.f, -2.f, 5.9604645e-08f}},
        {"codebook", codebook, {1.f, 2.f, 127.5f}},
        {"raw with the legacy scaling tag", scaled, {1.f, 2.f, 3.f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three channels of ones through a 1x1 depthwise kernel, so each output equals its stored
        // weight.
        const LayerRun r = run_layer(42, {I(0, 3), I(1, 1), I(6, 3), I(7, 3)}, {mat3(1, 1, 3, {1, 1, 1})}, 1, c.weights);
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(values(r.tops[0]), c.expected);
    }
}

TEST(Loader, ParamsKeepTheirRawBitsAndLastDuplicateWins)
{
    // Clip min as float bits, max given twice: the second value counts.
    const LayerRun r = run_layer(54, {F(0, -1.5f), F(1, 9.f), F(1, 2.f)}, {mat1(4, {-3, 0, 1, 5})});
    ASSERT_EQ(r.ret, 0);
    // Input -3 clips up to -1.5 and 5 down to 2, not 9.
    EXPECT_EQ(values(r.tops[0]), (std::vector<float>{-1.5f, 0, 1, 2}));
}
