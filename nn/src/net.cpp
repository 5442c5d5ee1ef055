#include "ncnn/net.h"

#include <cstdio>

namespace ncnn {

class NetPrivate {
public:
    std::vector<int> input_indexes;
    std::vector<int> output_indexes;
};

class ExtractorPrivate {
public:
    const Net* net = nullptr;
    Option opt;
    std::vector<Mat> blobs;
};

Net::Net() : d(new NetPrivate) {}

Net::~Net()
{
    clear();
    delete d;
}

int Net::load_param_bin(const char* protopath)
{
    FILE* fp = std::fopen(protopath, "rb");
    if (!fp) {
        std::fprintf(stderr, "fopen %s failed\n", protopath);
        return -1;
    }
    const int ret = load_param_bin(fp);
    std::fclose(fp);
    return ret;
}

int Net::load_param_bin(FILE*)
{
    return -1;
}

int Net::load_model(const char* modelpath)
{
    FILE* fp = std::fopen(modelpath, "rb");
    if (!fp) {
        std::fprintf(stderr, "fopen %s failed\n", modelpath);
        return -1;
    }
    const int ret = load_model(fp);
    std::fclose(fp);
    return ret;
}

int Net::load_model(FILE*)
{
    return -1;
}

void Net::clear()
{
    d->input_indexes.clear();
    d->output_indexes.clear();
}

Extractor Net::create_extractor() const
{
    return Extractor(this);
}

const std::vector<int>& Net::input_indexes() const
{
    return d->input_indexes;
}

const std::vector<int>& Net::output_indexes() const
{
    return d->output_indexes;
}

Extractor::Extractor(const Net* net) : d(new ExtractorPrivate)
{
    d->net = net;
    d->opt = net->opt;
}

Extractor::~Extractor()
{
    delete d;
}

Extractor::Extractor(const Extractor& other) : d(new ExtractorPrivate(*other.d)) {}

Extractor& Extractor::operator=(const Extractor& other)
{
    if (this != &other)
        *d = *other.d;
    return *this;
}

void Extractor::set_light_mode(bool enable)
{
    d->opt.lightmode = enable;
}

int Extractor::input(int blob_index, const Mat& in)
{
    if (blob_index < 0 || blob_index >= (int)d->blobs.size())
        return -1;
    d->blobs[blob_index] = in;
    return 0;
}

int Extractor::extract(int blob_index, Mat& feat, int)
{
    if (blob_index < 0 || blob_index >= (int)d->blobs.size())
        return -1;
    feat = d->blobs[blob_index];
    return 0;
}

} // namespace ncnn
