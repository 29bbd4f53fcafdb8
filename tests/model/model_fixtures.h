#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "image_builder.h"
#include "model/reporter.h"
#include "model/udz.h"
#include "model/utf8.h"

// Records every error box instead of showing it.
class RecordingReporter : public IErrorReporter {
  public:
    struct Call {
        std::u16string Caption;
        std::u16string Text;
    };
    void ShowError(std::u16string_view caption, std::u16string_view text) override {
        Calls.push_back({std::u16string(caption), std::u16string(text)});
    }
    std::vector<Call> Calls;
};

// The model is large (two journals of 1520 records), so it lives on the heap.
inline std::unique_ptr<TUdz> ModelWithImage(const std::vector<uint8_t>& image) {
    auto model = std::make_unique<TUdz>();
    model->HoldImage(image, ImageOrigin::File);
    return model;
}

inline std::string Utf8(std::u16string_view text) {
    return ToUtf8(text);
}

inline sLogTime LogTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int subSecond = 0) {
    return MakeLogTime(year, month, day, hour, minute, second, subSecond);
}

// The blocks of AddressMap in ascending first address: (address, index in Nodes).
inline std::vector<std::pair<int, int>> MappedBlocks(const TUdz& model) {
    std::vector<std::pair<int, int>> blocks;
    for (int a = 1; a <= LastBlockAddress; ++a) {
        if (const sUDZNode* node = model.BlockAt(a))
            blocks.emplace_back(a, static_cast<int>(node - model.Nodes().data()));
    }
    return blocks;
}
