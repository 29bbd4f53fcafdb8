#pragma once

#include "line_options.h"
#include "model/udz.h"

// The configuration and journal straight from the device, for the commands that show them:
// the model reads only the chunks its decodings need (TUdz::FetchDecodings), with the
// terminal's progress line and the link's statistics on standard error, and no file. The
// command's exit status: 0 with the decodings in `model`, otherwise the failure reported.
int ReadDecodingsFromDevice(TUdz& model, const LineOptions& line);
// The same within a session already connected, which stays open for more.
class TLinkSession;
int ReadDecodingsInSession(TUdz& model, TLinkSession& session);

// Whether a command's arguments name a device (--port) rather than an image file.
bool NamesDevice(const std::vector<std::string>& args);
