#include "platform/apart_mark.h"

#include <gtest/gtest.h>

namespace {

TEST(ApartMarkTest, AMarkIsWrittenOneWayAndReadOnlyAsWritten) {
    const QByteArray key = "analysis_waveforms_v1";
    EXPECT_EQ(apart_mark::ofValue(key, "[1]"), "analysis_waveforms_v1:dc72d61a20e83324");
    EXPECT_EQ(apart_mark::of(key, 0x2a), "analysis_waveforms_v1:000000000000002a");
    for (const quint64 hash : {quint64(0), quint64(0x2a), ~quint64(0)}) {
        EXPECT_EQ(apart_mark::parse(key, apart_mark::of(key, hash)), hash);
    }
    struct Case {
        const char* text;
        const char* why;
    };
    for (const Case& c : {Case{"analysis_waveforms_v1:DC72D61A20E83324", "uppercase"},
                          Case{"analysis_waveforms_v1:dc72d61a20e8332", "a digit short"},
                          Case{"analysis_waveforms_v1:dc72d61a20e833244", "a digit more"},
                          Case{"analysis_waveforms_v1-dc72d61a20e83324", "no colon"},
                          Case{"analysis_waveforms_v2:dc72d61a20e83324", "another key"},
                          Case{"analysis_waveforms_v1:dc72d61a20e8332g", "not hex"},
                          Case{"\"analysis_waveforms_v1:dc72d61a20e83324\"", "quoted"}}) {
        EXPECT_EQ(apart_mark::parse(key, c.text), std::nullopt) << c.why;
    }
}

} // namespace
