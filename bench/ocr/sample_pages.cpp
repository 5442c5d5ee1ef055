/*
 * Builds the synthetic pages that the benchmarks render and then read. Each function lists its
 * lines as text, a font family and three numbers, and passes them to renderLines with the page
 * size and background colour. The pages vary in size, line count and script, from a 400x60 single
 * line to forty lines on 2480x3508.
 */
#include "sample_pages.h"

#include "text_render.h"

#include <vector>

namespace {

// The Chinese page uses kSimplified; every other page uses kLatin.
const QString kLatin = QStringLiteral("DejaVu Sans");
const QString kSimplified = QStringLiteral("Noto Sans CJK SC");

} // namespace

QImage englishPage()
{
    const char* text[] = {
        "The quarterly report is attached below", "Sales grew by twelve percent this year",
        "Please review the figures before Monday", "Our team will present the new roadmap",
        "Coffee and snacks are in the kitchen",   "Contact the office with any questions",
        "Thank you for your continued support",
    };
    std::vector<RenderedLine> lines;
    // The last number starts at 60 and steps by 95 per line, so the seventh line gets 630.
    for (int i = 0; i < 7; ++i)
        lines.push_back({text[i], kLatin, 30, 60, 60 + i * 95});
    return renderLines(1024, 768, Qt::white, lines);
}

// A window-like page: a menu bar, a sidebar and a body of short lines, 20 in all.
QImage screenshotPage()
{
    // One menu bar, 6 sidebar entries and 13 body lines make 20 lines, the count given in the
    // screenshot page's name in the page benchmark.
    std::vector<RenderedLine> lines = {{"File  Edit  View  Go  Help", kLatin, 15, 12, 8}};
    const char* sidebar[] = {"Inbox", "Drafts", "Sent items", "Archive", "Spam", "Trash"};
    for (int i = 0; i < 6; ++i)
        lines.push_back({sidebar[i], kLatin, 16, 20, 60 + i * 34});
    const char* body[] = {
        "Meeting notes for the project review",  "The build now runs on every commit",
        "Please check the new release schedule", "Tests for the engine passed this week",
        "We will move the servers on Friday",    "Send the report before the deadline",
        "The design review is at three o'clock", "Lunch is provided for all attendees",
        "Remember to update the documentation",  "Questions go to the support channel",
        "Thanks to everyone for the hard work",  "See you all at the next meeting",
        "Status: ready",
    };
    for (int i = 0; i < 13; ++i)
        lines.push_back({body[i], kLatin, 18, 240, 60 + i * 46});
    return renderLines(1280, 720, QColor(245, 245, 245), lines);
}

QImage chinesePage()
{
    const char* text[] = {
        "今天天气很好我们去公园散步", "会议将在下午三点开始", "请在周五之前提交报告",
        "新的版本已经发布了",         "感谢大家的辛勤工作",   "图书馆周末也开放",
    };
    std::vector<RenderedLine> lines;
    // The literals are UTF-8 bytes, converted explicitly with fromUtf8.
    for (int i = 0; i < 6; ++i)
        lines.push_back({QString::fromUtf8(text[i]), kSimplified, 34, 60, 60 + i * 110});
    return renderLines(1024, 768, Qt::white, lines);
}

QImage scannedPage()
{
    std::vector<RenderedLine> lines;
    for (int i = 0; i < 40; ++i)
        lines.push_back({QStringLiteral("Paragraph line %1 of the scanned page, set in a plain font").arg(i + 1),
                         kLatin, 44, 200, 180 + i * 80});
    return renderLines(2480, 3508, Qt::white, lines);
}

QImage singleLine()
{
    return renderLines(400, 60, Qt::white, {{"A single line of text", kLatin, 26, 12, 12}});
}
