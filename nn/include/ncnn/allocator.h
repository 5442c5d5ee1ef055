#pragma once

namespace ncnn {

// Accepted in signatures for source compatibility; this runtime allocates with its own aligned allocator.
class Allocator;

} // namespace ncnn
