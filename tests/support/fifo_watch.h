#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A named pipe, and a thread that tells whether anyone opened it for reading. A reader that
// opens it the ordinary way blocks until a writer comes; the thread is that writer, so such a
// reader is let go at once (it reads an empty file) and is counted, and a test can fail on
// it instead of hanging. A reader that never opens it is never counted.
class FifoWatch {
public:
    explicit FifoWatch(std::string path)
        : m_path(std::move(path))
    {
        ::unlink(m_path.c_str());
        m_created = ::mkfifo(m_path.c_str(), 0600) == 0;
        if (m_created)
            m_writer = std::thread([this] { watch(); });
    }

    ~FifoWatch()
    {
        if (m_created) {
            // Our own non-blocking reader lets the writer's pending open return.
            m_releasing = true;
            const int reader = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
            m_writer.join();
            if (reader >= 0)
                ::close(reader);
        }
        ::unlink(m_path.c_str());
    }

    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    bool created() const { return m_created; }
    const std::string& path() const { return m_path; }
    // Whether something under test opened the pipe for reading so far.
    bool wasOpened() const { return m_opens.load() > 0; }

private:
    void watch()
    {
        for (;;) {
            const int fd = ::open(m_path.c_str(), O_WRONLY);
            if (m_releasing) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            if (fd >= 0) {
                ++m_opens;
                ::close(fd); // the reader sees the end of the file
            }
        }
    }

    std::string m_path;
    bool m_created = false;
    std::atomic<bool> m_releasing{false};
    std::atomic<int> m_opens{0};
    std::thread m_writer;
};
