#include <algorithm>
#include <cstdio>

#include "denormals.h"
#include "log.h"
#include "net_private.h"

namespace ncnn {

class ExtractorPrivate {
public:
    const NetPrivate* net = nullptr;
    Option opt;
    std::vector<Mat> slots;
    // Bottom references still to run, per blob; lightmode frees a blob when it reaches zero.
    std::vector<int> pending;

    int run(int blob_index);
    int run_layer(int layer_index);
    std::vector<int> sink_upsampling(const std::vector<int>& order) const;
};

int ExtractorPrivate::run_layer(int layer_index)
{
    const NetPrivate::LayerSlot& slot = net->layers[layer_index];
    const Layer& layer = *slot.layer;
    if (layer.typeindex == 16)
        return 0;

    for (int b : slot.bottoms)
        if (slots[b].empty()) {
            NN_LOGE("layer %d has an empty input blob %d\n", layer_index, b);
            return -100;
        }

    int ret = 0;
    std::vector<Mat> tops(slot.tops.size());
    if (layer.one_blob_only && layer.support_inplace) {
        const int b = slot.bottoms[0];
        Mat blob;
        // Take over the buffer only when nothing else can see it.
        const bool last_use = opt.lightmode && pending[b] == 1;
        if (last_use && slots[b].refcount && *slots[b].refcount == 1)
            blob = std::move(slots[b]);
        else
            blob = slots[b].clone();
        if (blob.empty())
            return -100;
        ret = layer.forward_inplace(blob, opt);
        tops[0] = std::move(blob);
    } else {
        // A bottom at its last use is handed over rather than shared, so a layer that finds it
        // exclusively owned (refcount 1) may write its result into it.
        std::vector<Mat> bottoms(slot.bottoms.size());
        for (size_t i = 0; i < slot.bottoms.size(); i++) {
            const int b = slot.bottoms[i];
            const bool once = std::count(slot.bottoms.begin(), slot.bottoms.end(), b) == 1;
            if (opt.lightmode && pending[b] == 1 && once)
                bottoms[i] = std::move(slots[b]);
            else
                bottoms[i] = slots[b];
        }
        ret = layer.forward(bottoms, tops, opt);
    }
    if (ret != 0)
        return ret;

    for (int b : slot.bottoms) {
        if (pending[b] > 0)
            pending[b]--;
        if (opt.lightmode && pending[b] == 0)
            slots[b].release();
    }
    for (size_t i = 0; i < slot.tops.size(); i++) {
        if (tops[i].empty()) {
            NN_LOGE("layer %d produced an empty blob\n", layer_index);
            return -100;
        }
        slots[slot.tops[i]] = std::move(tops[i]);
    }
    return 0;
}

std::vector<int> ExtractorPrivate::sink_upsampling(const std::vector<int>& order) const
{
    // An upsampling layer's output is many times its input, so it runs just before its first
    // consumer: otherwise several upsampled blobs wait through a whole branch of the graph.
    // One feeding another upsampling stays put, which keeps this a single pass.
    std::vector<int> first_use(net->layers.size(), -1);
    for (size_t i = 0; i < order.size(); i++)
        for (int b : net->layers[order[i]].bottoms) {
            const int producer = net->blobs[b].producer;
            if (producer >= 0 && first_use[producer] < 0)
                first_use[producer] = (int)i;
        }
    auto sinks = [&](int layer_index) {
        const int use = first_use[layer_index];
        return net->layers[layer_index].layer->typeindex == 50 && use >= 0
               && net->layers[order[use]].layer->typeindex != 50;
    };
    std::vector<std::vector<int>> before(order.size());
    for (int layer_index : order)
        if (sinks(layer_index))
            before[first_use[layer_index]].push_back(layer_index);
    std::vector<int> out;
    out.reserve(order.size());
    for (size_t i = 0; i < order.size(); i++) {
        out.insert(out.end(), before[i].begin(), before[i].end());
        if (!sinks(order[i]))
            out.push_back(order[i]);
    }
    return out;
}

int ExtractorPrivate::run(int blob_index)
{
    const int first = net->blobs[blob_index].producer;
    if (first < 0)
        return 0;

    // Depth-first over producers of still-empty bottoms, without recursion so deep graphs
    // cannot exhaust the stack; a layer met again while in progress is a cycle.
    enum : char { Unvisited, InProgress, Done };
    std::vector<char> state(net->layers.size(), Unvisited);
    std::vector<int> order;
    std::vector<std::pair<int, size_t>> stack;
    stack.push_back({first, 0});
    state[first] = InProgress;
    while (!stack.empty()) {
        auto& top = stack.back();
        const auto& bottoms = net->layers[top.first].bottoms;
        if (top.second < bottoms.size()) {
            const int b = bottoms[top.second++];
            const int producer = net->blobs[b].producer;
            if (!slots[b].empty() || producer < 0)
                continue;
            if (state[producer] == InProgress) {
                NN_LOGE("layer %d depends on its own output\n", producer);
                return -1;
            }
            if (state[producer] == Unvisited) {
                state[producer] = InProgress;
                stack.push_back({producer, 0});
            }
            continue;
        }
        state[top.first] = Done;
        order.push_back(top.first);
        stack.pop_back();
    }

    for (int layer_index : sink_upsampling(order)) {
        const int ret = run_layer(layer_index);
        if (ret != 0)
            return ret;
    }
    return 0;
}

Extractor::Extractor(const Net* net) : d(new ExtractorPrivate)
{
    d->net = net->d;
    d->opt = net->opt;
    // OpenMP requires a positive thread count.
    if (d->opt.num_threads < 1)
        d->opt.num_threads = 1;
    d->slots.resize(net->d->blobs.size());
    d->pending.resize(net->d->blobs.size());
    for (size_t i = 0; i < net->d->blobs.size(); i++)
        d->pending[i] = net->d->blobs[i].consumers;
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
    if (blob_index < 0 || blob_index >= (int)d->slots.size())
        return -1;
    d->slots[blob_index] = in;
    return 0;
}

int Extractor::extract(int blob_index, Mat& feat, int)
{
    if (blob_index < 0 || blob_index >= (int)d->slots.size())
        return -1;
    int ret = 0;
    if (d->slots[blob_index].empty()) {
        const DenormalMode mode(d->opt.flush_denormals, d->opt.num_threads);
        ret = d->run(blob_index);
    }
    if (ret != 0) {
        feat.release();
        return ret;
    }
    feat = d->slots[blob_index];
    return 0;
}

} // namespace ncnn
