#pragma once
// The pictures' memory across views and runs: which picture URLs were shown once (kept in a small
// file of the profile, so that they draw at once in a later run too), and the decoded pictures
// held in memory, bounded by their bytes. This library is opened with the first view that needs
// it: the index reads the profile's file that start-up named (MediaStartup) at its first use, and
// the decoded pictures are bounded from the first one in. GUI thread only.

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <list>
#include <optional>
#include <unordered_map>

namespace sorvo {
class Clock;
}

namespace varnel::ui {

// An insertion-ordered set of URLs with a capacity; a new URL beyond it drops the oldest, and a
// URL already there keeps its place.
class BoundedUrlSet {
public:
    explicit BoundedUrlSet(int capacity) : capacity_(capacity) {}
    // True when the URL was new.
    bool add(const QString &url);
    bool contains(const QString &url) const { return index_.count(url) != 0; }
    QStringList toList() const;
    int size() const { return int(order_.size()); }
    void clear();

private:
    int capacity_;
    std::list<QString> order_;
    std::unordered_map<QString, std::list<QString>::iterator> index_;
};

// The URLs shown once. load() reads the file once per process and remembers it; each new URL
// schedules a save 800 ms later (a new one restarts the wait), written whole through QSaveFile.
class KavArmedImageCache {
public:
    static constexpr int kCapacity = 6000;
    static constexpr std::chrono::milliseconds kSaveDelay{800};
    static inline const QString kFileName = QStringLiteral("armed_images_v1.txt");

    static void load(const QString &dataDirectory);
    static void add(const QString &url);
    static bool contains(const QString &url);
    static QStringList urls();
    // Tests: the clock of the save timer, and a fresh start (no file remembered).
    static void setClock(sorvo::Clock *clock);
    static void reset();
};

// Decoded pictures in memory, bounded by their bytes (least recently used go first). The bound is
// what a window can show: a few screens of it in device pixels, so a row scrolled back draws at once
// while a long scroll holds no more than the window could ever paint in a moment.
class KavDecodedImageCache {
public:
    static constexpr int kScreensHeld = 3;
    // Whatever the window, room for a few pictures; before any window, a large desktop's screens.
    static constexpr qint64 kMinBound = 8LL * 1024 * 1024;
    static constexpr qint64 kDefaultBound = kScreensHeld * 1920LL * 1080 * 4;
    // The bound for a window of this many device pixels.
    static qint64 boundFor(QSize windowDevicePixels);
    // Bounds the cache by the window the pictures are shown in (the oldest beyond it go).
    static void fitWindow(QSize windowDevicePixels);
    static std::optional<QImage> find(const QString &key);
    static void insert(const QString &key, const QImage &image);
    // A picture handed in whole for a URL, at any width, armed (gallery scenes, benchmarks).
    static void prime(const QString &url, const QImage &image);
    static qint64 bytes();
    static qint64 bound();
    static void setBound(qint64 bytes);
    static void clear();
};

} // namespace varnel::ui
