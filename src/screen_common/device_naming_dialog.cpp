/*
 * Asks under which name a device is archived and turns the answer into an optional string. The
 * constructor fills an editable list from the naming data; from then on the list's current text is
 * the answer, which Name() returns and EnableAdding checks to lock or unlock OK. AskDeviceName
 * runs the dialog modally and returns nullopt unless it was accepted.
 */
#include "screen_common/device_naming_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "screen_common/dialog_style.h"
#include "screen_common/error_box.h"

namespace {

const QString NamingCaption = QStringLiteral("Архив");
const QString NamingQuestion = QStringLiteral("Под каким именем вести архив этого устройства?");
const QString SkipText = QStringLiteral("Не добавлять в архив");

} // namespace

QString RecognisedDeviceText(const sDeviceNaming& naming) {
    if (naming.Recognised.empty())
        return {};
    QStringList names;
    // Names A and B come out as «A», «B». Text that arg() inserts is not scanned again by that
    // call, so a "%1" inside a name stays as it is.
    for (const std::u16string& name : naming.Recognised)
        names.append(QStringLiteral("«%1»").arg(ToQString(name)));
    return QStringLiteral("Архив узнаёт это устройство: %1").arg(names.join(QStringLiteral(", ")));
}

TDeviceNamingDialog::TDeviceNamingDialog(const sDeviceNaming& naming, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DeviceNamingDialog"));
    setWindowTitle(NamingCaption);
    auto* layout = new QVBoxLayout(this);
    auto* question = new QLabel(NamingQuestion, this);
    question->setWordWrap(true);
    layout->addWidget(question);

    NameBox = new QComboBox(this);
    NameBox->setObjectName(QStringLiteral("DeviceNameBox"));
    NameBox->setEditable(true);
    // A name typed is the operator's: the list must not take it over or add it.
    NameBox->setInsertPolicy(QComboBox::NoInsert);
    NameBox->setCompleter(nullptr);
    // The proposed name goes in first and is skipped among the known ones: proposed A with known
    // B, A lists A, B.
    NameBox->addItem(ToQString(naming.Proposed));
    for (const std::u16string& known : naming.Known)
        if (known != naming.Proposed)
            NameBox->addItem(ToQString(known));
    NameBox->setCurrentIndex(0);
    layout->addWidget(NameBox);

    RecognisedLabel = new QLabel(RecognisedDeviceText(naming), this);
    RecognisedLabel->setObjectName(QStringLiteral("RecognisedLabel"));
    RecognisedLabel->setWordWrap(true);
    // A label guesses the format by default, and a name that looks like markup would be rendered
    // as such.
    RecognisedLabel->setTextFormat(Qt::PlainText);
    RecognisedLabel->setVisible(!naming.Recognised.empty());
    layout->addWidget(RecognisedLabel);

    auto* buttons = new QDialogButtonBox(this);
    AddButton = buttons->addButton(QDialogButtonBox::Ok);
    AddButton->setObjectName(QStringLiteral("AddButton"));
    AddButton->setDefault(true);
    // The reject role makes this button end the dialog just as Escape does, so both come back as a
    // refusal.
    QPushButton* skip = buttons->addButton(SkipText, QDialogButtonBox::RejectRole);
    skip->setObjectName(QStringLiteral("SkipButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(NameBox, &QComboBox::editTextChanged, this, &TDeviceNamingDialog::EnableAdding);
    // The list was filled before the signal was connected; this call locks OK from the start when
    // the proposed name is blank.
    EnableAdding();
    StyleTouchDialog(this);
}

QString TDeviceNamingDialog::Name() const {
    return NameBox->currentText();
}

// A blank name names nothing.
void TDeviceNamingDialog::EnableAdding() {
    // Trimmed for this test alone: Name() returns the text with its outer spaces.
    AddButton->setEnabled(!NameBox->currentText().trimmed().isEmpty());
}

std::optional<std::u16string> AskDeviceName(QWidget* parent, const sDeviceNaming& naming) {
    TDeviceNamingDialog dialog(naming, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Name().toStdU16String();
}
