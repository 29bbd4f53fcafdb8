#pragma once

#include <QApplication>

// The program's name: the application's name, the main window's title and the caption of
// the boxes that report unexpected errors.
inline constexpr const char* ApplicationTitle = "Tavrenix";

// The application object. An exception that escapes an event handler is shown in an
// error box captioned with the application's title, and the message loop goes on.
class TApplication : public QApplication {
    Q_OBJECT

  public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The box for an exception: its message, the application's title as caption.
    static void ShowException(const QString& message);
};

// Runs `step`; an exception it throws ends in ShowException instead of leaving.
template <typename Step> void RunShowingExceptions(Step&& step) {
    try {
        step();
    } catch (const std::exception& error) {
        TApplication::ShowException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        TApplication::ShowException(QString());
    }
}
