/*
 * The single feed is a function-local static, created on first use.
 */
#include "app/ui/WatchFeed.h"

WatchFeed& TheWatchFeed() {
    static WatchFeed feed;
    return feed;
}
