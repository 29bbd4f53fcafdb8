#pragma once

class QDir;
struct sShellWindows;

// The pictures of the README, taken from the running application: connects to the last
// port of the list (the simulator's, named by TAVRENIX_PORTS), fetches the journal, and
// saves into `folder`, each grabbed at the screen's size:
//   main.png           the main screen, connected;
//   journal.png        the journal screen with the journal fetched;
//   configuration.png  the configuration screen with the second block selected;
//   config-blocks.png  the same with the block that has the most signal names selected.
// Returns 0 when every picture was saved. Runs inside the application's event loop.
int RunScreenshotTour(const QDir& folder, const sShellWindows& windows);
