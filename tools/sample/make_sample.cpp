// Writes the sample device memory image to a file, for the simulator and the start script.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image_builder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrenix-make-sample OUT\n");
        return 2;
    }
    const std::vector<uint8_t> image = MakeSampleImage();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::fprintf(stderr, "tavrenix-make-sample: cannot create \"%s\": %s\n", argv[1],
                     std::strerror(errno));
        return 1;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    // errno is kept before fclose can overwrite it, so a short write is reported with its own
    // cause and a failed close with the errno of that close.
    const int writeError = errno;
    // The close stands first so that it runs even after a short write; buffered bytes may reach
    // the file only here, so its failure counts as a failed write.
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "tavrenix-make-sample: cannot write \"%s\": %s\n", argv[1],
                     std::strerror(written ? errno : writeError));
        return 1;
    }
    return 0;
}
