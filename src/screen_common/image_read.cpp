#include "screen_common/image_read.h"

#include <QMessageBox>

#include "model/image_read.h"
#include "model/partial_image.h"
#include "model/udz.h"
#include "screen_common/error_box.h"

namespace {

constexpr int FullPercent = 100;

bool CancelledWithChunksKept(const TUdz& model) {
    return model.Bus() != nullptr && model.Bus()->LastReadCancelled() && model.CanResumeImage();
}

// Rounded down, so that a read that is not whole never shows 100 %.
int PercentKept(const TUdz& model) {
    const sPartialImage* kept = model.PendingImage();
    return kept ? static_cast<int>(int64_t{kept->Map.Count()} * FullPercent / ImageChunks) : 0;
}

bool OfferToContinueCancelledRead(const TUdz& model, QWidget* parent) {
    return ShowBoxOfferingToContinue(parent, QMessageBox::Information, ToQString(ImageReadText),
                                     CancelledImageReadText(PercentKept(model)));
}

bool RefreshCancelled(const TUdz& model) {
    return model.Bus() != nullptr && model.Bus()->LastReadCancelled();
}

// True when the operator chose to continue; offered only where chunks were kept.
bool AnswerCancelledRefresh(const TUdz& model, QWidget* parent) {
    const QString caption = ToQString(RangeReadText);
    const QString text = ToQString(JournalNotRenewedText) + ToQString(ReadCancelledReason);
    if (!model.CanResumeLogArea()) {
        ShowInformationBox(parent, caption, text);
        return false;
    }
    return ShowBoxOfferingToContinue(parent, QMessageBox::Information, caption, text);
}

} // namespace

QString CancelledImageReadText(int percentRead) {
    return QStringLiteral("Чтение образа памяти отменено, прочитано %1 %.").arg(percentRead);
}

bool FetchImageOfferingToContinue(TUdz& model, QWidget* parent) {
    bool whole = model.FetchImage();
    while (!whole && CancelledWithChunksKept(model) && OfferToContinueCancelledRead(model, parent)) {
        whole = model.ResumeImage();
    }
    return whole;
}

bool RenewJournal(TUdz& model, QWidget* parent) {
    if (model.ReadRunning()) {
        return false;
    }
    bool renewed = model.ReadLogArea();
    while (!renewed && RefreshCancelled(model) && AnswerCancelledRefresh(model, parent)) {
        renewed = model.ResumeLogArea();
    }
    return renewed;
}
