#pragma once

// What the journal screen tests share: journals built for the case, image files in a
// temporary folder, a catcher for the real message boxes, a picture of what the screen
// shows, and a simulated device connected through the progress window.

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <thread>
#include <vector>

#include "device_simulator.h"
#include "image_builder.h"
#include "journal_view/analysis_view.h"
#include "journal_view/journal_screen.h"
#include "screen_common/device_operations.h"
#include "screen_common/error_box.h"
#include "screen_common/progress_window.h"
#include "support/device_operations.h"

// A time as the journal screen shows it: day first and the calendar year (the model's
// fixtures take LogTime(year, month, day)).
inline sLogTime ShownLogTime(int day, int month, int year, int hour, int minute, int second, int subSecond) {
    return MakeLogTime(year - 2000, month, day, hour, minute, second, subSecond);
}

// One block at address 1 with two input and two output names.
inline ImageBuilder JournalBuilder() {
    ImageBuilder builder;
    builder.AddBlock({1, 1, "Насос", {"Давление", "Уровень"}, {"Насос 1", "Насос 2"}});
    return builder;
}

// Seven events around 5 April 2018 (record n is event number n + 1):
//   1: 06.04 12:00:00:0000   2: 05.04 23:59:59:0999   3: 05.04 00:00:00:0000
//   4: 05.04 23:59:59:1000   5: 04.04 23:59:59:0999   6 and 7: 05.04 10:00:00:0000
// In time order the numbers read 5 3 6 7 2 4 1; the day 5 April holds 3 6 7 2.
inline std::vector<uint8_t> SevenEventImage() {
    ImageBuilder builder = JournalBuilder();
    builder.AddEvent({1, 2, true, ShownLogTime(6, 4, 2018, 12, 0, 0, 0)})
        .AddEvent({1, 3, false, ShownLogTime(5, 4, 2018, 23, 59, 59, 999)})
        .AddEvent({1, 6, true, ShownLogTime(5, 4, 2018, 0, 0, 0, 0)})
        .AddEvent({1, 7, false, ShownLogTime(5, 4, 2018, 23, 59, 59, 1000)})
        .AddEvent({1, 2, true, ShownLogTime(4, 4, 2018, 23, 59, 59, 999)})
        .AddEvent({1, 3, true, ShownLogTime(5, 4, 2018, 10, 0, 0, 0)})
        .AddEvent({1, 6, false, ShownLogTime(5, 4, 2018, 10, 0, 0, 0)});
    return builder.Build();
}

// `count` events a minute apart on 1 March 2019.
inline ImageBuilder MinuteEvents(int count) {
    ImageBuilder builder = JournalBuilder();
    for (int i = 0; i < count; ++i) {
        builder.AddEvent({1, 2, i % 2 == 0, ShownLogTime(1, 3, 2019, 8, i, 0, 0)});
    }
    return builder;
}

inline std::vector<uint8_t> EmptyJournalImage() {
    return JournalBuilder().SetCounters(0, 0).Build();
}

class ImageFolder {
  public:
    QString Write(const QString& name, const std::vector<uint8_t>& bytes) {
        const QString path = Dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
                static_cast<qint64>(bytes.size())) {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }
    QString Path(const QString& name) const { return Dir.filePath(name); }

  private:
    QTemporaryDir Dir;
};

inline QByteArray ReadWholeFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Closes every message box that opens while it lives and records its caption and text.
class BoxCatcher {
  public:
    struct Box {
        QString Caption;
        QString Text;
    };

    BoxCatcher() {
        QObject::connect(&Timer, &QTimer::timeout, [this] { CloseOpenBox(); });
        Timer.start(0);
    }
    const std::vector<Box>& Boxes() const { return Seen; }

  private:
    void CloseOpenBox() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            Seen.push_back({box->windowTitle(), box->text()});
            box->done(QMessageBox::Ok);
        }
    }

    QTimer Timer;
    std::vector<Box> Seen;
};

// A scripted file dialog: answers `answer` (empty: cancelled) and counts its openings.
struct ScriptedDialog {
    QString Answer;
    int Openings = 0;
    TJournalScreen::FileDialog Get() {
        return [this](QWidget*) {
            ++Openings;
            return Answer;
        };
    }
};

inline QTableView* Grid(TJournalScreen& form) {
    return form.findChild<QTableView*>("JournalTable");
}

// The text a cell of a table shows.
inline QString CellText(const QTableView* table, int row, int column) {
    return table->model()->index(row, column).data(Qt::DisplayRole).toString();
}

template <typename T = QWidget> T* Control(TJournalScreen& form, const char* name) {
    T* control = form.findChild<T*>(name);
    if (!control) {
        qFatal("no control %s", name);
    }
    return control;
}

// Every cell of the table, then the three status panels.
inline QStringList ShownState(TJournalScreen& form) {
    QStringList state;
    QTableView* grid = Grid(form);
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < grid->model()->columnCount(); ++column) {
            cells.append(CellText(grid, row, column));
        }
        state.append(cells.join(QLatin1Char('|')));
    }
    for (int panel = 0; panel < 3; ++panel) {
        state.append(form.StatusPanelText(panel));
    }
    return state;
}

inline QStringList Column(TJournalScreen& form, int column) {
    QStringList texts;
    QTableView* grid = Grid(form);
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        texts.append(CellText(grid, row, column));
    }
    return texts;
}

// A screen on its own model, the model reporting through real error boxes; the open,
// save and export dialogs scripted. With a link, the screen reads through device
// operations of its own over it, shown in `progress` when given.
struct JournalScreen {
    TUdz Model;
    TErrorBox Errors;
    ScriptedDialog OpenDialog;
    ScriptedDialog SaveDialog;
    ScriptedDialog ExportDialog;
    TJournalScreen Form;
    std::unique_ptr<TDeviceOperations> Operations;

    explicit JournalScreen(TMBus* bus = nullptr, TProgressWindow* progress = nullptr) {
        Model.SetBus(bus);
        Model.SetReporter(&Errors);
        Form.SetModel(&Model);
        Form.SetOpenDialog(OpenDialog.Get());
        Form.SetSaveDialog(SaveDialog.Get());
        Form.SetExportDialog(ExportDialog.Get());
        if (bus) {
            // The link must never wait on the line on this, the GUI, thread.
            bus->ForbidThread(std::this_thread::get_id());
            Operations = std::make_unique<TDeviceOperations>(*bus, Model, progress);
            Form.SetDeviceOperations(Operations.get());
        }
    }
    ~JournalScreen() {
        Form.SetDeviceOperations(nullptr);
        Operations.reset();
    }

    // "Получить", and the read it starts waited for.
    bool Fetch() {
        Form.FetchClicked();
        return Finish();
    }

    // Waits for the device operation a click started (and for a continued read chosen in
    // its box); true at once without one. False when it was still running after `timeoutMs`.
    bool Finish(int timeoutMs = 300000) {
        return !Operations || FinishDeviceOperations(*Operations, timeoutMs);
    }

    void Load(const QString& path) {
        OpenDialog.Answer = path;
        Form.OpenFileClicked();
        OpenDialog.Answer.clear();
    }
};

// A simulator serving `image`, and a link connected to it (19200 bit/s), with a progress
// window for the screen's operations (JournalScreen(&device.Bus, &device.Progress)).
struct ConnectedDevice {
    DeviceSimulator Simulator;
    TMBus Bus;
    TProgressWindow Progress;

    explicit ConnectedDevice(std::vector<uint8_t> image) : Simulator(std::move(image)) {
        std::string error;
        if (!Simulator.Start(&error)) {
            qFatal("simulator: %s", error.c_str());
        }
        if (Bus.Connect(Simulator.PortPath(), PresetLine, 1) != ResultOk) {
            qFatal("cannot connect to %s", Simulator.PortPath().c_str());
        }
    }
};

inline std::vector<uint8_t> ImageOf(const TUdz& model) {
    return {model.ImageBytes().begin(), model.ImageBytes().end()};
}

// The signal table as the tool's lines: "да"/"нет" as 1/0, then the records left out as the
// summary line names them.
inline QStringList ShownFigures(TJournalScreen& form) {
    QStringList lines;
    QTableWidget* table = Control<AnalysisView>(form, "JournalAnalysis")->SignalTable();
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column) {
            const QString text = table->item(row, column)->text();
            cells.append(text == QStringLiteral("да")    ? QStringLiteral("1")
                         : text == QStringLiteral("нет") ? QStringLiteral("0")
                                                         : text);
        }
        lines.append(cells.join(u'\t'));
    }
    const QRegularExpressionMatch notCounted = QRegularExpression(QStringLiteral("не учтено: (\\d+)"))
                                                   .match(Control<QLabel>(form, "AnalysisSummary")->text());
    lines.append(QStringLiteral("не учтено\t") + notCounted.captured(1));
    return lines;
}
