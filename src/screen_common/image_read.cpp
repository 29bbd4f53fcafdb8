#include "screen_common/image_read.h"

#include <QMessageBox>
#include <QPointer>

#include "model/device_read.h"
#include "model/image_read.h"
#include "model/partial_image.h"
#include "model/udz.h"
#include "screen_common/device_operations.h"
#include "screen_common/error_box.h"

namespace {

constexpr int FullPercent = 100;

// A stop is the operator's choice, not to be asked about.
bool CancelledWithChunksKept(const TUdz& model) {
    const sReadOutcome& outcome = model.LastReadOutcome();
    return model.Bus() != nullptr && outcome.Cancelled && !outcome.Stopped && model.CanResumeImage();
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

// The model leaves the box of a failure that kept chunks to the screen, which offers to
// continue there as after a cancel.
bool FailedWithChunksKept(const TUdz& model) {
    return !model.ReadFailureText().empty();
}

bool OfferToContinueFailedRead(const TUdz& model, QWidget* parent) {
    return ShowBoxOfferingToContinue(parent, QMessageBox::Critical, ToQString(ErrorCaption),
                                     ToQString(model.ReadFailureText()));
}

// True when the operator chose to continue a whole-image read that did not end.
bool AnswerUnfinishedRead(const TUdz& model, QWidget* parent) {
    if (FailedWithChunksKept(model) && model.CanResumeImage()) {
        return OfferToContinueFailedRead(model, parent);
    }
    return CancelledWithChunksKept(model) && OfferToContinueCancelledRead(model, parent);
}

bool RefreshCancelled(const TUdz& model) {
    return model.Bus() != nullptr && model.LastReadOutcome().Cancelled;
}

// A cancelled refresh is answered in any case; offered to continue only where chunks were
// kept.
bool AnswerCancelledRefresh(const TUdz& model, QWidget* parent) {
    const QString caption = ToQString(RangeReadText);
    const QString text = ToQString(JournalNotRenewedText) + ToQString(ReadCancelledReason);
    if (!model.CanResumeLogArea()) {
        ShowInformationBox(parent, caption, text);
        return false;
    }
    return ShowBoxOfferingToContinue(parent, QMessageBox::Information, caption, text);
}

// True when the operator chose to continue a refresh that did not go through.
bool AnswerUnfinishedRefresh(const TUdz& model, QWidget* parent) {
    if (FailedWithChunksKept(model) && model.CanResumeLogArea()) {
        return OfferToContinueFailedRead(model, parent);
    }
    return RefreshCancelled(model) && AnswerCancelledRefresh(model, parent);
}

bool RenewJournalAs(TDeviceOperations& operations, QWidget* parent, DeviceReadKind kind,
                    std::function<void(bool renewed)> done) {
    const QPointer<QWidget> asking(parent);
    return operations.Read(kind, [&operations, asking, done = std::move(done)](bool renewed) mutable {
        if (!renewed && asking && AnswerUnfinishedRefresh(operations.Model(), asking) &&
            RenewJournalAs(operations, asking, DeviceReadKind::ContinueJournalRefresh, done)) {
            return;
        }
        if (done)
            done(renewed);
    });
}

} // namespace

QString CancelledImageReadText(int percentRead) {
    return QStringLiteral("Чтение образа памяти отменено, прочитано %1 %.").arg(percentRead);
}

bool ReadImageOfferingToContinue(TDeviceOperations& operations, QWidget* parent, bool continuing,
                                 std::function<void(bool whole)> done) {
    const QPointer<QWidget> asking(parent);
    return operations.Read(continuing ? DeviceReadKind::ContinueImage : DeviceReadKind::Image,
                           [&operations, asking, done = std::move(done)](bool whole) mutable {
                               if (!whole && asking && AnswerUnfinishedRead(operations.Model(), asking) &&
                                   ReadImageOfferingToContinue(operations, asking, true, done)) {
                                   return;
                               }
                               if (done)
                                   done(whole);
                           });
}

bool RenewJournal(TDeviceOperations& operations, QWidget* parent, std::function<void(bool renewed)> done) {
    return RenewJournalAs(operations, parent, DeviceReadKind::JournalRefresh, std::move(done));
}
