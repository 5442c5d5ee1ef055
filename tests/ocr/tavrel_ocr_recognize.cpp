// tavrel-ocr-recognize: prints the text OcrManager reads from one image file.
// For the end-to-end tests and the benchmark; not part of the product.
#include "image_input.h"
#include "ocr_manager.h"
#include "process_heap.h"

#include <QCoreApplication>
#include <QImage>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    prepareProcessHeap();
    QCoreApplication app(argc, argv);
    const char* path = nullptr;
    // -100 stands for no --lang given, as tested before setLanguage.
    int language = -100;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lang") == 0 && i + 1 < argc) {
            const char* value = argv[++i];
            // Only the exact strings 0, 1 and 2 pass, so the first character alone gives the
            // index.
            if (std::strcmp(value, "0") && std::strcmp(value, "1") && std::strcmp(value, "2")) {
                std::fprintf(stderr, "--lang takes 0, 1 or 2\n");
                return 2;
            }
            language = value[0] - '0';
        } else if (!path) {
            path = argv[i];
        } else {
            // A second image path clears the path, which leads to the usage message.
            path = nullptr;
            break;
        }
    }
    if (!path) {
        std::fprintf(stderr, "usage: tavrel-ocr-recognize [--lang 0|1|2] <image>\n");
        return 2;
    }

    const ImageInput::Loaded loaded = ImageInput::loadFile(QString::fromLocal8Bit(path));
    const QImage& image = loaded.image;
    if (image.isNull()) {
        if (loaded.refusal.isEmpty())
            std::fprintf(stderr, "cannot read image %s\n", path);
        else
            std::fprintf(stderr, "cannot read image %s: %s\n", path, qPrintable(loaded.refusal));
        return 1;
    }
    OcrManager* manager = OcrManager::instance();
    // setLanguage rebuilds the engine on every call, so it is made only when the asked index
    // differs from the default one.
    if (language != -100 && language != manager->defaultLanguageIndex())
        manager->setLanguage(language);
    const QByteArray text = manager->recognize(image).toUtf8();
    // The text goes to stdout as raw UTF-8 with no newline added, and the exit code is 0 even when
    // the text is empty.
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    return 0;
}
