#include "platform/stamp_hash.h"

#include <QByteArray>

#include <gtest/gtest.h>

// Stored stamps are compared across processes and versions: the hash is the published design's,
// byte for byte, through each of its paths (empty, a tail of single bytes, of a half word, of
// words, and 32-byte stripes), and a seed gives another hash.
TEST(StampHash, GivesThePublishedValuesAndChangesWithTheSeed) {
    struct Case {
        const char* text;
        quint64 hash;
    };
    const Case cases[] = {
        {"", 0xEF46DB3751D8E999ULL},
        {"a", 0xD24EC4F1A98C6E5BULL},
        {"abc", 0x44BC2CF5AD770999ULL},
        {"Nobody inspects the spammish repetition", 0xFBCEA83C8A378BF1ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stampHash(QByteArray(c.text)), c.hash);
        EXPECT_NE(stampHash(QByteArray(c.text), 1), c.hash);
    }
}
