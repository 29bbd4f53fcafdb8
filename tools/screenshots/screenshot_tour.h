#pragma once

class QDir;
class QString;
struct sShellWindows;

// The pictures of the README, taken from the running application: connects to the last
// port of the list (the simulator's, named by TAVRENIX_PORTS), fetches the journal, and
// saves into `folder`, each grabbed at the screen's size:
//   main.png           the main screen, connected;
//   journal.png        the journal screen with the journal fetched;
//   configuration.png  the configuration screen with the second block selected;
//   config-blocks.png  the same with the block that has the most signal names selected;
// and with `pacedPort` (a port of the list whose device answers at the line time):
//   read-progress.png  the whole screen while the journal screen reads that device's image,
//                      the journal in the table and the progress window offering "Остановить";
// and with `archive` (the archive the settings name, of tools/sample/tavrenix-make-archive):
//   journal-archive.png  the journal screen showing the archived device's history at its gap row;
//   analysis-archive.png its analysis, the timeline with the gap's band;
//   config-diff.png      the configuration screen's diff between the device's versions;
// and with `livePort` (a port of the list whose device logs events by itself):
//   journal-watch.png    the journal screen watching that device ("Следить"), a new event's
//                        row marked at the table's foot.
// The images the tour reads from the devices are not archived (it declines to name them).
// Each device read is waited for: the clicks return at once, the reads run beside the GUI.
// Returns 0 when every picture was saved. Runs inside the application's event loop.
int RunScreenshotTour(const QDir& folder, const sShellWindows& windows, const QString& pacedPort,
                      const QString& archive, const QString& livePort);
