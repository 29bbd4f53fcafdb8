#pragma once

// A journal that fills a second at a time, for the tests that watch a device's journal grow.

#include <cstdint>
#include <vector>

#include "image_builder.h"

// A journal of `count` events a second apart, among two blocks.
inline std::vector<uint8_t> FillingJournal(int count) {
    ImageBuilder builder;
    builder.AddBlock({3, 18, "Насос", {"пуск", "стоп"}, {"работа"}});
    builder.AddBlock({5, 18, "Вентилятор", {"пуск", "стоп"}, {"работа"}});
    for (int n = 0; n < count; ++n) {
        const int seconds = 3600 + n;
        builder.AddEvent({static_cast<uint8_t>(n % 2 == 0 ? 3 : 5), static_cast<uint8_t>(n % 3 == 0 ? 6 : 2),
                          n % 4 < 2, MakeLogTime(25, 6, 1, seconds / 3600, seconds / 60 % 60, seconds % 60)});
    }
    return builder.Build();
}
