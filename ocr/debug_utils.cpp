/*
 * Helpers for inspecting results by hand: drawing boxes onto a saved copy of an image, reading a
 * text file's lines, and listing a directory's entries. Each reports its outcome or failure on
 * standard output, and readLabelFile ends the process when it cannot open its file.
 */
#include "debug_utils.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

void drawBoxes(const cv::Mat& image, const std::vector<TextBox>& boxes)
{
    cv::Mat canvas;
    // Drawing goes onto a copy, so the caller's image stays unchanged.
    image.copyTo(canvas);
    for (const TextBox& box : boxes) {
        cv::Point corners[4];
        for (int i = 0; i < 4; ++i)
            corners[i] = cv::Point(box[i][0], box[i][1]);
        const cv::Point* polygon[1] = {corners};
        const int counts[1] = {4};
        // Closed outline, green in BGR order, 2 pixels thick, 8-connected.
        cv::polylines(canvas, polygon, counts, 1, true, cv::Scalar(0, 255, 0), 2, 8, 0);
    }
    cv::imwrite("./ocr_vis.png", canvas);
    std::cout << "The detection visualized image saved in ./ocr_vis.png" << std::endl;
}

std::vector<std::string> readLabelFile(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        std::cout << "no such label file: " << path << ", exit the program..." << std::endl;
        std::exit(1);
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line))
        lines.push_back(line);
    return lines;
}

void listDirectory(const char* path, std::vector<std::string>& entries)
{
    if (path == nullptr) {
        std::cout << " dir_name is null ! " << std::endl;
        return;
    }
    struct stat info;
    // lstat does not follow symbolic links, so a link to a directory is not listed. A path that is
    // not a directory is appended as the only entry.
    if (lstat(path, &info) != 0 || !S_ISDIR(info.st_mode)) {
        std::cout << "dir_name is not a valid directory !" << std::endl;
        entries.emplace_back(path);
        return;
    }
    DIR* dir = opendir(path);
    if (dir == nullptr) {
        std::cout << "Can not open dir " << path << std::endl;
        return;
    }
    std::cout << "Successfully opened the dir !" << std::endl;
    // Entries come in readdir's order and are added after anything already in the vector.
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        entries.push_back(std::string(path) + "/" + entry->d_name);
    }
    closedir(dir);
}
