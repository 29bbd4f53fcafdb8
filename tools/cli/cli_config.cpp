// tavrenix-cli config: the blocks of an image file, or straight from the device reading only
// what the configuration needs, one line each in ascending address.

#include <cstdio>

#include "command.h"
#include "device_decodings.h"
#include "model/image_file.h"
#include "model_commands.h"

namespace {

constexpr const char* ConfigUsage =
    "config (IMAGE | --port NAME [--speed BPS] [--parity none|even|odd] [--stop-bits 1|2] [--address N]"
    " [--echo off|on|auto] [--trace FILE])  (address, type, description, input names, output names; "
    "tab-separated)";

// The loop is bounded by the count and by the array size, so a count read from an image that
// exceeds MaxNames cannot index past the array. A count of zero prints nothing; three names come
// out as A|B|C.
void PrintNames(const std::array<std::u16string, MaxNames>& names, int count) {
    for (int j = 0; j < count && j < MaxNames; ++j) {
        if (j > 0)
            std::fputc('|', stdout);
        PrintField(names[j]);
    }
}

// The tabs are written even when a description or a name list is empty, so each row keeps its five
// columns in place.
void PrintBlock(int address, const sUDZNode& node) {
    std::printf("%d\t%d\t", address, node.BlockType);
    PrintField(node.Description);
    std::fputc('\t', stdout);
    PrintNames(node.Inputs, node.InputCount);
    std::fputc('\t', stdout);
    PrintNames(node.Outputs, node.OutputCount);
    std::fputc('\n', stdout);
}

// The decodings from the device (--port) or from the image file named alone.
int DecodeConfig(TUdz& model, const std::vector<std::string>& args) {
    if (NamesDevice(args)) {
        LineOptions line;
        std::vector<std::string> rest;
        std::string error;
        if (!ParseLineOptions(args, line, rest, error))
            return UsageError(ConfigUsage, error);
        // Whatever the line options did not take is refused, so an image file cannot be named
        // together with a device.
        if (!rest.empty())
            return UsageError(ConfigUsage, "unexpected argument '" + rest[0] + "'");
        return ReadDecodingsFromDevice(model, line);
    }
    // The test for "--" makes a mistyped option a usage error instead of a file name to open.
    if (args.size() != 1 || args[0].starts_with("--"))
        return UsageError(ConfigUsage, args.empty() ? "no image file given" : "expected one image file");
    return LoadImageFile(model, args[0]) ? ExitOk : ExitFailure;
}

// The model is filled completely before the first row is printed, so a failed read or load leaves
// stdout empty. The reporter is declared before the model made with it and is therefore destroyed
// after it.
int RunConfig(const std::vector<std::string>& args) {
    StderrReporter reporter;
    auto model = MakeModel(reporter);
    if (const int status = DecodeConfig(*model, args); status != ExitOk)
        return status;
    // Addresses run from 1 up to and including LastBlockAddress. An address with no block gives a
    // null pointer and no row, so the printed addresses may have gaps.
    for (int address = 1; address <= LastBlockAddress; ++address) {
        if (const sUDZNode* node = model->BlockAt(address))
            PrintBlock(address, *node);
    }
    return FinishOutput();
}

// RunConfig has internal linkage, so this object is how the rest of the program gets to it.
const CliCommand Config("config", ConfigUsage, RunConfig);

} // namespace
