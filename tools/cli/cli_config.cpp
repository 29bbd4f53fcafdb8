// tavrenix-cli config: the blocks of an image file, one line each in ascending address.

#include <cstdio>

#include "command.h"
#include "model_commands.h"

namespace {

constexpr const char* ConfigUsage =
    "config IMAGE  (address, type, description, input names, output names; tab-separated)";

void PrintNames(const std::array<std::u16string, MaxNames>& names, int count) {
    for (int j = 0; j < count && j < MaxNames; ++j) {
        if (j > 0)
            std::fputc('|', stdout);
        PrintField(names[j]);
    }
}

void PrintBlock(int address, const sUDZNode& node) {
    std::printf("%d\t%d\t", address, node.BlockType);
    PrintField(node.Description);
    std::fputc('\t', stdout);
    PrintNames(node.Inputs, node.InputCount);
    std::fputc('\t', stdout);
    PrintNames(node.Outputs, node.OutputCount);
    std::fputc('\n', stdout);
}

int RunConfig(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].starts_with("--"))
        return UsageError(ConfigUsage, args.empty() ? "no image file given" : "expected one image file");
    StderrReporter reporter;
    auto model = MakeModel(reporter);
    if (!model->LoadImageFile(args[0]))
        return ExitFailure;
    for (int address = 1; address <= LastBlockAddress; ++address) {
        if (const sUDZNode* node = model->BlockAt(address))
            PrintBlock(address, *node);
    }
    return FinishOutput();
}

const CliCommand Config("config", ConfigUsage, RunConfig);

} // namespace
