/*
 * Builds the detail text for a failed connection out of what the link still remembers of its last
 * probe. ConnectFailureDetails collects up to three parts, the port fault, a hint from the probe
 * and the port findings, and skips those that come out empty. It makes no probe itself, so it has
 * to be called before another probe replaces that state.
 */
#include "shell/connect_failure.h"

#include <QStringList>

#include "link/mbus.h"
#include "model/port_fault_text.h"

namespace {

const QString BlockingMark = QStringLiteral("[мешает] ");
const QString AdviceMark = QStringLiteral("[совет] ");
const QString FixIndent = QStringLiteral("    ");
const QString LineEchoesText =
    QStringLiteral("Запрос вернулся по линии обратно: на линии эхо. Выберите «Эхо линии»: «Авто» или «Вкл».");
const QString NothingAnsweredText = QStringLiteral(
    "Устройство не ответило: проверьте адрес MODBUS и настройки линии или нажмите «Найти устройство».");

QString FindingText(const PortFinding& finding) {
    QString text = (finding.Blocking ? BlockingMark : AdviceMark) + QString::fromStdString(finding.Text);
    // Blank lines in Fix are dropped: an empty Fix adds nothing, and "a\n\nb" adds two indented
    // lines.
    for (const QString& line : QString::fromStdString(finding.Fix).split(u'\n', Qt::SkipEmptyParts)) {
        text += u'\n' + FixIndent + line;
    }
    return text;
}

// A gateway that heard nothing from the unit says so in its own words, with what to check.
QString ProbeHint(const TMBus& link) {
    // Echo is tested first, so its hint wins whenever both answers would be true.
    if (link.LastProbeHeardRequest()) {
        return LineEchoesText;
    }
    if (link.LastProbeHeardNothing()) {
        return NothingAnsweredText;
    }
    return {};
}

} // namespace

QString PortFindingsText(const std::vector<PortFinding>& findings) {
    QStringList paragraphs;
    for (const PortFinding& finding : findings) {
        paragraphs.append(FindingText(finding));
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

QString ConnectFailureDetails(const TMBus& link, int result, const std::string& portName) {
    QStringList parts;
    if (const std::string fault = PortFaultText(link); !fault.empty()) {
        parts.append(QString::fromStdString(fault));
    }
    if (const QString hint = ProbeHint(link); !hint.isEmpty()) {
        parts.append(hint);
    }
    if (result == ResultOpenError) {
        const QString findings = PortFindingsText(DiagnosePort(portName));
        if (!findings.isEmpty()) {
            parts.append(findings);
        }
    }
    // The separator goes only between parts: one part gets no stray blank line, and no parts give
    // an empty string.
    return parts.join(QStringLiteral("\n\n"));
}
