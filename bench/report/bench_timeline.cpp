// The timeline of the sample's full journal (1520 records) painted at 1920 x 1200, as the
// report and the journal screen paint it; on the offscreen platform.
#include <benchmark/benchmark.h>

#include <memory>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "image_builder.h"
#include "report/timeline.h"

namespace {

std::unique_ptr<TUdz> SampleModel() {
    const std::vector<uint8_t> image = MakeSampleImage();
    auto model = std::make_unique<TUdz>();
    model->HoldImage(image, ImageOrigin::File);
    model->DecodeLog();
    return model;
}

// Arg: 0 the whole journal in view, 1 one day of it (most runs outside the window).
void PaintFullTimeline(benchmark::State& state) {
    const auto model = SampleModel();
    const sJournalAnalysis analysis = AnalyseJournal(*model);
    sTimelineWindow window = WholeTimelineWindow(analysis);
    if (state.range(0) == 1)
        window.From = window.To - 24 * 3600 * 1000LL;
    QImage picture(1920, 1200, QImage::Format_ARGB32_Premultiplied);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    for (auto _ : state) {
        picture.fill(Qt::white);
        QPainter painter(&picture);
        painter.setFont(font);
        PaintTimeline(painter, FitTimelineLayout(painter, picture.rect(), analysis, window), analysis);
    }
}
BENCHMARK(PaintFullTimeline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
