#pragma once

#include <QString>

#include <string>

class QWidget;

// The file dialogs of the screens. They are the toolkit's own dialogs, so that they speak
// the screens' language on every desktop, and each opens in the folder that any of them
// last used during the run. Each returns the chosen path, or an empty string when the
// operator cancels.

// An image file to load.
QString AskImageFileToOpen(QWidget* parent);
// Where to save the image: asks before replacing a file that exists.
QString AskImageFileToSave(QWidget* parent);
// Where to export a table: offers `suggestedName` in the last folder, lists "*.csv"
// files, adds ".csv" to a name typed without it, and asks before replacing a file.
QString AskCsvFileToSave(QWidget* parent, const QString& suggestedName);
// Where to write a report: a PDF or an HTML file, offered as `suggestedName` in the last
// folder; a name typed without an ending gets that of the chosen kind. Asks before
// replacing a file.
QString AskReportFileToSave(QWidget* parent, const QString& suggestedName);
// The journal archive's file: one that exists, or a new one's name (it is made at the
// first image added); lists "*.sqlite" files and adds ".sqlite" to a name typed without it.
QString AskArchiveFile(QWidget* parent);

// The image file last loaded on either screen, for names offered for what is made of it.
void RememberImageFile(const QString& path);
QString RememberedImageFile();

// The folder the next dialog opens in.
QString LastUsedFolder();
void SetLastUsedFolder(const QString& folder);

// A path as the model's file operations take it: in the system's encoding.
std::string LocalPath(const QString& path);
