/*
 * Grows a four-corner box outward by a distance taken from its area and perimeter, then fits the
 * grown outline with a minimum-area rotated rectangle. expandDistance computes that distance, and
 * expandBox passes it to Clipper's polygon offset. When no outline comes back, expandBox returns a
 * 1 x 1 rectangle at the origin, which the caller treats as no box.
 */
#include "det_post_processor.h"

#include <clipper.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

void DetPostProcessor::expandDistance(const FloatBox& box, float ratio, float& distance) const
{
    float areaSum = 0.f;
    float perimeter = 0.f;
    for (size_t i = 0; i < 4; ++i) {
        const float xa = box[i][0], ya = box[i][1];
        const float xb = box[(i + 1) % 4][0], yb = box[(i + 1) % 4][1];
        // Shoelace sum: half its absolute value is the area whatever the winding. For a 10 x 4 box
        // with ratio 1.6, the area is 40 and the perimeter 28, so the distance is 64 / 28, about
        // 2.29.
        areaSum += xa * yb - ya * xb;
        perimeter += std::sqrt((xa - xb) * (xa - xb) + (ya - yb) * (ya - yb));
    }
    const float area = std::fabs(areaSum * 0.5f);
    distance = (area * ratio) / perimeter;
}

cv::RotatedRect DetPostProcessor::expandBox(FloatBox box, const float& ratio) const
{
    const cv::RotatedRect noBox(cv::Point2f(0.f, 0.f), cv::Size2f(1.f, 1.f), 0.f);
    float distance = 0.f;
    expandDistance(box, ratio, distance);
    // A box without perimeter has no distance; it yields the rectangle the caller drops.
    if (!std::isfinite(distance))
        return noBox;

    // Miter limit 2 and arc tolerance 0.25; with jtRound, corners grow as arcs drawn to within a
    // quarter unit.
    ClipperLib::ClipperOffset offset(2.0, 0.25);
    ClipperLib::Path path;
    for (const std::vector<float>& corner : box)
        path.push_back(ClipperLib::IntPoint(static_cast<int>(corner[0]), static_cast<int>(corner[1])));
    offset.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths solution;
    offset.Execute(solution, static_cast<double>(distance));

    std::vector<cv::Point2f> points;
    for (const ClipperLib::Path& grown : solution)
        for (const ClipperLib::IntPoint& p : grown)
            points.emplace_back(static_cast<float>(p.X), static_cast<float>(p.Y));
    if (points.empty())
        return noBox;
    return cv::minAreaRect(points);
}
