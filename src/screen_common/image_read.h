#pragma once

#include <QString>

#include <functional>

class QWidget;
class TDeviceOperations;

// The whole image from the device, as "Получить" reads it, beside the screen (`continuing`:
// as "Продолжить чтение" continues the read kept). A failed read's error box offers
// ContinueReadText (the model leaves that box to the screen); a read the operator cancelled
// with chunks kept is answered with a box that offers the same; a read he stopped after
// phase 1 is not answered: he chose to. Continuing reads only the chunks still missing, as
// often as the operator chooses. `done` hears at the end whether the image is whole. False
// when no read started (another operation runs).
bool ReadImageOfferingToContinue(TDeviceOperations& operations, QWidget* parent, bool continuing,
                                 std::function<void(bool whole)> done);

// The journal renewed by reading its counters and record area alone, for an image held that
// is the connected device's. They go into the image only whole: a failure (an error box,
// "Журнал не обновлён: " and the reason) or a cancel (answered here with
// "Журнал не обновлён: чтение отменено") leaves the image and its journal as they were.
// Either box offers ContinueReadText where chunks arrived; continuing reads only those
// still missing, as often as the operator chooses. `done` hears whether the journal was
// renewed. False when no read started.
bool RenewJournal(TDeviceOperations& operations, QWidget* parent, std::function<void(bool renewed)> done);

// "Чтение образа памяти отменено, прочитано 22 %."
QString CancelledImageReadText(int percentRead);
