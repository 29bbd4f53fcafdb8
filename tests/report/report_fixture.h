#pragma once

// The small journal the report's tests draw and write, and the check of the report's markup.

#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QXmlStreamReader>

#include "image_builder.h"
#include "model/udz.h"

// Н-1 runs twice (and logs a stop too many at the end), the lamp is still on at the end,
// the contact chatters.
inline std::unique_ptr<TUdz> SmallModel(const std::string& description = "Насос") {
    ImageBuilder builder;
    builder.AddBlock({3, 18, description, {"Н-1 пуск", "Н-1 стоп", "Контакт"}, {"Н-1 работа"}})
        .AddBlock({7, 1, "Лампа", {}, {"Лампа"}});
    const auto at = [](int hour, int minute = 0, int second = 0) {
        return MakeLogTime(25, 8, 1, hour, minute, second, 0);
    };
    const std::vector<ImageBuilder::Event> events = {
        {3, 6, true, at(1)},        {3, 6, false, at(3)},        {3, 6, true, at(5)},
        {3, 6, false, at(6)},       {7, 6, true, at(7)},         {4, 2, true, at(2)},
        {4, 2, false, at(2, 0, 1)}, {4, 2, true, at(2, 0, 10)},  {4, 2, false, at(2, 0, 11)},
        {4, 2, true, at(2, 0, 20)}, {4, 2, false, at(2, 0, 21)}, {3, 6, false, at(9)},
    };
    for (const ImageBuilder::Event& event : events)
        builder.AddEvent(event);
    const std::vector<uint8_t> image = builder.Build();
    auto model = std::make_unique<TUdz>();
    model->HoldImage(image, ImageOrigin::File);
    model->DecodeLog();
    return model;
}

// Parses `html` as XML: the report is written well-formed, every element closed.
inline QString XmlError(const QString& html) {
    QXmlStreamReader xml(html);
    while (!xml.atEnd())
        xml.readNext();
    return xml.hasError() ? xml.errorString() + QStringLiteral(" at line %1").arg(xml.lineNumber())
                          : QString();
}
