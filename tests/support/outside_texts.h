#pragma once

// What an image may hold that no device of ours writes, for every place that shows or
// writes it: texts with markup and control characters, and times that name no calendar
// time. An image may come from anyone, so each place must show the text as it stands and
// write no date that is none.

#include <string>
#include <vector>

#include "image_builder.h"

// Texts a rich-text renderer would take for markup (and then show blank, in italics or as
// a link), and one with control characters. UTF-8 here; the builder stores them in CP1251.
inline const std::vector<std::string>& OutsideTexts() {
    static const std::vector<std::string> texts = {
        "<script>alert(1)</script>", "<i>курсив</i>",  "<b>Н-1</b> &amp; <br>Н-2",
        "<a href=\"x\">ссылка</a>",  "a < b && c > d", "Насос\x01\x1b[2J",
    };
    return texts;
}

// A journal time, the text the journal shows for it and its ISO 8601 form: empty for a
// time that is no calendar time.
struct sOddTime {
    sLogTime Time;
    std::string Journal;
    std::string Iso;
};

inline const std::vector<sOddTime>& OddTimes() {
    static const std::vector<sOddTime> times = {
        {MakeLogTime(0, 0, 0), "00.00.2000 00:00:00:0000", ""},
        {MakeLogTime(20, 7, 200, 22, 41, 32, 890), "200.07.2020 22:41:32:0890", ""},
        {MakeLogTime(24, 12, 31, 23, 59, 59, 1000), "31.12.2024 23:59:59:1000", ""},
        {MakeLogTime(23, 2, 29, 12), "29.02.2023 12:00:00:0000", ""},
        {MakeLogTime(25, 13, 1), "01.13.2025 00:00:00:0000", ""},
        {MakeLogTime(25, 8, 1, 24), "01.08.2025 24:00:00:0000", ""},
        {MakeLogTime(25, 8, 1, 23, 60), "01.08.2025 23:60:00:0000", ""},
        {MakeLogTime(25, 8, 1, 23, 59, 60), "01.08.2025 23:59:60:0000", ""},
        {MakeLogTime(24, 2, 29, 12, 0, 0, 5), "29.02.2024 12:00:00:0005", "2024-02-29T12:00:00.005"},
        {MakeLogTime(99, 12, 31, 23, 59, 59, 999), "31.12.2099 23:59:59:0999", "2099-12-31T23:59:59.999"},
        {MakeLogTime(0, 1, 1), "01.01.2000 00:00:00:0000", "2000-01-01T00:00:00.000"},
    };
    return times;
}
