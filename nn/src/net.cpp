/*
 * Builds a Net from two streams read in order. load_param reads a binary graph of layers, each
 * with its blob indices and ParamDict, and fills the NetPrivate that Net owns through d.
 * load_model then lets each layer read its weights, in graph order, from one ModelBin over the
 * second stream. Every parse failure logs, clears the whole graph and returns -1, so load_model
 * needs a successful load_param first. The path loaders accept only regular files before handing
 * the FILE to the stream loaders.
 */
#include "log.h"
#include "ncnn/net.h"

#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "layer_registry.h"
#include "net_private.h"
#include "paramdict.h"

namespace ncnn {

bool g_log_muted = false;

namespace {

constexpr int kParamMagic = 7767517;
constexpr int kCustomBit = 256;
constexpr int kInputType = 16;

// Reads one 4-byte integer in host byte order; a short read logs the field name and fails.
bool read_i32(DataReader& dr, int& value, const char* what)
{
    int32_t v = 0;
    if (dr.read(&v, 4) != 4) {
        NN_LOGE("read %s failed\n", what);
        return false;
    }
    value = v;
    return true;
}

// Appends count indices to out, range-checking each one so later blobs[b] lookups stay in bounds.
// A negative count is refused before anything is read.
bool read_indices(DataReader& dr, int count, int blob_count, std::vector<int>& out, const char* what)
{
    if (count < 0) {
        NN_LOGE("invalid %s count %d\n", what, count);
        return false;
    }
    for (int i = 0; i < count; i++) {
        int b = 0;
        if (!read_i32(dr, b, what))
            return false;
        if (b < 0 || b >= blob_count) {
            NN_LOGE("blob index %d out of range [0, %d)\n", b, blob_count);
            return false;
        }
        out.push_back(b);
    }
    return true;
}

// For the path loaders: a file that will not open leaves the net empty, as a failed load does.
// Only a regular file is read, and opening never blocks: a FIFO would wait for a writer.
int load_from_path(Net& net, const char* path, int (Net::*load)(FILE*))
{
    struct stat info;
    const bool exists = ::stat(path, &info) == 0;
    const int fd = exists && S_ISREG(info.st_mode) ? ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    // Checked again on the descriptor, in case the path was swapped after the first check.
    const bool regular = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    FILE* fp = regular ? ::fdopen(fd, "rb") : nullptr;
    if (!fp) {
        if (fd >= 0)
            ::close(fd);
        if (exists && !S_ISREG(info.st_mode))
            NN_LOGE("fopen %s failed: not a regular file\n", path);
        else
            NN_LOGE("fopen %s failed\n", path);
        // Clears the net so a failed open leaves the same empty graph as a failed parse.
        net.clear();
        return -1;
    }
    const int ret = (net.*load)(fp);
    std::fclose(fp);
    return ret;
}

} // namespace

void NetPrivate::clear()
{
    layers.clear();
    blobs.clear();
    input_indexes.clear();
    output_indexes.clear();
}

int NetPrivate::load_param(Net& net, DataReader& dr)
{
    NetPrivate& p = *net.d;
    // Clearing first means a failed parse never leaves a partial graph from this load or an
    // earlier one.
    p.clear();

    int magic = 0, layer_count = 0, blob_count = 0;
    if (!read_i32(dr, magic, "magic"))
        return -1;
    if (magic != kParamMagic) {
        NN_LOGE("param is too old, please regenerate\n");
        return -1;
    }
    if (!read_i32(dr, layer_count, "layer_count") || !read_i32(dr, blob_count, "blob_count"))
        return -1;
    // Zero or negative counts are refused, so a successful load never has an empty graph.
    if (layer_count <= 0 || blob_count <= 0) {
        NN_LOGE("invalid layer_count or blob_count\n");
        return -1;
    }

    // Each record takes at least four words, so a count the data cannot hold is refused up front.
    if ((size_t)layer_count > dr.remaining() / 16) {
        NN_LOGE("layer_count %d larger than the file\n", layer_count);
        return -1;
    }

    size_t references = 0;
    ParamDict pd;
    for (int i = 0; i < layer_count; i++) {
        int typeindex = 0, bottom_count = 0, top_count = 0;
        if (!read_i32(dr, typeindex, "typeindex") || !read_i32(dr, bottom_count, "bottom_count")
            || !read_i32(dr, top_count, "top_count")) {
            p.clear();
            return -1;
        }
        // A type with the custom bit set is refused the same way as an unregistered type.
        std::unique_ptr<Layer> layer = (typeindex & kCustomBit) ? nullptr : create_layer(typeindex);
        if (!layer) {
            NN_LOGE("layer %d not exists or registered\n", typeindex);
            p.clear();
            return -1;
        }

        LayerSlot slot;
        if (!read_indices(dr, bottom_count, blob_count, slot.bottoms, "bottom_blob_index")
            || !read_indices(dr, top_count, blob_count, slot.tops, "top_blob_index")) {
            p.clear();
            return -1;
        }
        // Counts every blob reference for the blob_count check after the loop.
        references += slot.bottoms.size() + slot.tops.size();

        // pd is reused for each layer; load() empties it first, so no parameter carries over.
        if (pd.load(dr) != 0) {
            NN_LOGE("ParamDict load_param_bin %d failed\n", i);
            p.clear();
            return -1;
        }
        layer->typeindex = typeindex;
        layer->bottom_count = bottom_count;
        layer->top_count = top_count;
        // One-blob layers index bottoms[0] and tops[0]; other wirings are checked by the layer.
        const bool wiring_ok = !layer->one_blob_only || (bottom_count == 1 && top_count == 1);
        if (!wiring_ok || layer->load_param(pd) != 0) {
            NN_LOGE("layer load_param %d failed\n", i);
            p.clear();
            return -1;
        }
        slot.layer = std::move(layer);
        p.layers.push_back(std::move(slot));
    }

    // ncnn's writer gives every top its own index, so more blobs than references means a corrupt count.
    if ((size_t)blob_count > references) {
        NN_LOGE("blob_count %d larger than the blobs the layers use\n", blob_count);
        p.clear();
        return -1;
    }
    p.blobs.resize(blob_count);
    // Example: an Input layer with top 0 and a layer with bottom 0 and top 1. Blob 0 gets one
    // consumer, and blob 1 is produced but never consumed, so inputs are [0] and outputs are [1].
    // A blob named as a top by two layers keeps the later producer.
    for (int i = 0; i < (int)p.layers.size(); i++) {
        for (int b : p.layers[i].bottoms)
            p.blobs[b].consumers++;
        for (int t : p.layers[i].tops)
            p.blobs[t].producer = i;
        if (p.layers[i].layer->typeindex == kInputType)
            p.input_indexes.insert(p.input_indexes.end(), p.layers[i].tops.begin(), p.layers[i].tops.end());
    }
    for (int b = 0; b < blob_count; b++)
        if (p.blobs[b].producer >= 0 && p.blobs[b].consumers == 0)
            p.output_indexes.push_back(b);
    return 0;
}

int NetPrivate::load_model(Net& net, DataReader& dr)
{
    NetPrivate& p = *net.d;
    // Weights can only be read into layers that load_param created.
    if (p.layers.empty()) {
        NN_LOGE("network graph not ready\n");
        return -1;
    }
    ModelBin mb(dr);
    for (int i = 0; i < (int)p.layers.size(); i++) {
        // Layers read in param order from the same ModelBin, so the weight stream must follow that
        // order exactly. A failure clears the graph, and load_param must then run again.
        if (p.layers[i].layer->load_model(mb) != 0) {
            NN_LOGE("layer load_model %d %s failed\n", i, layer_type_name(p.layers[i].layer->typeindex));
            p.clear();
            return -1;
        }
    }
    return 0;
}

// The NetPrivate is owned by the Net and deleted with it.
Net::Net() : d(new NetPrivate) {}

Net::~Net()
{
    delete d;
}

int Net::load_param_bin(const char* protopath)
{
    return load_from_path(*this, protopath, &Net::load_param_bin);
}

int Net::load_param_bin(FILE* fp)
{
    FileReader dr(fp);
    return NetPrivate::load_param(*this, dr);
}

int Net::load_model(const char* modelpath)
{
    return load_from_path(*this, modelpath, &Net::load_model);
}

int Net::load_model(FILE* fp)
{
    FileReader dr(fp);
    return NetPrivate::load_model(*this, dr);
}

void Net::clear()
{
    d->clear();
}

Extractor Net::create_extractor() const
{
    return Extractor(this);
}

// The returned vectors are overwritten by clear() and by a new load_param.
const std::vector<int>& Net::input_indexes() const
{
    return d->input_indexes;
}

const std::vector<int>& Net::output_indexes() const
{
    return d->output_indexes;
}

} // namespace ncnn
