/*
 * Tests the debug helpers against a fresh temporary directory that each test gets from the
 * fixture. drawBoxes saves a marked copy of an image as ocr_vis.png in the working directory and
 * prints where. readLabelFile splits a file into lines and ends the process when the file is
 * missing. listDirectory appends the entries of a real directory, or the given path itself,
 * together with a printed verdict.
 */
#include "debug_utils.h"

#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace {

class DebugUtils : public ::testing::Test {
protected:
    // A failed assertion here stops the test before its body runs. root holds the directory path
    // as a std::string for plain concatenation.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
    }
    // Each call truncates the file. Binary mode keeps \r bytes as written.
    std::string write(const std::string& name, const std::string& content)
    {
        const std::string path = root + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    QTemporaryDir dir;
    std::string root;
};

TEST_F(DebugUtils, DrawBoxesWritesTheMarkedCopyAndSaysSo)
{
    // drawBoxes writes to a relative path, so the test moves into the temporary directory and
    // returns to the previous one at the end.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);

    const cv::Mat image(40, 60, CV_8UC3, cv::Scalar(10, 20, 30));
    testing::internal::CaptureStdout();
    // With no boxes, the saved PNG equals the input to the last byte: NORM_INF is 0.
    drawBoxes(image, {});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The detection visualized image saved in ./ocr_vis.png\n");
    cv::Mat written = cv::imread("ocr_vis.png");
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(cv::norm(written, image, cv::NORM_INF), 0.0);

    testing::internal::CaptureStdout();
    drawBoxes(image, {{{5, 5}, {50, 5}, {50, 30}, {5, 30}}});
    testing::internal::GetCapturedStdout();
    written = cv::imread("ocr_vis.png");
    // Row 5 is the box's top edge and is drawn green in BGR order. Row 15 is inside the box and
    // untouched. The input itself stays unmarked, so drawing happens on a copy.
    EXPECT_EQ(written.at<cv::Vec3b>(5, 20), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(written.at<cv::Vec3b>(15, 20), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(image.at<cv::Vec3b>(5, 20), cv::Vec3b(10, 20, 30));

    ASSERT_EQ(chdir(previous), 0);
}

TEST_F(DebugUtils, ReadLabelFileSplitsLines)
{
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    };
    // A trailing newline adds no empty line, and a missing one still ends the last line. An inner
    // blank line is kept, and an empty file gives no lines. Only \n splits, so \r stays in the
    // line.
    const Case cases[] = {
        {"one\ntwo\n", {"one", "two"}},
        {"one\ntwo", {"one", "two"}},
        {"one\n\ntwo\n", {"one", "", "two"}},
        {"", {}},
        {"a b\r\n", {"a b\r"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readLabelFile(write("labels.txt", c.content)), c.lines);
}

TEST_F(DebugUtils, ReadLabelFileEndsTheProcessWhenMissing)
{
    // The threadsafe style runs the death test's child by re-executing the test binary, rather
    // than forking from this possibly multi-threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string missing = root + "/missing.txt";
    // Only the exit code, 1, is checked. Any stderr text matches the empty pattern.
    EXPECT_EXIT(readLabelFile(missing), ::testing::ExitedWithCode(1), "");
}

TEST_F(DebugUtils, ListDirectory)
{
    const std::string file = write("plain.txt", "x");
    const std::string sub = root + "/d";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sub)));
    std::ofstream(sub + "/x") << "";
    std::ofstream(sub + "/.y") << "";
    // The fixtures are a plain file, a directory holding a visible file and a hidden file, and a
    // symlink to that directory.
    ASSERT_EQ(symlink(sub.c_str(), (root + "/link").c_str()), 0);

    struct Case {
        std::string path;
        std::vector<std::string> entries;
        std::string output;
    };
    // A plain file, a missing path and a symlink are all rejected, and in each case the path
    // itself is appended. For a real directory, each name is joined as path + "/" + name. A
    // trailing slash therefore doubles the separator. The hidden file is listed, while "." and
    // ".." are not.
    const Case cases[] = {
        {file, {file}, "dir_name is not a valid directory !\n"},
        {root + "/missing", {root + "/missing"}, "dir_name is not a valid directory !\n"},
        {root + "/link", {root + "/link"}, "dir_name is not a valid directory !\n"},
        {sub, {sub + "/.y", sub + "/x"}, "Successfully opened the dir !\n"},
        {sub + "/", {sub + "//.y", sub + "//x"}, "Successfully opened the dir !\n"},
    };
    for (const Case& c : cases) {
        // The seeded entry shows that listDirectory appends rather than clears. Sorting removes
        // dependence on the directory's read order.
        std::vector<std::string> entries = {"kept"};
        testing::internal::CaptureStdout();
        listDirectory(c.path.c_str(), entries);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.path;
        ASSERT_EQ(entries.front(), "kept");
        entries.erase(entries.begin());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, c.entries) << c.path;
    }

    std::vector<std::string> entries;
    testing::internal::CaptureStdout();
    // A null name prints its own message, with its surrounding spaces, and appends nothing.
    listDirectory(nullptr, entries);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " dir_name is null ! \n");
    EXPECT_TRUE(entries.empty());
}

} // namespace
