#pragma once
// The watch list's reads, for windows that follow them (the scope): the main window's
// poll announces every watch line it read, or failed to read, by register index.
#include <QObject>
#include <cstdint>

class WatchFeed : public QObject {
    Q_OBJECT
public:
    void Announce(int32_t index, bool read, uint32_t value) { Q_EMIT ValueRead(index, read, value); }

Q_SIGNALS:
    void ValueRead(int32_t index, bool read, uint32_t value);
};

// The program's one feed.
WatchFeed& TheWatchFeed();
