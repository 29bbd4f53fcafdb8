#pragma once

#include <QString>

class QWidget;
class TUdz;

// The whole image from the device, as "Получить" reads it. A failed read's error box
// offers ContinueReadText (the model leaves that box to the screen); a read the operator cancelled
// with chunks kept is answered with a box that offers the same. Continuing reads only
// the chunks still missing, as often as the operator chooses. True when the image is whole.
bool FetchImageOfferingToContinue(TUdz& model, QWidget* parent);

// The journal renewed by reading its counters and record area alone, for an image held that
// is the connected device's. They go into the image only whole: a failure (an error box,
// "Журнал не обновлён: " and the reason) or a cancel (answered here with
// "Журнал не обновлён: чтение отменено") leaves the image and its journal as they were.
// Either box offers ContinueReadText where chunks arrived; continuing reads only those
// still missing, as often as the operator chooses. True when the journal was renewed.
bool RenewJournal(TUdz& model, QWidget* parent);

// "Чтение образа памяти отменено, прочитано 22 %."
QString CancelledImageReadText(int percentRead);
