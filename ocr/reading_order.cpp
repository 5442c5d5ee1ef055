/*
 * Puts detected text boxes in reading order. Each box is reduced to its top, bottom and left edge,
 * and two boxes count as one line unless one starts lower by more than two thirds of its own
 * height; the sort applies this rule as an insertion sort.
 */
#include "reading_order.h"

#include <algorithm>

namespace {

struct Extent {
    int top;
    int bottom;
    int left;
    int height() const { return bottom - top; }
};

Extent extentOf(const TextBox& box)
{
    Extent e{box[0][1], box[0][1], box[0][0]};
    for (const std::vector<int>& corner : box) {
        e.top = std::min(e.top, corner[1]);
        e.bottom = std::max(e.bottom, corner[1]);
        e.left = std::min(e.left, corner[0]);
    }
    return e;
}

} // namespace

bool compareReadingOrder(const TextBox& a, const TextBox& b)
{
    const Extent ea = extentOf(a);
    const Extent eb = extentOf(b);
    // Example: a spans y 10..40 and b spans y 40..70, so b starts 30 lower, which is over 20, and
    // a comes first; with b at y 25..55 neither gap exceeds 20, so the left edges decide.
    if (static_cast<float>(eb.top - ea.top) > static_cast<float>(eb.height()) / 3.f * 2.f)
        return true;
    if (static_cast<float>(ea.top - eb.top) > static_cast<float>(ea.height()) / 3.f * 2.f)
        return false;
    return ea.left < eb.left;
}

void sortReadingOrder(std::vector<TextBox>& boxes)
{
    // Guarded insertion sort: std::sort may run past the range on an inconsistent rule.
    for (size_t i = 1; i < boxes.size(); ++i) {
        TextBox moving = std::move(boxes[i]);
        size_t j = i;
        while (j > 0 && compareReadingOrder(moving, boxes[j - 1])) {
            boxes[j] = std::move(boxes[j - 1]);
            --j;
        }
        boxes[j] = std::move(moving);
    }
}
