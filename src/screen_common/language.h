#pragma once

// The screens speak Russian, and so must what the toolkit draws for them: the file
// dialogs, their overwrite question, the calendar, the standard buttons. Sets the
// default locale and loads the toolkit's own Russian translations where the system has
// them (the qt6-translations-l10n package). Call once, after the application object,
// before the windows are made.
void InstallRussianLanguage();
