/*
 * Parses a layer's parameter stream into a fixed table of kMaxParams entries, each tagged Unset,
 * Word, Array or String. load() reads keys until the end marker. A key at or below kStringBase is
 * a string, one at or below kArrayBase is an array, a key in [0, kMaxParams) is a 32-bit word, and
 * any other key is refused. Each getter returns the stored value only when its kind matches, and
 * the default otherwise, so a wrong-kind lookup behaves like a missing one.
 */
#include "log.h"
#include "paramdict.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace ncnn {

namespace {

constexpr int kEndMarker = -233;
constexpr int kArrayBase = -23300;
constexpr int kStringBase = -23400;

// The message for an id past the table, whichever kind of entry it names.
int refuse_id(int id)
{
    NN_LOGE("id < NCNN_MAX_PARAM_COUNT failed (id=%d, NCNN_MAX_PARAM_COUNT=%d)\n", id, ParamDict::kMaxParams);
    return -1;
}

} // namespace

// id must be in [0, kMaxParams), because the getters index entries_ without a check. A Word holds
// one 32-bit value, read as int here and as float by the next overload.
int ParamDict::get(int id, int def) const
{
    return entries_[id].kind == Word ? entries_[id].word.i : def;
}

float ParamDict::get(int id, float def) const
{
    return entries_[id].kind == Word ? entries_[id].word.f : def;
}

Mat ParamDict::get(int id, const Mat& def) const
{
    return entries_[id].kind == Array ? entries_[id].array : def;
}

std::string ParamDict::get(int id, const std::string& def) const
{
    return entries_[id].kind == String ? entries_[id].text : def;
}

bool ParamDict::has(int id) const
{
    return entries_[id].kind != Unset;
}

void ParamDict::clear()
{
    for (Entry& e : entries_)
        e = Entry();
}

int ParamDict::load(DataReader& dr)
{
    clear();
    // A later entry for an id overwrites an earlier one.
    for (;;) {
        int32_t key = 0;
        size_t nread = dr.read(&key, 4);
        if (nread != 4) {
            NN_LOGE("ParamDict read id failed %zd\n", (ssize_t)nread);
            return -1;
        }
        if (key == kEndMarker)
            return 0;

        if (key <= kStringBase) {
            // Key -23402 names string id 2. Strings are tested before arrays because every string
            // key also lies at or below kArrayBase.
            const int id = kStringBase - key;
            if (id >= kMaxParams)
                return refuse_id(id);
            int32_t len = 0;
            nread = dr.read(&len, 4);
            if (nread != 4) {
                NN_LOGE("ParamDict read string length failed %zd\n", (ssize_t)nread);
                return -1;
            }
            if (len < 0 || len > 255) {
                NN_LOGE("string too long (id=%d)\n", id);
                return -1;
            }
            char buf[256] = {};
            // Strings are padded to 4 bytes: a length of 5 reads 8, and the largest length, 255,
            // fills buf's 256 bytes exactly.
            const size_t padded = ((size_t)len + 3) & ~(size_t)3;
            nread = dr.read(buf, padded);
            if (nread != padded) {
                NN_LOGE("ParamDict read string failed %zd\n", (ssize_t)nread);
                return -1;
            }
            entries_[id].kind = String;
            // The text stops at the first NUL within len, so embedded zeros truncate it.
            entries_[id].text.assign(buf, strnlen(buf, (size_t)len));
        } else if (key <= kArrayBase) {
            // Key -23305 names array id 5.
            const int id = kArrayBase - key;
            if (id >= kMaxParams)
                return refuse_id(id);
            int32_t len = 0;
            nread = dr.read(&len, 4);
            if (nread != 4 || len < 0) {
                NN_LOGE("ParamDict read array length failed %zd\n", (ssize_t)nread);
                return -1;
            }
            // Each element is 4 bytes, so a length the remaining data cannot hold fails before any
            // element is read.
            if ((size_t)len > dr.remaining() / 4) {
                NN_LOGE("ParamDict read array element failed %zd\n", (ssize_t)0);
                return -1;
            }
            // Read in chunks so a lying length on an unsized stream cannot force a huge allocation.
            std::vector<int32_t> words;
            int32_t chunk[1024];
            for (int32_t done = 0; done < len;) {
                const int32_t n = len - done < 1024 ? len - done : 1024;
                nread = dr.read(chunk, (size_t)n * 4);
                if (nread != (size_t)n * 4) {
                    NN_LOGE("ParamDict read array element failed %zd\n", (ssize_t)nread);
                    return -1;
                }
                words.insert(words.end(), chunk, chunk + n);
                done += n;
            }
            Mat array;
            // A zero length still marks the id as Array, holding an empty Mat, so get() returns
            // that empty Mat rather than the default.
            if (len > 0) {
                array.create(len);
                if (array.empty())
                    return -1;
                // Elements are kept as raw 32-bit words, whether the layer reads them as int or
                // float.
                std::memcpy(array.data, words.data(), (size_t)len * 4);
            }
            entries_[id].kind = Array;
            entries_[id].array = array;
        } else if (key >= 0 && key < kMaxParams) {
            int32_t value = 0;
            nread = dr.read(&value, 4);
            if (nread != 4) {
                NN_LOGE("ParamDict read value failed %zd\n", (ssize_t)nread);
                return -1;
            }
            entries_[key].kind = Word;
            entries_[key].word.i = value;
        } else {
            // Covers keys past the table, and negative keys above kArrayBase other than the end
            // marker; for example, -5 is reported as id=-5.
            return refuse_id(key);
        }
    }
}

} // namespace ncnn
