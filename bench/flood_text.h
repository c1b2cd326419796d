// The benchmark flood: lines of mixed ASCII and Shift-JIS text, CR LF ended, as a TNC
// would deliver a busy channel.
#pragma once
#include <string>

#include "platform/base/charset.h"

inline std::string flood_text(std::size_t bytes) {
    const std::string lines[] = {
        sjis_from_utf8("JA1XYZ>JA2ABC: こんにちは、パケット通信のテストです。73!\r\n"),
        "JA3DEF>BEACON: APRS 3539.12N/13945.67E- monitoring 144.640 MHz\r\n",
        sjis_from_utf8("ＪＡ４ＧＨＩ：　本日は晴天なり、ｱﾏﾁｭｱ無線の試験送信です。\r\n"),
        "[1] 94/05/07 13:05 JA5JKL  The quick brown fox jumps over the dog\r\n",
    };
    std::string out;
    out.reserve(bytes + 128);
    for (std::size_t i = 0; out.size() < bytes; i++) out += lines[i % 4];
    out.resize(bytes);
    return out;
}
