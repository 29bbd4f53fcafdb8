// Saves a picture of the journal screen showing the sample journal, as the screen it
// runs on fits it: `journal_screenshot out.png` under the offscreen platform with a
// screen of the wanted size (QT_QPA_PLATFORM=offscreen:configfile=...).

#include <QApplication>
#include <QTextStream>

#include "image_builder.h"
#include "journal_view/itemDetail.h"
#include "screen_common/fonts.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: journal_screenshot out.png\n";
        return 2;
    }
    InstallFontFallbacks();
    TUdz model;
    const std::vector<uint8_t> image = MakeSampleImage();
    std::copy(image.begin(), image.end(), model.Image);
    model.ImageLoaded = true;
    model.DecodeConfig();
    model.DecodeLog();
    model.SortLog();

    TDetailForm form;
    form.SetModel(&model);
    form.showMaximized();
    form.ShowLogStatus();
    form.FillLogGrid();
    QApplication::processEvents();
    if (!form.grab().save(QString::fromLocal8Bit(argv[1]))) {
        QTextStream(stderr) << "cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
