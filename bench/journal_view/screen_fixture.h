#pragma once

// What the journal screen's benchmarks share: the screen shown over a model that holds a
// whole image, decoded and in order, and a main that runs them on the screen size the
// screens are designed for.

#include <algorithm>
#include <cstdint>
#include <vector>

#include <QApplication>

#include <benchmark/benchmark.h>

#include "journal_view/journal_screen.h"

namespace bench {

struct JournalScreen {
    TUdz Model;
    TJournalScreen Form;

    explicit JournalScreen(const std::vector<uint8_t>& image) {
        Model.HoldImage(image, ImageOrigin::File);
        Model.DecodeLog();
        Model.SortLog();
        Form.SetModel(&Model);
        Form.show();
    }
};

// Runs the benchmarks on an offscreen screen of the reference size, unless the platform was
// chosen from outside (a real display, to compare).
inline int RunOnReferenceScreen(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + REFERENCE_SCREEN);
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
