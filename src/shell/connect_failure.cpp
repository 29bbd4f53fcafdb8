#include "shell/connect_failure.h"

#include <QStringList>

#include "link/mbus.h"

namespace {

const QString BlockingMark = QStringLiteral("[мешает] ");
const QString AdviceMark = QStringLiteral("[совет] ");
const QString FixIndent = QStringLiteral("    ");

QString FindingText(const PortFinding& finding) {
    QString text = (finding.Blocking ? BlockingMark : AdviceMark) + QString::fromStdString(finding.Text);
    for (const QString& line : QString::fromStdString(finding.Fix).split(u'\n', Qt::SkipEmptyParts)) {
        text += u'\n' + FixIndent + line;
    }
    return text;
}

} // namespace

QString PortFindingsText(const std::vector<PortFinding>& findings) {
    QStringList paragraphs;
    for (const PortFinding& finding : findings) {
        paragraphs.append(FindingText(finding));
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

QString ConnectFailureDetails(int result, const std::string& portName, const std::string& portError) {
    QStringList parts;
    if (!portError.empty()) {
        parts.append(QString::fromStdString(portError));
    }
    if (result == ResultOpenError) {
        const QString findings = PortFindingsText(DiagnosePort(portName));
        if (!findings.isEmpty()) {
            parts.append(findings);
        }
    }
    return parts.join(QStringLiteral("\n\n"));
}
